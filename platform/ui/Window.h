// A child control that a program class takes over (see Dialog::SubclassControl).
// Once attached, the control's paint and mouse events reach the virtual
// handlers below on the dialog's thread (the thread running DoModal). A
// handler that does not override passes its event to the control's default
// handling, as does calling Default() from inside a handler.
#pragma once

#include "platform/ui/DrawContext.h"
#include "platform/ui/Geometry.h"

namespace ui {

class ControlPeer; // the backend's side of a control (Backend.h)

// Mouse event flags.
enum MouseFlags : unsigned {
    kLeftButtonDown = 0x0001, // the left button is held during this event
};

enum class SysColor { ButtonFace };

// The system colour for index (button face: 0xC0C0C0 in both backends).
Color GetSysColor(SysColor index);

class Window {
public:
    Window() = default;
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Event handlers, called by the layer on the dialog thread. Points are
    // client pixels; with the capture held they may lie outside, negative too.
    virtual void OnPaint(DrawContext& dc);
    virtual void OnLButtonDown(unsigned flags, Point p);
    virtual void OnMouseMove(unsigned flags, Point p);
    virtual void OnLButtonUp(unsigned flags, Point p);

    // Client rectangle: origin (0,0), width and height in pixels; empty while
    // not attached to a control.
    Rect ClientRect() const;
    // Marks the whole control for repainting; erase false keeps the old
    // pixels until the paint handler draws over them.
    void Invalidate(bool erase = false);
    // All mouse events go to this window until ReleaseCapture.
    void SetCapture();
    // Releases the capture, whichever window holds it.
    static void ReleaseCapture();
    // The window holding the capture, or null.
    static Window* GetCapture();
    // Passes the event being handled to the control's default handling.
    void Default();

    static Color GetSysColor(SysColor index) { return ui::GetSysColor(index); }

    int Id() const; // template id, 0 while not attached
    bool IsAttached() const { return peer_ != nullptr; }

    // Layer internals: the backend attaches and detaches its peer.
    void Attach(ControlPeer* peer) { peer_ = peer; }
    ControlPeer* Peer() const { return peer_; }

private:
    ControlPeer* peer_ = nullptr;
};

} // namespace ui
