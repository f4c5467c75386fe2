/*
 * Converts colours and text between the class library and Qt, and draws on a canvas image that the
 * form's view paints above its controls. Each drawing call paints into impl_->image with a scoped
 * QPainter. The painter ends before Shown raises and repaints the view. DrawText also keeps its
 * text in texts, which TForm::Invalidate clears along with the image.
 */
#include "platform/vcl/Graphics.h"

#include "platform/vcl/QtImpl.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>

QColor ToQColor(TColor color)
{
    if (color == clBtnFace)
        return QApplication::palette().color(QPalette::Button);
    if (color == clWindowText)
        return QApplication::palette().color(QPalette::WindowText);
    // Red is in the low byte: 0x0000FF gives QColor(255, 0, 0).
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

TColor FromQColor(const QColor& color)
{
    // A transparent pixel, which is left wherever nothing was drawn, reads back as clNone.
    if (color.alpha() == 0)
        return clNone;
    return RGB(uint8_t(color.red()), uint8_t(color.green()), uint8_t(color.blue()));
}

QString ToQ(const String& text)
{
    // The size is passed, so the whole string converts as UTF-8 even with embedded nulls.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
String FromQ(const QString& text)
{
    return text.toUtf8().toStdString();
}

namespace {

QRect ToQRect(const TRect& r)
{
    return QRect(r.Left, r.Top, r.Width(), r.Height());
}

void Shown(TCanvasImpl& impl)
{
    // A canvas without a view draws only into its image.
    if (!impl.view)
        return;
    impl.view->raise();
    impl.view->update();
}

}  // namespace

TCanvas::TCanvas(std::unique_ptr<TCanvasImpl> impl) : impl_(std::move(impl)) {}
TCanvas::~TCanvas() = default;

void TCanvas::Rectangle(const TRect& rect)
{
    // An empty or inverted rectangle draws nothing.
    if (rect.Width() <= 0 || rect.Height() <= 0)
        return;
    {
        QPainter painter(&impl_->image);
        painter.fillRect(ToQRect(rect), ToQColor(Brush.Color));
        painter.setPen(QPen(ToQColor(Pen.Color), 0));
        // A pen of width 0 is a one-pixel line. Shrinking the outline by one keeps Right and
        // Bottom outside: with Left 10 and Width 20, it covers x 10 to 29.
        painter.drawRect(QRect(rect.Left, rect.Top, rect.Width() - 1, rect.Height() - 1));
    }
    Shown(*impl_);
}

void TCanvas::FillRect(const TRect& rect)
{
    {
        QPainter painter(&impl_->image);
        painter.fillRect(ToQRect(rect), ToQColor(Brush.Color));
    }
    Shown(*impl_);
}

void TCanvas::DrawText(const String& text, const TRect& rect, unsigned flags)
{
    int align = (flags & DT_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
    if (flags & DT_SINGLELINE)
        align |= Qt::TextSingleLine;
    // Vertical centring applies only to single-line text; otherwise the text starts at the top.
    align |= (flags & DT_VCENTER) && (flags & DT_SINGLELINE) ? Qt::AlignVCenter : Qt::AlignTop;
    {
        QPainter painter(&impl_->image);
        if (impl_->view)
            painter.setFont(impl_->view->font());
        painter.setPen(ToQColor(clWindowText));
        painter.drawText(ToQRect(rect), align, ToQ(text));
    }
    // The text stays listed until Invalidate clears it together with the image.
    impl_->texts.push_back(text);
    Shown(*impl_);
}
