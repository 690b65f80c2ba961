#include "platform/ui/Backend.h"

namespace ui {

namespace {
// The backend of a program without windows: no dialog or message box can be
// shown, so every run fails as a backend fails that cannot make its window.
class NullBackend : public Backend {
public:
    int RunModal(Dialog&, const DialogTemplate&, const DialogInit&) override { return -1; }
    void EndModal(Dialog&, int) override {}
    ControlPeer* FindControl(Dialog&, int) override { return nullptr; }
    int ShowMessageBox(const std::string&, const std::string&, Dialog*) override { return -1; }
    bool Snapshot(Dialog&, Image&) override { return false; }
};

NullBackend g_null;
Backend* g_selected = nullptr;
Backend* g_default = nullptr;
} // namespace

Backend& CurrentBackend() {
    if (g_selected) return *g_selected;
    if (g_default) return *g_default;
    return g_null;
}

void SetBackend(Backend* backend) { g_selected = backend; }

bool RegisterDefaultBackend(Backend* backend) {
    g_default = backend;
    return true;
}

bool Snapshot(Dialog& dialog, Image& out) { return CurrentBackend().Snapshot(dialog, out); }

} // namespace ui
