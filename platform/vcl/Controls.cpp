/*
 * Keeps the control tree and the toolkit widgets in step. Each TControl holds a widget and a
 * pointer to its parent, and each TWinControl holds a list of its children. SetParent moves both
 * the list entry and the widget. Destroying either side unhooks the other, so a child that
 * outlives its parent is left with a null parent.
 */
#include "platform/vcl/Controls.h"

#include "platform/vcl/QtImpl.h"

#include <algorithm>

TControl::TControl(TComponent* owner, std::unique_ptr<TControlImpl> impl)
    : TComponent(owner), impl_(std::move(impl))
{
}

TControl::~TControl()
{
    // Without this the parent's list would keep a dangling pointer.
    if (parent_)
        std::erase(parent_->controls_, this);
}

TWinControl::~TWinControl()
{
    // Children are only detached here, not destroyed: their owner does that.
    for (TControl* control : controls_)
        control->parent_ = nullptr;
}

void TControl::SetParent(TWinControl* parent)
{
    if (parent == parent_)
        return;
    if (parent_)
        std::erase(parent_->controls_, this);
    parent_ = parent;
    QWidget* widget = impl_->widget;
    // Geometry and visibility are applied after reparenting, since Qt's setParent leaves the
    // widget hidden.
    if (parent_) {
        parent_->controls_.push_back(this);
        widget->setParent(parent_->Impl().widget);
        widget->setGeometry(bounds_.Left, bounds_.Top, bounds_.Width(), bounds_.Height());
        widget->setVisible(visible_);
    } else {
        // Hidden first so the widget does not show up as a top-level window once it has no parent.
        widget->hide();
        widget->setParent(nullptr);
    }
    CaptionChanged();  // the font may have changed with the parent
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    // Stored as edges: SetBounds(10, 20, 100, 30) gives Right 110 and Bottom 50, and Width() gives
    // back 100.
    bounds_ = {left, top, left + width, top + height};
    impl_->widget->setGeometry(left, top, width, height);
}

void TControl::SetCaption(const String& caption)
{
    caption_ = caption;
    CaptionChanged();
}

void TControl::SetVisible(bool visible)
{
    if (visible == visible_)
        return;
    visible_ = visible;
    VisibleChanged();
}

void TControl::VisibleChanged()
{
    // Without a parent the widget stays hidden; SetParent applies visible_ once a parent comes.
    if (parent_)
        impl_->widget->setVisible(visible_);
}

void TControl::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    impl_->widget->setEnabled(enabled);
}

bool TControl::CanFocus() const
{
    for (const TControl* c = this; c; c = c->parent_) {
        if (!c->enabled_)
            return false;
        // A control without a parent, such as a form, passes even while hidden.
        if (!c->visible_ && c->parent_)
            return false;  // a form's own visibility aside
    }
    return true;
}

void TControl::SetTabOrder(int order)
{
    tabOrder_ = order;
}
