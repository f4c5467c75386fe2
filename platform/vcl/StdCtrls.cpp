/*
 * Backs the button, label, group box and drop-down list with Qt widgets. Each constructor hands a
 * new widget to its base through TControlImpl, and WidgetOf casts it back to that type in every
 * method. Each CaptionChanged copies the caption into the widget. A label also resizes itself to
 * its text whenever its caption or bounds change.
 */
#include "platform/vcl/StdCtrls.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtImpl.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

TButton::TButton(TComponent* owner)
    : TWinControl(owner, std::make_unique<TControlImpl>(new QPushButton))
{
    // A click on the widget reaches OnClick through the same CallHandler guard as Click(), and
    // only when a handler is set.
    QObject::connect(WidgetOf<QPushButton>(this), &QPushButton::clicked, [this] {
        if (OnClick)
            CallHandler([this] { OnClick(this); });
    });
}

bool TButton::Click()
{
    // A control that cannot take focus, such as a disabled or hidden one, returns false without
    // running the handler.
    if (!CanFocus() || !OnClick)
        return false;
    CallHandler([this] { OnClick(this); });
    return true;
}

void TButton::CaptionChanged()
{
    WidgetOf<QPushButton>(this)->setText(ToQ(Caption()));
}

TLabel::TLabel(TComponent* owner) : TControl(owner, std::make_unique<TControlImpl>(new QLabel))
{
    auto* label = WidgetOf<QLabel>(this);
    label->setTextFormat(Qt::PlainText);  // a caption is never markup
    label->setFocusPolicy(Qt::NoFocus);
}

void TLabel::SetBiDiMode(TBiDiMode mode)
{
    biDiMode_ = mode;
    auto* label = WidgetOf<QLabel>(this);
    label->setAlignment((mode == TBiDiMode::bdRightToLeft ? Qt::AlignRight : Qt::AlignLeft) |
                        Qt::AlignTop);
}

int TLabel::TextWidth() const
{
    // An empty caption still takes the width of one space.
    const String text = Caption().empty() ? String(" ") : Caption();
    return WidgetOf<QLabel>(this)->fontMetrics().horizontalAdvance(ToQ(text));
}

int TLabel::TextHeight() const
{
    return WidgetOf<QLabel>(this)->fontMetrics().height();
}

void TLabel::CaptionChanged()
{
    WidgetOf<QLabel>(this)->setText(ToQ(Caption()));
    AdjustBounds();
}

void TLabel::SetBounds(int left, int top, int width, int height)
{
    TControl::SetBounds(left, top, width, height);
    // The base SetBounds may set any size; the bounds are then refitted to the text.
    AdjustBounds();
}

void TLabel::AdjustBounds()
{
    const TRect r = BoundsRect();
    const int width = TextWidth();
    // Right to left keeps the right edge: with Right 200 and a text width of 50, left becomes 150.
    const int left = biDiMode_ == TBiDiMode::bdRightToLeft ? r.Right - width : r.Left;
    // The base SetBounds is called, not this class's override, so there is no recursion; it runs
    // only when a value differs.
    if (left != r.Left || width != r.Width() || TextHeight() != r.Height())
        TControl::SetBounds(left, r.Top, width, TextHeight());
}

TGroupBox::TGroupBox(TComponent* owner)
    : TWinControl(owner, std::make_unique<TControlImpl>(new QGroupBox))
{
}

void TGroupBox::CaptionChanged()
{
    WidgetOf<QGroupBox>(this)->setTitle(ToQ(Caption()));
}

TComboBox::TComboBox(TComponent* owner)
    : TWinControl(owner, std::make_unique<TControlImpl>(new QComboBox))
{
    WidgetOf<QComboBox>(this)->setEditable(false);
}

std::vector<String> TComboBox::Items() const
{
    auto* combo = WidgetOf<QComboBox>(this);
    std::vector<String> items;
    for (int i = 0; i < combo->count(); ++i)
        items.push_back(FromQ(combo->itemText(i)));
    return items;
}

void TComboBox::Clear()
{
    // An open drop-down would keep its old size and show stale entries.
    auto* combo = WidgetOf<QComboBox>(this);
    combo->hidePopup();
    combo->clear();
}

void TComboBox::Add(const String& item)
{
    auto* combo = WidgetOf<QComboBox>(this);
    // On an empty list keep is -1; addItem would select item 0, and setCurrentIndex(-1) undoes
    // that.
    const int keep = combo->currentIndex();  // the toolkit would select a first item itself
    combo->addItem(ToQ(item));
    combo->setCurrentIndex(keep);
}

int TComboBox::ItemIndex() const
{
    return WidgetOf<QComboBox>(this)->currentIndex();
}

void TComboBox::SetItemIndex(int index)
{
    auto* combo = WidgetOf<QComboBox>(this);
    // An out-of-range index clears the selection: with 3 items, 5 becomes -1.
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

String TComboBox::Text() const
{
    return FromQ(WidgetOf<QComboBox>(this)->currentText());
}
