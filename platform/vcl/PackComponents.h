// Components of two outside component packs that the main window carries
// and nothing uses: plain holders of their settings, with no behaviour.
#pragma once
#include "platform/vcl/Classes.h"

class TExtOpenDialog : public TComponent {
public:
    using TComponent::TComponent;
    String ClassName() const override { return "TExtOpenDialog"; }
};

class TKxCommDevice : public TComponent {
public:
    using TComponent::TComponent;
    String ClassName() const override { return "TKxCommDevice"; }
    int PortNo = 1;
    String PortName;
    int HwInSize = 0;
    int HwOutSize = 0;
    TNotifyEvent OnPackage;  // never raised
};
