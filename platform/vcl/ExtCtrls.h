// Panels and timers.
#pragma once
#include "platform/vcl/Controls.h"

enum class TBevelCut { bvNone, bvLowered, bvRaised };

// A framed area that shows its caption centred.
class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* owner);
    String ClassName() const override { return "TPanel"; }
    TBevelCut BevelOuter() const { return bevelOuter_; }
    void SetBevelOuter(TBevelCut bevel);

protected:
    void CaptionChanged() override;

private:
    TBevelCut bevelOuter_ = TBevelCut::bvRaised;
};

struct TTimerImpl;

// Runs OnTimer every Interval milliseconds while Enabled. Enabling an enabled
// timer changes nothing; disabling and enabling it again, or changing the
// interval, restarts the interval.
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner);
    ~TTimer() override;
    String ClassName() const override { return "TTimer"; }

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned milliseconds);
    TNotifyEvent OnTimer;

    // Test seam: runs OnTimer now (through the handler guard), as one tick
    // would, whether or not the timer is enabled.
    void Fire();
    // Test seam: the toolkit's timer beneath, for test support to read.
    TTimerImpl& Impl() const { return *impl_; }

private:
    void Update();
    std::unique_ptr<TTimerImpl> impl_;
    bool enabled_ = true;
    unsigned interval_ = 1000;
};
