// Controls: a component with a parent, bounds, a caption, visibility,
// enabled state and a tab order, shown by a toolkit widget.
#pragma once
#include "platform/vcl/Classes.h"

#include <memory>

class TWinControl;
struct TControlImpl;  // the widget behind a control (platform/vcl/QtImpl.h)

class TControl : public TComponent {
public:
    ~TControl() override;

    String ClassName() const override { return "TControl"; }

    TWinControl* Parent() const { return parent_; }
    void SetParent(TWinControl* parent);

    // Relative to the parent's client area.
    int Left() const { return bounds_.Left; }
    int Top() const { return bounds_.Top; }
    int Width() const { return bounds_.Width(); }
    int Height() const { return bounds_.Height(); }
    TRect BoundsRect() const { return bounds_; }
    virtual void SetBounds(int left, int top, int width, int height);

    const String& Caption() const { return caption_; }
    virtual void SetCaption(const String& caption);

    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // Visible and enabled with every parent: a person can use it.
    bool CanFocus() const;

    // Position in the parent's tab order; -1 for controls that take no focus.
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int order);

    TControlImpl& Impl() const { return *impl_; }

protected:
    TControl(TComponent* owner, std::unique_ptr<TControlImpl> impl);
    virtual void CaptionChanged() {}
    virtual void VisibleChanged();

private:
    friend class TWinControl;
    std::unique_ptr<TControlImpl> impl_;
    TWinControl* parent_ = nullptr;
    TRect bounds_;
    String caption_;
    bool visible_ = true;
    bool enabled_ = true;
    int tabOrder_ = -1;
};

// A control that holds other controls.
class TWinControl : public TControl {
public:
    ~TWinControl() override;
    String ClassName() const override { return "TWinControl"; }
    // The controls whose parent this is, in the order they were given it.
    const std::vector<TControl*>& Controls() const { return controls_; }

protected:
    using TControl::TControl;

private:
    friend class TControl;
    std::vector<TControl*> controls_;
};
