#include "lv2/EditorUi.h"

#include "platform/ModuleState.h"
#include "platform/Resources.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Window.h"

EditorUi::EditorUi(LV2UI_Write_Function write, void* controller, int32_t sampleRate)
    : write_(write), controller_(controller), sampleRate_(sampleRate) {
    const std::vector<EditorPort>& ports = EditorPorts();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // The model starts where a fresh instance does, at its ports'
        // defaults; its knobs follow the instance's rate, as its records do.
        const PortInfo& info = *ports[i].Info;
        ports[i].Set(Model, info, info.Default, sampleRate_);
        known_.push_back(ports[i].Get(Model, info));
        if (info.Index >= entryOf_.size()) entryOf_.resize(info.Index + 1, -1);
        entryOf_[info.Index] = int(i);
    }
    Dialog.Patch = &Model.Patch;
    Dialog.Voicing = &Model.Voicing;
    Dialog.Model = &Model;
    Dialog.PortRate = sampleRate_;
}

// The dialog's window goes while the dialog and the model it shows still
// exist; a gesture still open ends.
EditorUi::~EditorUi() {
    EndTouch();
    Dialog.Destroy();
}

bool EditorUi::Open(uintptr_t parent) {
    // Template 102 and its lists are the plug-in's own resources.
    platform::ModuleStateGuard module(platform::PluginModule());
    return Dialog.Create(parent);
}

void EditorUi::PortEvent(uint32_t port, float value) {
    if (port >= entryOf_.size() || entryOf_[port] < 0) return;
    const int i = entryOf_[port];
    const EditorPort& p = EditorPorts()[std::size_t(i)];
    p.Set(Model, *p.Info, value, sampleRate_);
    // Counted as known in the model's reading, so that a value the control
    // shows rounded (70.4) or keeps (NaN) is never written back: only the
    // user's changes are.
    known_[std::size_t(i)] = p.Get(Model, *p.Info);
    Dialog.ShowAll();
}

void EditorUi::Idle() {
    ui::PumpEvents();
    Dialog.TakeKnobMoves();
    WriteChanges();
}

// A host that records automation hears of a gesture around the writes it
// brings: a drag holds its port from its first change until the mouse lets
// go (the knob holds the capture meanwhile); a list's or a box's change is a
// gesture of its own.
void EditorUi::WriteChanges() {
    const std::vector<EditorPort>& ports = EditorPorts();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const float v = ports[i].Get(Model, *ports[i].Info);
        if (v == known_[i]) continue;
        known_[i] = v;
        const uint32_t port = ports[i].Info->Index;
        if (touch_ && touching_ != port) {
            EndTouch();
            touch_->touch(touch_->handle, port, true);
            touching_ = port;
        }
        write_(controller_, port, sizeof v, 0, &v);
    }
    if (!ui::Window::GetCapture()) EndTouch();
}

void EditorUi::EndTouch() {
    if (!touch_ || touching_ == kNoPort) return;
    touch_->touch(touch_->handle, touching_, false);
    touching_ = kNoPort;
}

bool EditorUi::Resize(int w, int h) { return ui::CurrentBackend().Resize(Dialog, w, h); }
