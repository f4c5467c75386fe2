// What a person sees of the window, read from the toolkit's widgets beneath
// the class library: the text on a control, the message box open now, a
// list's drop-down, the pixels and texts of the window and its canvas, and
// the toolkit's timers beneath a timer and the window's device notice.
#pragma once
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/StdCtrls.h"

#include <chrono>
#include <optional>
#include <vector>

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

// The colour a person sees at a client point of the window, controls and
// canvas together.
TColor PixelOnScreen(TForm& form, int x, int y);
// Writes the window as a person sees it to a PNG file.
bool SaveImage(TForm& form, const String& path);

// The colour drawn on the canvas at a client point (clNone where nothing is
// drawn), and the texts drawn on it, in order.
TColor CanvasPixel(TCanvas& canvas, int x, int y);
std::vector<String> CanvasTexts(TCanvas& canvas);

// The time left until the timer's next tick, as the toolkit's timer beneath
// counts it; nullopt while it does not run. An overdue tick that the event
// loop has not run yet leaves 0.
std::optional<std::chrono::milliseconds> TimeToTick(const TTimer& timer);

// The window's device notice as the toolkit holds it back: the time left on
// its settle timer and on its deadline (nullopt while that timer does not
// run, or the window has no watch).
std::optional<std::chrono::milliseconds> TimeToSettle(const TForm& form);
std::optional<std::chrono::milliseconds> TimeToDeadline(const TForm& form);

}  // namespace testsupport
