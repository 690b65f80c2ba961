// A drawing context that applies the pixel rules (PixelRules.h) to an Image:
// the headless backend's screen. Test programs only (target lumo_ui_headless).
#pragma once

#include "platform/ui/DrawContext.h"
#include "platform/ui/Image.h"

#include <string>
#include <vector>

namespace ui {

// Draws into image at origin (the control's position), clipped to clip
// (image coordinates). When calls is non-null every call is also recorded
// there as text (the forms listed in Headless.h).
class RasterContext : public DrawContext {
public:
    RasterContext(Image& image, Point origin, Rect clip, std::vector<std::string>* calls);

    void FillSolidRect(const Rect& rect, Color colour) override;
    Color SetTextColor(Color colour) override;
    Color SetBkColor(Color colour) override;
    const Font* SelectFont(const Font* font) override;
    const Pen* SelectPen(const Pen* pen) override;
    void DrawText(const std::string& text, const Rect& rect, unsigned flags) override;
    void Ellipse(const Rect& bounds) override;
    void MoveTo(Point p) override;
    void LineTo(Point p) override;

    // Stops (false) or resumes recording, for the controls' own drawing.
    void SetRecording(bool on) { recording_ = on; }

private:
    void Plot(int x, int y, Color c); // client coordinates
    void Record(const std::string& call);

    Image& image_;
    Point origin_;
    Rect clip_;
    std::vector<std::string>* calls_;
    bool recording_ = true;
    Color text_ = 0x000000, bk_ = 0xFFFFFF;
    const Font* font_;
    const Pen* pen_;
    Point pos_;
};

// Width of text in the built-in bitmap font scaled to font (headless only).
int BitmapTextWidth(const std::string& text, const Font& font);

} // namespace ui
