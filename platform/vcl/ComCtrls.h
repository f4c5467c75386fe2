// The progress bar.
#pragma once
#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"

class TProgressBar : public TWinControl {
public:
    explicit TProgressBar(TComponent* owner);
    String ClassName() const override { return "TProgressBar"; }

    bool Smooth() const { return smooth_; }
    void SetSmooth(bool smooth) { smooth_ = smooth; }
    TColor BarColor() const { return barColor_; }
    void SetBarColor(TColor color);

    int Min() const;
    int Max() const;
    int Position() const;
    void SetMin(int value);
    void SetMax(int value);
    void SetPosition(int value);  // kept within Min..Max

private:
    bool smooth_ = false;
    TColor barColor_ = clNone;
};
