// The editor dialog as the plug-in's own window in an LV2 host: the "Lumo"
// dialog with its "Playing" strip (WindowDlg.h) made modeless inside the window the host gives, its events run from
// the host's idle calls, so the host's loop never waits on it. It edits its
// own copy of the controls (EditorModel): port events from the host go into
// the copy and show at once on the controls; what the user changes goes out
// as port writes, and nothing else does, so opening the window changes no
// sound. Everything runs on the host's UI thread.
#pragma once

#include "lv2/EditorPorts.h"
#include "lv2/WindowDlg.h"

#include <lv2/ui/ui.h>

#include <cstdint>
#include <vector>

class EditorUi {
public:
    // Host's UI thread, from instantiate. Port values go out through the
    // host's `write` (float protocol); the model's time values follow
    // `sampleRate` (the instance's, when the host tells it).
    EditorUi(LV2UI_Write_Function write, void* controller, int32_t sampleRate);
    ~EditorUi();
    EditorUi(const EditorUi&) = delete;
    EditorUi& operator=(const EditorUi&) = delete;

    // Host's UI thread, from instantiate: the dialog inside native window
    // `parent` (0: a window of its own). False when it cannot be made.
    bool Open(uintptr_t parent);
    // Host's UI thread, from port_event: a control port's value. Ports the
    // window does not bind are ignored.
    void PortEvent(uint32_t port, float value);
    // Host's UI thread, from idle: runs the window's pending events, then
    // writes each port whose value the user changed. OK and Cancel, which
    // end a modal run, leave the window as it is: the host opens and closes
    // its windows, and many hosts would go on showing one that stopped.
    void Idle();

    // The dialog's native window, for the host; 0 when none.
    uintptr_t Window() { return Dialog.NativeHandle(); }
    // Host's UI thread, when the host asks the window to take w by h pixels.
    bool Resize(int w, int h);
    // Host's UI thread, from instantiate: the host's ui:touch, told when the
    // user takes hold of a port's control and lets it go (null: not told).
    void SetTouch(const LV2UI_Touch* touch) { touch_ = touch; }

    EditorModel Model;
    WindowDlg Dialog;

private:
    // Writes every bound port whose model value differs from the host's.
    void WriteChanges();
    void EndTouch();

    LV2UI_Write_Function write_;
    void* controller_;
    int32_t sampleRate_;
    std::vector<float> known_; // per EditorPorts() entry: the value the host holds
    std::vector<int> entryOf_; // per port index: its EditorPorts() entry, or -1
    const LV2UI_Touch* touch_ = nullptr;
    uint32_t touching_ = kNoPort; // the port the user holds, as the host was told
};
