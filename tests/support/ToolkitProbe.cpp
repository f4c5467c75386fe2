/*
 * Reads, for test assertions, what the Qt widgets beneath the class library show, reaching them
 * through each object's Impl or WidgetOf. Texts pass through ShownCharacters, so markup is reduced
 * to the characters it renders. The message-box probes look at the active modal widget. Pixels
 * come from grabbing the form's widget or from the canvas's backing image. The timer probes report
 * the remaining time of the underlying QTimer.
 */
#include "tests/support/ToolkitProbe.h"

#include "platform/vcl/QtImpl.h"
#include "platform/wintypes.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

namespace testsupport {

namespace {

// The characters a person reads of a text shown in this format: the text
// itself, or what is left of it when the toolkit takes it for markup.
String ShownCharacters(const QString& text, Qt::TextFormat format)
{
    // AutoText is settled the way Qt guesses it. For example, "<b>Hi</b>" counts as rich text,
    // goes through QTextDocument, and comes back as "Hi".
    if (format == Qt::AutoText)
        format = Qt::mightBeRichText(text) ? Qt::RichText : Qt::PlainText;
    if (format == Qt::PlainText)
        return FromQ(text);
    QTextDocument document;
    if (format == Qt::MarkdownText)
        document.setMarkdown(text);
    else
        document.setHtml(text);
    return FromQ(document.toPlainText());
}

// The flags the tool asks for a box with this icon.
unsigned FlagsOf(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::NoIcon: return MB_OK;
    case QMessageBox::Critical: return MB_OK | MB_ICONERROR;
    case QMessageBox::Warning: return MB_OK | MB_ICONWARNING;
    default: return ~0u;  // an icon the tool never asks for
    }
}

QMessageBox* TheOpenBox()
{
    // Only a QMessageBox that is the active modal widget counts; any other modal dialog, or none,
    // gives null.
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

std::optional<std::chrono::milliseconds> TimeLeft(const QTimer& timer)
{
    if (!timer.isActive())
        return std::nullopt;
    // isActive is checked first because remainingTime returns -1 for a stopped timer.
    return std::chrono::milliseconds(timer.remainingTime());
}

}  // namespace

String ShownText(const TControl& control)
{
    if (const auto* label = qobject_cast<const QLabel*>(control.Impl().widget.data()))
        return ShownCharacters(label->text(), label->textFormat());
    return control.Caption();
}

std::optional<TShownMessage> OpenBox()
{
    const QMessageBox* box = TheOpenBox();
    if (!box)
        return std::nullopt;
    return TShownMessage{"", ShownCharacters(box->text(), box->textFormat()),
                         FromQ(box->windowTitle()), FlagsOf(box->icon())};
}

bool PressOkOnOpenBox()
{
    QMessageBox* box = TheOpenBox();
    if (!box || !box->button(QMessageBox::Ok))
        return false;
    box->button(QMessageBox::Ok)->click();
    return true;
}

bool DroppedDown(const TComboBox& list)
{
    // The drop-down list is shown in a popup window of its own, so that window's visibility, not
    // the combo's, tells whether it is open.
    const QWidget* popup = WidgetOf<QComboBox>(&list)->view()->window();
    return popup && popup->isVisible();
}

void SetDroppedDown(TComboBox& list, bool open)
{
    auto* combo = WidgetOf<QComboBox>(&list);
    if (open)
        combo->showPopup();
    else
        combo->hidePopup();
}

TColor PixelOnScreen(TForm& form, int x, int y)
{
    // grab renders the widget with its children into a pixmap, so controls and canvas appear
    // together. Points outside that image give clNone.
    const QImage image = WidgetOf<QWidget>(&form)->grab().toImage();
    if (!image.valid(x, y))
        return clNone;
    return FromQColor(image.pixelColor(x, y));
}

bool SaveImage(TForm& form, const String& path)
{
    return WidgetOf<QWidget>(&form)->grab().save(ToQ(path), "PNG");
}

TColor CanvasPixel(TCanvas& canvas, int x, int y)
{
    const QImage& image = canvas.Impl().image;
    if (!image.valid(x, y))
        return clNone;
    return FromQColor(image.pixelColor(x, y));
}

std::vector<String> CanvasTexts(TCanvas& canvas)
{
    return canvas.Impl().texts;
}

std::optional<std::chrono::milliseconds> TimeToTick(const TTimer& timer)
{
    return TimeLeft(timer.Impl().timer);
}

std::optional<std::chrono::milliseconds> TimeToSettle(const TForm& form)
{
    const TTimerImpl* settle = form.DeviceSettleTimer();
    // A form without a device watch returns null here, which is reported as nullopt, the same as a
    // stopped timer.
    return settle ? TimeLeft(settle->timer) : std::nullopt;
}

std::optional<std::chrono::milliseconds> TimeToDeadline(const TForm& form)
{
    const TTimerImpl* deadline = form.DeviceDeadlineTimer();
    return deadline ? TimeLeft(deadline->timer) : std::nullopt;
}

}  // namespace testsupport
