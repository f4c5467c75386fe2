// Colours and the canvas that a form draws its status text on.
#pragma once
#include "platform/vcl/Classes.h"

#include <memory>

// 0x00BBGGRR, or a system colour (high byte 0xFF).
using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = 0xFF00000F;
constexpr TColor clWindowText = 0xFF000008;
constexpr TColor clNone = 0x1FFFFFFF;  // nothing drawn there

constexpr TColor RGB(uint8_t red, uint8_t green, uint8_t blue)
{
    return TColor(red) | TColor(green) << 8 | TColor(blue) << 16;
}

// Text-drawing flags.
constexpr unsigned DT_CENTER = 0x01;
constexpr unsigned DT_VCENTER = 0x04;
constexpr unsigned DT_SINGLELINE = 0x20;

struct TBrush {
    TColor Color = clWhite;
};
struct TPen {
    TColor Color = clBlack;
};

struct TCanvasImpl;

// A drawing surface over the whole client area of a form, shown above every
// control of the form. What is drawn stays until the form is repainted
// (TForm::Invalidate).
class TCanvas {
public:
    explicit TCanvas(std::unique_ptr<TCanvasImpl> impl);
    ~TCanvas();

    TBrush Brush;
    TPen Pen;

    // Fills with the brush and outlines with the pen; Right and Bottom are
    // outside the rectangle.
    void Rectangle(const TRect& rect);
    // Fills with the brush, no outline.
    void FillRect(const TRect& rect);
    // Draws the text in the window's font and text colour inside the rectangle.
    void DrawText(const String& text, const TRect& rect, unsigned flags);

    TCanvasImpl& Impl() { return *impl_; }

private:
    std::unique_ptr<TCanvasImpl> impl_;
};
