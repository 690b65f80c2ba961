// The editor window's binary, lumo_ui.so, and its one export,
// lv2ui_descriptor: an X11 UI that embeds in the host's window (ui:parent),
// tells the host its size (ui:resize), takes the host's requests to resize,
// runs its events from the host's idle calls (ui:idleInterface) and tells
// the host when the user takes hold of a control (ui:touch). It
// links the windowing layer and FLTK, which the DSP binary never does.
#include "lv2/EditorUi.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr const char* kUiUri = "urn:vornik:lumo#ui";

const void* Feature(const LV2_Feature* const* features, const char* uri) {
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, uri) == 0) return features[i]->data;
    return nullptr;
}

// The instance's rate from the host's options, when it gives it.
int32_t OptionsRate(const LV2_Feature* const* features) {
    auto* map = static_cast<const LV2_URID_Map*>(Feature(features, LV2_URID__map));
    auto* options = static_cast<const LV2_Options_Option*>(Feature(features, LV2_OPTIONS__options));
    if (!map || !options) return kInitialSampleRate;
    const LV2_URID rate = map->map(map->handle, LV2_PARAMETERS__sampleRate);
    const LV2_URID floatType = map->map(map->handle, LV2_ATOM__Float);
    const LV2_URID doubleType = map->map(map->handle, LV2_ATOM__Double);
    const LV2_URID intType = map->map(map->handle, LV2_ATOM__Int);
    for (const LV2_Options_Option* o = options; o->key || o->value; ++o) {
        if (o->key != rate || !o->value) continue;
        double v = o->type == floatType    ? *static_cast<const float*>(o->value)
                   : o->type == doubleType ? *static_cast<const double*>(o->value)
                   : o->type == intType    ? *static_cast<const int32_t*>(o->value)
                                           : 0;
        if (v >= 1 && v <= 4000000) return int32_t(std::lround(v));
    }
    return kInitialSampleRate;
}

// Host's UI thread. The dialog's derived values, and the curve it draws,
// follow the instance's rate.
LV2UI_Handle Instantiate(const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
    if (!write || !widget) return nullptr;
    const int32_t rate = OptionsRate(features);
    SampleRate.store(rate, std::memory_order_relaxed); // this binary's own: the knobs' setters read it
    auto* ui = new (std::nothrow) EditorUi(write, controller, rate);
    if (!ui) return nullptr;
    const uintptr_t parent = reinterpret_cast<uintptr_t>(Feature(features, LV2_UI__parent));
    if (!ui->Open(parent)) {
        delete ui;
        return nullptr;
    }
    ui->SetTouch(static_cast<const LV2UI_Touch*>(Feature(features, LV2_UI__touch)));
    *widget = reinterpret_cast<LV2UI_Widget>(ui->Window());
    if (auto* resize = static_cast<const LV2UI_Resize*>(Feature(features, LV2_UI__resize))) {
        const ui::Rect r = ui->Dialog.ClientRect();
        resize->ui_resize(resize->handle, r.Width(), r.Height());
    }
    return ui;
}

void Cleanup(LV2UI_Handle handle) { delete static_cast<EditorUi*>(handle); }

// Host's UI thread. Only float control values (format 0) carry anything we bind.
void PortEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    if (format != 0 || size != sizeof(float) || !buffer) return;
    static_cast<EditorUi*>(handle)->PortEvent(port, *static_cast<const float*>(buffer));
}

// The window is never closed from inside: 0, always.
int Idle(LV2UI_Handle handle) {
    static_cast<EditorUi*>(handle)->Idle();
    return 0;
}

int Resize(LV2UI_Feature_Handle handle, int w, int h) { return static_cast<EditorUi*>(handle)->Resize(w, h) ? 0 : 1; }

const LV2UI_Idle_Interface kIdle = {Idle};
const LV2UI_Resize kResize = {nullptr, Resize};

const void* ExtensionData(const char* uri) {
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdle;
    if (std::strcmp(uri, LV2_UI__resize) == 0) return &kResize;
    return nullptr;
}

const LV2UI_Descriptor kDescriptor = {kUiUri, Instantiate, Cleanup, PortEvent, ExtensionData};

} // namespace

// Host's UI thread, when it loads the UI binary.
extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
