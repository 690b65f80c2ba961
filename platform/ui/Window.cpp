/*
 * Carries paint and mouse events from a control's peer to the attached window's virtual handlers,
 * or to the peer's default handling when no window is attached. Two thread-local values are
 * shared: the capture holder and the event being dispatched. The dispatch functions set the
 * current event around each handler call, which is how Default() finds the paint context without
 * being given it.
 */
#include "platform/ui/Window.h"

#include "platform/ui/Backend.h"

namespace ui {

namespace {
// The dialog thread's capture holder (one dialog thread at a time).
thread_local Window* t_capture = nullptr;

// The event being dispatched, for Default().
struct Dispatching {
    Window* window = nullptr;
    DrawContext* paint = nullptr;
};
thread_local Dispatching t_event;

// Restores the previous event on leaving, so a handler that sets off another dispatch still finds
// its own paint context afterwards.
struct EventScope {
    Dispatching saved;
    EventScope(Window* w, DrawContext* dc) : saved(t_event) { t_event = {w, dc}; }
    ~EventScope() { t_event = saved; }
};
} // namespace

Color GetSysColor(SysColor) { return 0xC0C0C0; }

Window::~Window() {
    if (t_capture == this) t_capture = nullptr;
    // The peer may have been given another window since; its link is cleared only if it still
    // names this one.
    if (peer_ && peer_->Attached == this) peer_->Attached = nullptr;
    peer_ = nullptr;
}

void Window::OnPaint(DrawContext&) { Default(); }
void Window::OnLButtonDown(unsigned, Point) { Default(); }
void Window::OnMouseMove(unsigned, Point) { Default(); }
void Window::OnLButtonUp(unsigned, Point) { Default(); }

Rect Window::ClientRect() const { return peer_ ? peer_->ClientRect() : Rect{}; }

void Window::Invalidate(bool erase) {
    if (peer_) peer_->Invalidate(erase);
}

void Window::SetCapture() {
    if (peer_) t_capture = this;
}

void Window::ReleaseCapture() { t_capture = nullptr; }

Window* Window::GetCapture() { return t_capture; }

void Window::Default() {
    if (!peer_) return;
    // A mouse event, or a call on a window other than the one being dispatched to, passes null.
    peer_->Default(t_event.window == this ? t_event.paint : nullptr);
}

int Window::Id() const { return peer_ ? peer_->Id() : 0; }

namespace detail {

void Paint(ControlPeer& peer, DrawContext& dc) {
    if (Window* w = peer.Attached) {
        EventScope scope(w, &dc);
        w->OnPaint(dc);
    } else {
        peer.Default(&dc);
    }
}

namespace {
// A mouse event goes to the program's window when one is attached, else to
// the control's default handling.
void Mouse(ControlPeer& peer, void (Window::*handler)(unsigned, Point), unsigned flags, Point p) {
    if (Window* w = peer.Attached) {
        EventScope scope(w, nullptr);
        (w->*handler)(flags, p);
    } else {
        peer.Default(nullptr);
    }
}
} // namespace

void LButtonDown(ControlPeer& peer, unsigned flags, Point p) { Mouse(peer, &Window::OnLButtonDown, flags, p); }
void MouseMove(ControlPeer& peer, unsigned flags, Point p) { Mouse(peer, &Window::OnMouseMove, flags, p); }
void LButtonUp(ControlPeer& peer, unsigned flags, Point p) { Mouse(peer, &Window::OnLButtonUp, flags, p); }

void Detach(ControlPeer& peer) {
    if (Window* w = peer.Attached) {
        // A capture held by another window is kept.
        if (t_capture == w) t_capture = nullptr;
        w->Attach(nullptr);
    }
    peer.Attached = nullptr;
}

} // namespace detail
} // namespace ui
