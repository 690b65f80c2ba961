/*
 * Passes dialog work to whichever backend is current and keeps only the state that tells modal
 * from modeless runs. DoModal and Create both load the template before asking for a window. A
 * modal run ends through the backend, while a modeless one is only marked ended and stays open
 * until Destroy. Controls are reached through peers, either attached by SubclassControl or looked
 * up by id.
 */
#include "platform/ui/Dialog.h"

#include "platform/ui/Backend.h"

namespace ui {

namespace {
// Caption of message boxes: the plug-in's name.
constexpr const char* kMessageCaption = "Lumo";

} // namespace

int ComboBox::GetCurSel() const { return Peer() ? Peer()->GetCurSel() : -1; }
int ComboBox::SetCurSel(int index) { return Peer() ? Peer()->SetCurSel(index) : -1; }
int ComboBox::GetCount() const { return Peer() ? Peer()->GetCount() : 0; }
std::string ComboBox::GetLBText(int index) const { return Peer() ? Peer()->GetText(index) : std::string(); }

Dialog::Dialog(int templateId, Dialog* parent) : templateId_(templateId), parent_(parent) {}

Dialog::~Dialog() { Destroy(); }

int Dialog::DoModal() {
    DialogTemplate tmpl;
    DialogInit init;
    if (!LoadTemplate(tmpl, init)) return -1;
    int result = CurrentBackend().RunModal(*this, tmpl, init);
    return result;
}

void Dialog::EndDialog(int result) {
    if (modeless_)
        ended_ = true; // the window stays until its owner destroys it
    else if (IsAttached())
        CurrentBackend().EndModal(*this, result);
}

bool Dialog::LoadTemplate(DialogTemplate& tmpl, DialogInit& init) {
    return LoadDialogResources(templateId_, tmpl, init);
}

bool Dialog::Create(uintptr_t parent) {
    // A dialog already open is refused; it needs Destroy before it can be created again.
    if (modeless_) return false;
    DialogTemplate tmpl;
    DialogInit init;
    if (!LoadTemplate(tmpl, init)) return false;
    // Set before Open because Open runs OnInitDialog: an EndDialog called from there must already
    // take the modeless branch.
    modeless_ = true;
    ended_ = false;
    if (CurrentBackend().Open(*this, tmpl, init, parent)) return true;
    modeless_ = false;
    return false;
}

void Dialog::Destroy() {
    if (!modeless_) return;
    CurrentBackend().Close(*this);
    // The ended mark is kept, so Ended still answers true after closing, until the next Create
    // clears it.
    modeless_ = false;
}

uintptr_t Dialog::NativeHandle() { return modeless_ ? CurrentBackend().Handle(*this) : 0; }

void PumpEvents() { CurrentBackend().Pump(); }

// Every check comes before the two links are written, so a refusal leaves both window and peer
// unchanged. Only a ComboBox is checked for kind; another Window may take over a control of any
// kind.
bool Dialog::SubclassControl(int id, Window& window) {
    if (!IsAttached() || window.IsAttached()) return false;
    ControlPeer* peer = CurrentBackend().FindControl(*this, id);
    if (!peer || peer->Attached) return false;
    if (dynamic_cast<ComboBox*>(&window) && peer->Kind() != ControlKind::ComboBox) return false;
    peer->Attached = &window;
    window.Attach(peer);
    return true;
}

bool Dialog::IsChecked(int id) const {
    if (!IsAttached()) return false;
    ControlPeer* peer = CurrentBackend().FindControl(const_cast<Dialog&>(*this), id);
    return peer && peer->Kind() == ControlKind::CheckBox && peer->IsChecked();
}

void Dialog::SetChecked(int id, bool checked) {
    if (!IsAttached()) return;
    ControlPeer* peer = CurrentBackend().FindControl(*this, id);
    if (peer && peer->Kind() == ControlKind::CheckBox) peer->SetChecked(checked);
}

int Dialog::MessageBox(const std::string& text) { return ui::MessageBox(text, this); }

bool Dialog::OnInitDialog() {
    DoDataExchange();
    return true;
}

// The notification code is ignored, so anything sent from id 1 or 2 runs OnOK or OnCancel.
bool Dialog::OnCommand(int id, int) {
    if (id == kIdOk) {
        OnOK();
        return true;
    }
    if (id == kIdCancel) {
        OnCancel();
        return true;
    }
    return false;
}

int MessageBox(const std::string& text, Dialog* owner) {
    return CurrentBackend().ShowMessageBox(text, kMessageCaption, owner);
}

namespace detail {
bool InitDialog(Dialog& dialog) { return dialog.OnInitDialog(); }
void Command(Dialog& dialog, int id, int code) { dialog.OnCommand(id, code); }
} // namespace detail

} // namespace ui
