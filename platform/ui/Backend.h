// The backend behind the windowing layer: it makes the windows, runs the
// modal loops and draws. Three exist:
//  - FLTK (FltkBackend.cpp, target lumo_ui_fltk): real windows. It registers
//    itself as the default when linked in, which lumo.so does.
//  - headless (headless/Headless.h, target lumo_ui_headless, linked by test
//    programs only): no display; tests select it with UseHeadlessBackend()
//    and script its input.
//  - null (Backend.cpp): used without a registered default and without a
//    selection; it opens nothing, so a program without FLTK never opens a window.
#pragma once

#include "platform/ui/DialogTemplate.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"

#include <cstdint>
#include <string>

namespace ui {

class Dialog;

// A window of the native window system (an X window id); 0 is none.
using NativeWindow = uintptr_t;

// The backend's side of one control (or of the dialog itself).
class ControlPeer {
public:
    virtual ~ControlPeer() = default;
    virtual int Id() const = 0;
    virtual ControlKind Kind() const = 0;
    virtual Rect ClientRect() const = 0;
    virtual void Invalidate(bool erase) = 0; // a dialog's peer: with all children
    // Default handling of the event being dispatched to this control; the
    // paint context is non-null for a paint event.
    virtual void Default(DrawContext* paintContext) = 0;
    // Combo boxes (others return -1 / 0 / "").
    virtual int GetCurSel() const { return -1; }
    virtual int SetCurSel(int) { return -1; }
    virtual int GetCount() const { return 0; }
    virtual std::string GetText(int) const { return {}; }
    // Check boxes.
    virtual bool IsChecked() const { return false; }
    virtual void SetChecked(bool) {}
    Window* Attached = nullptr; // the program window taken over, or null
};

class Backend {
public:
    virtual ~Backend() = default;
    // Creates the dialog's window from tmpl and init, calls the layer's
    // dialog initialisation (detail::InitDialog), runs the modal loop until
    // EndDialog and tears the window down. -1 when it cannot create it.
    virtual int RunModal(Dialog& dialog, const DialogTemplate& tmpl, const DialogInit& init) = 0;
    // Ends the run of dialog (called by Dialog::EndDialog).
    virtual void EndModal(Dialog& dialog, int result) = 0;
    // The control of the running dialog with id, or null.
    virtual ControlPeer* FindControl(Dialog& dialog, int id) = 0;
    virtual int ShowMessageBox(const std::string& text, const std::string& caption, Dialog* owner) = 0;
    // The client area of the running dialog as shown; false when unknown.
    virtual bool Snapshot(Dialog& dialog, Image& out) = 0;

    // Modeless dialogs, for a window that lives inside another program's
    // loop. Open creates the dialog's window inside `parent` (0: a window of
    // its own), calls the layer's dialog initialisation, shows it and returns;
    // false when it cannot create it. Its events run only inside Pump, which
    // takes what is pending for every open dialog and returns without
    // waiting. Close tears the window down (EndModal only marks it ended).
    // Message boxes owned by a modeless dialog do not wait for their answer.
    virtual bool Open(Dialog&, const DialogTemplate&, const DialogInit&, NativeWindow) { return false; }
    virtual void Pump() {}
    virtual void Close(Dialog&) {}
    // The open dialog's own native window, 0 when it has none.
    virtual NativeWindow Handle(Dialog&) { return 0; }
    // Makes the open dialog's window w by h pixels, never smaller than its
    // template; false when it cannot.
    virtual bool Resize(Dialog&, int, int) { return false; }
};

// The backend in use: the selected one, else the registered default, else
// the null one.
Backend& CurrentBackend();
// Selects a backend for the process (null: back to the default). Not meant
// to change while a dialog runs.
void SetBackend(Backend* backend);
// Called once by a backend that wants to be the default (static init).
bool RegisterDefaultBackend(Backend* backend);

// Snapshot of a running dialog by the current backend (tests, screenshots).
bool Snapshot(Dialog& dialog, Image& out);

namespace detail {
// The layer's entry points for backends, on the dialog thread.
bool InitDialog(Dialog& dialog);                // OnInitDialog
void Command(Dialog& dialog, int id, int code); // OnCommand
void Paint(ControlPeer& peer, DrawContext& dc); // OnPaint or default drawing
void LButtonDown(ControlPeer& peer, unsigned flags, Point p);
void MouseMove(ControlPeer& peer, unsigned flags, Point p);
void LButtonUp(ControlPeer& peer, unsigned flags, Point p);
// Detaches every window from peer (the control is going away) and drops a
// capture its window held.
void Detach(ControlPeer& peer);
} // namespace detail

} // namespace ui
