/*
 * Builds panels on a plain-text QLabel and timers on the QTimer held in TTimerImpl. A panel maps
 * its bevel to a frame style and its caption to the label's text. A timer keeps enabled_ and
 * interval_ itself, and Update starts or stops the QTimer after every real change. Fire runs
 * OnTimer through CallHandler, so a throwing handler shows a box and the event loop goes on.
 */
#include "platform/vcl/ExtCtrls.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtImpl.h"

#include <QLabel>

// A QLabel is a frame that shows a centred text: all a panel needs.
TPanel::TPanel(TComponent* owner) : TWinControl(owner, std::make_unique<TControlImpl>(new QLabel))
{
    auto* label = WidgetOf<QLabel>(this);
    label->setTextFormat(Qt::PlainText);  // a path is shown as it is, never as markup
    label->setAlignment(Qt::AlignCenter);
    label->setFocusPolicy(Qt::NoFocus);
    // Goes through the setter because a fresh QLabel has no frame; the field's default alone would
    // leave the panel unframed.
    SetBevelOuter(TBevelCut::bvRaised);
}

void TPanel::SetBevelOuter(TBevelCut bevel)
{
    bevelOuter_ = bevel;
    auto* label = WidgetOf<QLabel>(this);
    switch (bevel) {
    case TBevelCut::bvNone: label->setFrameStyle(QFrame::NoFrame); break;
    case TBevelCut::bvLowered: label->setFrameStyle(QFrame::Panel | QFrame::Sunken); break;
    case TBevelCut::bvRaised: label->setFrameStyle(QFrame::Panel | QFrame::Raised); break;
    }
}

void TPanel::CaptionChanged()
{
    WidgetOf<QLabel>(this)->setText(ToQ(Caption()));
}

TTimer::TTimer(TComponent* owner) : TComponent(owner), impl_(std::make_unique<TTimerImpl>())
{
    QObject::connect(&impl_->timer, &QTimer::timeout, [this] { Fire(); });
    // With the defaults (enabled, 1000 ms) the timer runs from construction on.
    Update();
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool enabled)
{
    // The early return keeps an enabled timer from restarting its interval when it is enabled
    // again.
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    Update();
}

void TTimer::SetInterval(unsigned milliseconds)
{
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    Update();
}

void TTimer::Update()
{
    // A zero interval stops the timer rather than letting the QTimer fire on every idle pass of
    // the event loop.
    if (enabled_ && interval_ > 0)
        impl_->timer.start(int(interval_));
    else
        impl_->timer.stop();
}

void TTimer::Fire()
{
    if (OnTimer)
        CallHandler([this] { OnTimer(this); });
}
