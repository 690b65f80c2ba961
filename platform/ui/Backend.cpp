#include "platform/ui/Backend.h"

#include "platform/ui/Headless.h"

namespace ui {

namespace {
Backend* g_selected = nullptr;
Backend* g_default = nullptr;

HeadlessBackend& Headless() {
    static HeadlessBackend backend;
    return backend;
}
} // namespace

Backend& CurrentBackend() {
    if (g_selected) return *g_selected;
    if (g_default) return *g_default;
    return Headless();
}

void SetBackend(Backend* backend) { g_selected = backend; }

bool RegisterDefaultBackend(Backend* backend) {
    g_default = backend;
    return true;
}

bool Snapshot(Dialog& dialog, Image& out) { return CurrentBackend().Snapshot(dialog, out); }

HeadlessBackend& UseHeadlessBackend() {
    HeadlessBackend& h = Headless();
    h.Reset();
    SetBackend(&h);
    return h;
}

} // namespace ui
