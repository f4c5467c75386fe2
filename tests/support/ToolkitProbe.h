// What a person sees of the window, read from the toolkit's widgets beneath
// the class library: the text on a control, the message box open now, a
// list's drop-down.
#pragma once
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/StdCtrls.h"

#include <optional>

namespace testsupport {

// The text a person reads on a label or a panel (what is left of the caption
// if the toolkit took it for markup); the caption of other controls.
String ShownText(const TControl& control);

// The real box open now (no message sink installed) as a person sees it: its
// text, its title, MB_OK with its icon's flag; Form empty. nullopt when none
// is open.
std::optional<TShownMessage> OpenBox();
// Presses the open box's OK button; false when none is open.
bool PressOkOnOpenBox();

// Whether the list's drop-down is open; opens or closes it as a person would.
bool DroppedDown(const TComboBox& list);
void SetDroppedDown(TComboBox& list, bool open);

}  // namespace testsupport
