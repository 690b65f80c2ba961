// Modal dialogs built from a dialog template resource (type "DIALOG") and its
// initialisation data (type "DLGINIT", combo box strings) of the same id,
// looked up in the current module (platform/ModuleState.h): the caller makes
// the plug-in's module current before DoModal.
//
// Run order: DoModal creates the window and its controls, fills the combo
// boxes, calls OnInitDialog (whose base calls DoDataExchange, where a program
// takes over controls with SubclassControl), shows the dialog and runs the
// modal loop until EndDialog. OK (id 1, also Enter: the default button) calls
// OnOK; Cancel (id 2, also Escape and the close box) calls OnCancel; both end
// the run. Everything happens on the thread that called DoModal.
#pragma once

#include "platform/ui/DialogTemplate.h"
#include "platform/ui/Window.h"

#include <cstdint>
#include <string>

namespace ui {

// Command ids and notification codes.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kButtonClicked = 0;        // push button or check box clicked
constexpr int kComboSelectionChange = 1; // combo box: the selection changed
constexpr int kComboSelectionOk = 9;     // combo box: an entry was chosen from the list

// A drop-down list combo box of a dialog, taken over with SubclassControl.
class ComboBox : public Window {
public:
    int GetCurSel() const;    // -1 when no entry is selected
    int SetCurSel(int index); // -1 clears; returns index, or -1 when out of range
    int GetCount() const;
    std::string GetLBText(int index) const; // empty when out of range
};

class Dialog : public Window {
public:
    // parent: the owner window, or null to leave the owner to the platform.
    explicit Dialog(int templateId, Dialog* parent = nullptr);
    ~Dialog() override;

    // Blocks until the dialog closes. Returns the EndDialog result (kIdOk,
    // kIdCancel) or -1 when the dialog could not be created (no template in
    // the current module, a malformed template, no display).
    virtual int DoModal();
    void EndDialog(int result);

    // Modeless, for a window inside another program's window: creates the
    // dialog inside native window `parent` (an X window id; 0: a window of
    // its own), initialises and shows it, and returns at once; false where
    // DoModal would return -1. Its events run in PumpEvents. EndDialog (OK,
    // Cancel) then only marks it Ended; Destroy, or the destructor, closes it.
    bool Create(uintptr_t parent);
    void Destroy();
    bool Ended() const { return ended_; }
    // The native window Create made, 0 when none is open.
    uintptr_t NativeHandle();

    // Attaches window to the template control id so that its events reach
    // window's handlers. Returns false (and attaches nothing) when there is
    // no such control, it is already taken, or a ComboBox is given a control
    // that is not a combo box. Call from DoDataExchange / OnInitDialog.
    bool SubclassControl(int id, Window& window);

    // Check boxes by id (false / no-op for other controls).
    bool IsChecked(int id) const;
    void SetChecked(int id, bool checked);

    // Modal message box with one OK button, owned by this dialog.
    int MessageBox(const std::string& text);

    // Invalidate() on a dialog marks it with all its child controls.

    int TemplateId() const { return templateId_; }
    Dialog* Parent() const { return parent_; }

    // Handlers, called by the layer on the dialog thread.
    virtual bool OnInitDialog(); // base: DoDataExchange(); returns true
    virtual void DoDataExchange() {}
    // Command notification from control id. Base: kIdOk -> OnOK, kIdCancel ->
    // OnCancel. Returns true when handled.
    virtual bool OnCommand(int id, int code);
    virtual void OnOK() { EndDialog(kIdOk); }
    virtual void OnCancel() { EndDialog(kIdCancel); }

protected:
    // Dialog thread, from DoModal and Create, before the window exists: the
    // template and lists to build it from. Base: template TemplateId() of
    // the current module. A subclass may add controls of its own to them.
    virtual bool LoadTemplate(DialogTemplate& tmpl, DialogInit& init);

private:
    int templateId_;
    Dialog* parent_;
    bool modeless_ = false; // made by Create and not yet destroyed
    bool ended_ = false;
};

// Runs the pending events of every modeless dialog and returns without
// waiting. Called from the owner's loop, on the thread that created them.
void PumpEvents();

// Modal message box with one OK button and the plug-in's caption ("Lumo");
// owner may be null. Returns kIdOk, or -1 when it could not be shown.
int MessageBox(const std::string& text, Dialog* owner = nullptr);

} // namespace ui
