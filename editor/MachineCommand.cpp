#include "editor/EditorDlg.h"
#include "platform/ModuleState.h"
#include "platform/Resources.h"
#include "plugin/Machine.h"

#include <atomic>

namespace {
constexpr int kEditCommand = 0; // "Edit", the only entry of the descriptor's commands
// The windowing layer runs one modal loop at a time in the process.
std::atomic<bool> g_editorOpen{false};
} // namespace

// Host thread, when the user picks a menu command; blocks in the editor's
// modal loop until the dialog closes, or until the X display goes away (the
// edits made until then stay in the patch and voicing). Meanwhile the host may render on another
// thread: the dialog writes the patch and voicing fields the voices read, one
// whole value at a time. Any other index is ignored, and so is an Edit from another
// thread while a dialog of any machine is open.
void Machine::RunCommand(int index) {
    if (index != kEditCommand) return;
    if (g_editorOpen.exchange(true, std::memory_order_acquire)) return;
    struct Closed {
        ~Closed() { g_editorOpen.store(false, std::memory_order_release); }
    } closed;
    // Template 102 and its combo strings are ours, not the host's: our module
    // is current for the whole command and the caller's comes back on return.
    platform::ModuleStateGuard module(platform::PluginModule());
    EditorDlg dialog(nullptr); // no parent: the owner is the platform's choice
    dialog.Patch = &Patch;
    dialog.Voicing = &Voicing;
    dialog.Rate = RecordRate;
    dialog.DoModal(); // the edits are in Patch already; the result says nothing more
}
