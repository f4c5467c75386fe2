// Private to platform/vcl: the toolkit objects behind the class library's
// components. Nothing outside platform/vcl includes this file but the tests'
// probe of what the widgets show (tests/support/ToolkitProbe.cpp).
#pragma once
#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

struct TControlImpl {
    explicit TControlImpl(QWidget* w) : widget(w) {}
    ~TControlImpl() { delete widget.data(); }  // null once its parent took it along
    QPointer<QWidget> widget;
};

template <class W>
W* WidgetOf(const TControl* control)
{
    return static_cast<W*>(control->Impl().widget.data());
}

// The surface of a form's canvas and the widget that shows it on top of the
// form's controls.
struct TCanvasImpl {
    QImage image;
    QPointer<QWidget> view;
    std::vector<String> texts;
};

struct TTimerImpl {
    QTimer timer;
};

QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);
QString ToQ(const String& text);
String FromQ(const QString& text);

// The title of a simple message: the main window's title.
String MessageTitle();
// The window that a box or a file dialog belongs to: the active window, else
// the main window.
QWidget* DialogParent();
