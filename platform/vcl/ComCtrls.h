// The progress bar.
#pragma once
#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"

// A progress bar that keeps Min, Max and Position here and pushes them to the widget on each
// change; Position is clamped into Min..Max, and when Max is below Min it is pinned to Min.
class TProgressBar : public TWinControl {
public:
    explicit TProgressBar(TComponent* owner);
    String ClassName() const override { return "TProgressBar"; }

    bool Smooth() const { return smooth_; }
    void SetSmooth(bool smooth) { smooth_ = smooth; }
    TColor BarColor() const { return barColor_; }
    void SetBarColor(TColor color);

    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    void SetMin(int value);
    void SetMax(int value);
    void SetPosition(int value);  // kept within Min..Max

private:
    void Update();
    bool smooth_ = false;
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
    // clNone until SetBarColor is called: until then the widget keeps its palette's highlight.
    TColor barColor_ = clNone;
};
