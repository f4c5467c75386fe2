#include "platform/vcl/ComCtrls.h"

#include "platform/vcl/QtImpl.h"

#include <QProgressBar>

#include <algorithm>

TProgressBar::TProgressBar(TComponent* owner)
    : TWinControl(owner, std::make_unique<TControlImpl>(new QProgressBar))
{
    auto* bar = WidgetOf<QProgressBar>(this);
    bar->setTextVisible(false);
    bar->setFocusPolicy(Qt::NoFocus);
    bar->setRange(0, 100);
    bar->setValue(0);
}

void TProgressBar::SetBarColor(TColor color)
{
    barColor_ = color;
    auto* bar = WidgetOf<QProgressBar>(this);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Highlight, ToQColor(color));
    bar->setPalette(palette);
}

void TProgressBar::SetMin(int value)
{
    min_ = value;
    Update();
}

void TProgressBar::SetMax(int value)
{
    max_ = value;
    Update();
}

void TProgressBar::SetPosition(int value)
{
    position_ = value;
    Update();
}

// The toolkit shows a busy bar when minimum equals maximum and ignores a
// value outside the range: the widget gets an open range and a value inside.
void TProgressBar::Update()
{
    position_ = std::clamp(position_, min_, std::max(min_, max_));
    auto* bar = WidgetOf<QProgressBar>(this);
    bar->setRange(min_, std::max(max_, min_ + 1));
    bar->setValue(position_);
}
