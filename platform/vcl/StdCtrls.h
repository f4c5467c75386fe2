// Buttons, labels, group boxes and drop-down lists.
#pragma once
#include "platform/vcl/Controls.h"

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* owner);
    String ClassName() const override { return "TButton"; }
    TNotifyEvent OnClick;
    // A person's click: runs OnClick (through the handler guard) when the
    // button can be used; a disabled or hidden button does nothing.
    // True when OnClick ran.
    bool Click();

protected:
    void CaptionChanged() override;
};

enum class TBiDiMode { bdLeftToRight, bdRightToLeft };

// Sizes itself to its caption; right to left, it keeps its right edge.
class TLabel : public TControl {
public:
    explicit TLabel(TComponent* owner);
    String ClassName() const override { return "TLabel"; }
    TBiDiMode BiDiMode() const { return biDiMode_; }
    void SetBiDiMode(TBiDiMode mode);
    bool ParentBiDiMode = true;
    // The width and height that the caption takes in the control's font.
    int TextWidth() const;
    int TextHeight() const;
    void SetBounds(int left, int top, int width, int height) override;

protected:
    void CaptionChanged() override;

private:
    void AdjustBounds();
    TBiDiMode biDiMode_ = TBiDiMode::bdLeftToRight;
};

class TGroupBox : public TWinControl {
public:
    explicit TGroupBox(TComponent* owner);
    String ClassName() const override { return "TGroupBox"; }

protected:
    void CaptionChanged() override;
};

enum class TComboBoxStyle { csDropDown, csDropDownList };

// A drop-down list. Only the list style is built: a choice among the items,
// no typing.
class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* owner);
    String ClassName() const override { return "TComboBox"; }
    TComboBoxStyle Style() const { return TComboBoxStyle::csDropDownList; }

    std::vector<String> Items() const;
    void Clear();                  // no items, nothing selected, the drop-down closed
    void Add(const String& item);  // the selection stays as it is
    int ItemIndex() const;         // -1: nothing selected
    void SetItemIndex(int index);
    String Text() const;  // the selected item; "" when none
};
