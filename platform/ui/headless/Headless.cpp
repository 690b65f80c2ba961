/*
 * Runs dialogs with no display: queued steps stand in for the user and drawing goes into an
 * in-memory image. Begin builds a Session of Control peers from the template and puts it on
 * sessions_, whose last entry receives the input. RunModal or Pump then alternates RunStep with
 * PaintPending, and End takes the session off again. Input functions become detail:: calls, whose
 * handlers may mark controls dirty, end the dialog or open a nested one that takes its steps from
 * the same queue. The image and paint records belong to the backend, so they outlive the session.
 */
#include "platform/ui/headless/Headless.h"

#include "platform/ui/ControlEdge.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/headless/Raster.h"

#include <algorithm>

namespace ui {

namespace {
// Colours of the controls' own drawing.
constexpr Color kFace = 0xC0C0C0, kShadow = 0x808080, kWhite = 0xFFFFFF, kBlack = 0x000000;

// Draws a one-pixel border just inside r. Rectangles exclude their right and bottom edges, so for
// {0, 0, 10, 5} the lower strip is row 4 and the right strip is column 9.
void Frame(DrawContext& dc, const Rect& r, Color c) {
    dc.FillSolidRect({r.left, r.top, r.right, r.top + 1}, c);
    dc.FillSolidRect({r.left, r.bottom - 1, r.right, r.bottom}, c);
    dc.FillSolidRect({r.left, r.top, r.left + 1, r.bottom}, c);
    dc.FillSolidRect({r.right - 1, r.top, r.right, r.bottom}, c);
}
} // namespace

// One peer, either for a control or, with IsDialog set, for the dialog itself. Owner and In are
// plain back pointers and must be set before any call that paints or invalidates.
struct HeadlessBackend::Control : ControlPeer {
    HeadlessBackend* Owner = nullptr;
    Session* In = nullptr;
    ControlTemplate Tmpl;
    // The outer rectangle, edge included; Client() is the part the control draws in.
    Rect Where; // pixels in the dialog's client area
    bool IsDialog = false;
    std::vector<std::string> Items;
    int Sel = -1;
    bool Check = false;
    // Set by a state change and cleared by PaintControl; PaintPending looks at it after each step.
    bool Dirty = false;

    int Id() const override { return IsDialog ? 0 : Tmpl.Id; }
    ControlKind Kind() const override { return Tmpl.Kind; }
    // Inside the edge its style asks for, if any.
    Rect Client() const { return InsideEdge(Tmpl, Where); }
    // The same area as Client() but with its origin at (0, 0), because a control draws in its own
    // coordinates.
    Rect ClientRect() const override { return {0, 0, Client().Width(), Client().Height()}; }
    void Invalidate(bool erase) override;
    void Default(DrawContext* dc) override;
    int GetCurSel() const override { return Tmpl.Kind == ControlKind::ComboBox ? Sel : -1; }
    int SetCurSel(int index) override {
        if (Tmpl.Kind != ControlKind::ComboBox) return -1;
        // A bad index clears the selection and still asks for a repaint, so SetCurSel(-1) is the
        // way to deselect.
        if (index < 0 || index >= int(Items.size())) {
            Sel = -1;
            Dirty = true;
            return -1;
        }
        Sel = index;
        Dirty = true;
        return index;
    }
    int GetCount() const override { return int(Items.size()); }
    std::string GetText(int index) const override {
        return index >= 0 && index < int(Items.size()) ? Items[std::size_t(index)] : std::string();
    }
    bool IsChecked() const override { return Check; }
    void SetChecked(bool on) override {
        Check = on;
        Dirty = true;
    }
    void DrawOwn(DrawContext& dc);
};

// The state of one open dialog. Its controls and Self point back to it, and sessions_ holds its
// address, so it must stay at one address from Begin to End.
struct HeadlessBackend::Session {
    Dialog* Program = nullptr;
    DialogTemplate Tmpl;
    // The dialog's own peer, kept apart from Controls so that lookups by id and paint loops skip
    // it.
    Control Self;
    std::vector<std::unique_ptr<Control>> Controls;
    // Stops the modal loop and pending paints; Result is meaningful once this is set.
    bool Ended = false;
    bool AllDirty = false;
    int Result = 0;
    NativeWindow Parent = 0; // a modeless dialog's parent
    Point Size;              // set by Resize; (0, 0): the template's
};

// The erase argument makes no difference here. Invalidating the dialog asks for the background and
// all its controls to be redrawn, while a control marks just itself.
void HeadlessBackend::Control::Invalidate(bool) {
    if (IsDialog)
        In->AllDirty = true;
    else
        Dirty = true;
}

// Counts every default call on a control, but draws and records "Default" only when there is a
// context to paint on. A null dc is therefore a default for some event other than painting.
void HeadlessBackend::Control::Default(DrawContext* dc) {
    if (!IsDialog) Owner->defaults_[Tmpl.Id]++;
    if (!dc) return;
    if (!IsDialog) Owner->calls_[Tmpl.Id].push_back("Default");
    if (auto* raster = dynamic_cast<RasterContext*>(dc)) {
        // Recording is off while the control draws itself, so its record shows the single entry
        // "Default" and not the fills and texts beneath it.
        raster->SetRecording(false);
        DrawOwn(*dc);
        raster->SetRecording(true);
    } else {
        DrawOwn(*dc);
    }
}

// The controls' own look: enough to recognise the layout in a snapshot.
void HeadlessBackend::Control::DrawOwn(DrawContext& dc) {
    Rect r = ClientRect();
    Font font(In->Tmpl.FontFace, In->Tmpl.FontPoints);
    // The context keeps a pointer to this local font, so the old font has to be selected again
    // before the function returns.
    const Font* oldFont = dc.SelectFont(&font);
    dc.SetTextColor(kBlack);
    dc.SetBkColor(kFace);
    switch (Tmpl.Kind) {
    case ControlKind::PushButton:
        dc.FillSolidRect(r, kFace);
        Frame(dc, r, (Tmpl.Style & 0xF) == 1 ? kBlack : kShadow);
        // Centres the text vertically through the rectangle's top: a button 21 pixels high with a
        // 9-pixel font starts its text at row 6.
        dc.DrawText(Tmpl.Text, {r.left, (r.Height() - font.PixelHeight()) / 2, r.right, r.bottom},
                    kTextCenter | kTextSingleLine | kTextClip);
        break;
    case ControlKind::ComboBox: {
        Rect box{0, 0, r.right, UnitsToPixelsY(12)}; // the closed list's height
        dc.FillSolidRect(box, kWhite);
        Frame(dc, box, kShadow);
        dc.SetBkColor(kWhite);
        // With nothing selected Sel is -1 and GetText returns an empty string, which leaves the
        // box blank.
        dc.DrawText(GetText(Sel), {3, 3, box.right - 3, box.bottom}, kTextSingleLine | kTextClip);
        break;
    }
    case ControlKind::GroupBox: {
        int mid = font.PixelHeight() / 2;
        // The top line runs through the middle of the caption's height. The caption must come
        // after it, since its background fill is what breaks the line behind the text.
        Frame(dc, {0, mid, r.right, r.bottom}, kShadow);
        dc.DrawText(Tmpl.Text, {8, 0, r.right, r.bottom}, kTextSingleLine | kTextClip);
        break;
    }
    case ControlKind::StaticRect:
        if ((Tmpl.Style & 0x1F) == 0x04) // black rectangle
            dc.FillSolidRect(r, kBlack);
        else if ((Tmpl.Style & 0x1F) == 0x09) // white frame
            Frame(dc, r, kWhite);
        break;
    case ControlKind::StaticText: dc.DrawText(Tmpl.Text, r, kTextClip); break;
    case ControlKind::CheckBox: {
        // The box is 11 pixels square and centred vertically. In a control 13 pixels high top is
        // 1, so the box covers rows 1 to 11 and the mark is a 5 x 5 square starting at (3, 4).
        int s = 11, top = (r.Height() - s) / 2;
        dc.FillSolidRect({0, top, s, top + s}, kWhite);
        Frame(dc, {0, top, s, top + s}, kShadow);
        if (Check) dc.FillSolidRect({3, top + 3, s - 3, top + s - 3}, kBlack);
        dc.DrawText(Tmpl.Text, {s + 4, 0, r.right, r.bottom}, kTextSingleLine | kTextClip);
        break;
    }
    }
    dc.SelectFont(oldFont);
}

HeadlessBackend::HeadlessBackend() = default;
// Defined here, where Session is a complete type, because destroying modeless_ deletes Session
// objects that the header only declares.
HeadlessBackend::~HeadlessBackend() = default;

// Clears the script, the records and the counters but leaves sessions_ and modeless_ as they are,
// so dialogs should be closed first.
void HeadlessBackend::Reset() {
    steps_.clear();
    nextStep_ = 0;
    messages_.clear();
    boxOpen_.clear();
    openBox_.clear();
    lastCaption_.clear();
    calls_.clear();
    paints_.clear();
    defaults_.clear();
    lastRects_.clear();
    screen_ = Image();
    lastResult_ = 0;
    runs_ = 0;
    pumps_ = 0;
}

void HeadlessBackend::Then(Step step) { steps_.push_back(std::move(step)); }

bool HeadlessBackend::RunStep() {
    if (nextStep_ >= steps_.size()) return false;
    // nextStep_ moves on before the step runs. A step may open a dialog or message box whose own
    // loop calls RunStep, and that loop must get the following step, not this one again.
    Step step = steps_[nextStep_++]; // a copy: the step may queue more
    step(*this);
    return true;
}

HeadlessBackend::Session* HeadlessBackend::Top() const { return sessions_.empty() ? nullptr : sessions_.back(); }

// Searches the innermost dialog only. If ids repeat, the first control in template order is found.
HeadlessBackend::Control* HeadlessBackend::Find(int id) const {
    Session* s = Top();
    if (!s) return nullptr;
    for (auto& c : s->Controls)
        if (c->Tmpl.Id == id) return c.get();
    return nullptr;
}

// A session for dialog, with its controls, attached and initialised, its
// paint records and screen started afresh.
void HeadlessBackend::Begin(Session& s, Dialog& dialog, const DialogTemplate& tmpl, const DialogInit& init) {
    s.Program = &dialog;
    s.Tmpl = tmpl;
    // The back pointers must be in place before Attach and InitDialog, which can lead to calls on
    // these peers.
    s.Self.Owner = this;
    s.Self.In = &s;
    s.Self.IsDialog = true;
    s.Self.Where = {0, 0, UnitsToPixelsX(tmpl.Width), UnitsToPixelsY(tmpl.Height)};
    for (const ControlTemplate& ct : tmpl.Controls) {
        auto c = std::make_unique<Control>();
        c->Owner = this;
        c->In = &s;
        c->Tmpl = ct;
        c->Where = UnitsToPixels(ct.X, ct.Y, ct.Width, ct.Height);
        // Only combo boxes take initial strings; without an entry for the id the list starts
        // empty.
        if (ct.Kind == ControlKind::ComboBox)
            if (const auto* strings = init.Strings(ct.Id)) c->Items = *strings;
        s.Controls.push_back(std::move(c));
    }
    calls_.clear();
    paints_.clear();
    defaults_.clear();
    lastRects_.clear();
    screen_ = Image(s.Self.Where.Width(), s.Self.Where.Height(), kFace);
    // Kept apart from the session so that ControlRect and ControlImage still work after the dialog
    // has closed.
    for (auto& c : s.Controls) lastRects_[c->Tmpl.Id] = c->Client();

    // On the stack before InitDialog runs, so that FindControl and EndModal already work from the
    // dialog's initialisation.
    sessions_.push_back(&s);
    s.Self.Attached = &dialog;
    dialog.Attach(&s.Self);
    detail::InitDialog(dialog);
}

// The layer lets go of the session's controls and the session closes.
void HeadlessBackend::End(Session& s) {
    // Detaching comes first, while the peers still exist; the caller destroys the session
    // afterwards.
    for (auto& c : s.Controls) detail::Detach(*c);
    detail::Detach(s.Self);
    // Searches for the session instead of popping the last one, because a modeless dialog may
    // close while a later one is still open.
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
        if (*it == &s) {
            sessions_.erase(it);
            break;
        }
    lastCaption_ = s.Tmpl.Caption;
    lastResult_ = s.Result;
    ++runs_;
}

int HeadlessBackend::RunModal(Dialog& dialog, const DialogTemplate& tmpl, const DialogInit& init) {
    Session s;
    Begin(s, dialog, tmpl, init);
    // Initialisation may already have ended the dialog; it is then never painted and takes no
    // step.
    if (!s.Ended) {
        PaintAll(); // shown
        while (!s.Ended) {
            if (!RunStep()) {
                s.Ended = true;
                s.Result = -1; // no more input
                break;
            }
            // Does nothing if the step ended the dialog, so the image stays as last painted while
            // it was open.
            PaintPending();
        }
    }
    End(s);
    return s.Result;
}

bool HeadlessBackend::Open(Dialog& dialog, const DialogTemplate& tmpl, const DialogInit& init, NativeWindow parent) {
    // On the heap, so the address stored in sessions_ and in the controls stays good when
    // ownership moves to modeless_.
    auto s = std::make_unique<Session>();
    s->Parent = parent;
    Begin(*s, dialog, tmpl, init);
    PaintAll(); // shown
    modeless_.push_back(std::move(s));
    return true;
}

// Empties the queue, including steps queued by other steps, with a paint after each one.
void HeadlessBackend::Pump() {
    ++pumps_;
    while (RunStep()) PaintPending();
    // Needed even with no steps queued, since input functions called directly between pumps may
    // have left controls dirty.
    PaintPending();
}

void HeadlessBackend::Close(Dialog& dialog) {
    for (auto it = modeless_.begin(); it != modeless_.end(); ++it)
        if ((*it)->Program == &dialog) {
            // End must run before the erase, which destroys the session.
            End(**it);
            modeless_.erase(it);
            return;
        }
}

NativeWindow HeadlessBackend::Handle(Dialog& dialog) {
    for (auto& s : modeless_)
        if (s->Program == &dialog) return kHeadlessWindow;
    return 0;
}

bool HeadlessBackend::Resize(Dialog& dialog, int w, int h) {
    for (auto& s : modeless_)
        if (s->Program == &dialog) {
            // A window never gets smaller than its template: with a 200 x 100 template, a request
            // for 150 x 120 gives 200 x 120. Only the reported size changes; the controls and the
            // image stay as they are.
            s->Size = {std::max(w, s->Self.Where.Width()), std::max(h, s->Self.Where.Height())};
            return true;
        }
    return false;
}

NativeWindow HeadlessBackend::Parent() const { return !modeless_.empty() ? modeless_.back()->Parent : 0; }

Point HeadlessBackend::WindowSize() const {
    Session* s = Top();
    if (!s) return {};
    if (s->Size.x) return s->Size;
    return {s->Self.Where.Width(), s->Self.Where.Height()};
}

void HeadlessBackend::EndModal(Dialog& dialog, int result) {
    for (Session* s : sessions_)
        if (s->Program == &dialog && !s->Ended) {
            s->Ended = true;
            s->Result = result;
        }
}

// Looks through all open dialogs and not just the innermost, as a program may ask for a control of
// a dialog that has another one above it.
ControlPeer* HeadlessBackend::FindControl(Dialog& dialog, int id) {
    for (Session* s : sessions_)
        if (s->Program == &dialog)
            for (auto& c : s->Controls)
                if (c->Tmpl.Id == id) return c.get();
    return nullptr;
}

// For a modeless owner it returns at once and takes no steps. Otherwise it runs its own loop
// inside the caller until a step dismisses the box or the queue is empty. The answer is OK either
// way.
int HeadlessBackend::ShowMessageBox(const std::string& text, const std::string& caption, Dialog* owner) {
    messages_.push_back(text);
    lastCaption_ = caption;
    for (auto& s : modeless_)
        if (s->Program == owner) return kIdOk; // shown beside the dialog; nothing waits for it
    boxOpen_.push_back(true);
    // A step may open a second box from within this loop. The outer text is kept here and put back
    // afterwards, just as popping boxOpen_ uncovers the outer box's flag.
    std::string outer = openBox_;
    openBox_ = text;
    while (boxOpen_.back()) {
        if (!RunStep()) break; // no more input: answered with OK
        PaintPending();
    }
    boxOpen_.pop_back();
    openBox_ = outer;
    return kIdOk;
}

bool HeadlessBackend::Snapshot(Dialog& dialog, Image& out) {
    for (Session* s : sessions_)
        if (s->Program == &dialog) {
            out = screen_;
            return true;
        }
    return false;
}

bool HeadlessBackend::DismissMessageBox() {
    if (boxOpen_.empty() || !boxOpen_.back()) return false;
    // Only lowers the flag; the loop in ShowMessageBox sees it after the current step and removes
    // the entry itself.
    boxOpen_.back() = false;
    return true;
}

std::string HeadlessBackend::OpenMessageBox() const { return boxOpen_.empty() ? std::string() : openBox_; }

void HeadlessBackend::PaintControl(Control& c) {
    // Cleared before painting, so an Invalidate made while the control paints is kept for the next
    // PaintPending.
    c.Dirty = false;
    int id = c.Tmpl.Id;
    paints_[id]++;
    if (EdgeWidth(c.Tmpl)) {
        // The edge is drawn in dialog coordinates with a null record list, so it shows in the
        // image but not in Calls.
        RasterContext edge(screen_, {0, 0}, c.Where, nullptr);
        DrawEdge(edge, c.Tmpl, c.Where);
    }
    const Rect client = c.Client();
    // The origin makes the control's (0, 0) its client corner, and the clip keeps its drawing off
    // the edge and its neighbours. The map never moves its entries, so the record's address
    // survives insertions for other ids.
    RasterContext dc(screen_, {client.left, client.top}, client, &calls_[id]);
    detail::Paint(c, dc);
}

void HeadlessBackend::PaintAll() {
    Session* s = Top();
    if (!s) return;
    s->AllDirty = false;
    for (int y = 0; y < screen_.Height; ++y)
        for (int x = 0; x < screen_.Width; ++x) screen_.SetPixel(x, y, kFace);
    // Painted in template order, so a later control covers an earlier one where they overlap.
    for (auto& c : s->Controls) PaintControl(*c);
}

void HeadlessBackend::PaintPending() {
    Session* s = Top();
    if (!s || s->Ended) return;
    if (s->AllDirty) {
        PaintAll();
        return;
    }
    for (auto& c : s->Controls)
        if (c->Dirty) PaintControl(*c);
}

namespace {
// True while the innermost box waits for its answer, which blocks input to dialogs. Once a step
// has dismissed the box, further input in that same step gets through.
bool Modal(const std::vector<bool>& boxes) { return !boxes.empty() && boxes.back(); }
} // namespace

// A mouse event at p on control id goes to the control holding the capture
// (in the same dialog), with p moved into that control's client coordinates.
template <typename Deliver>
bool HeadlessBackend::Route(int id, Point p, Deliver deliver) {
    Control* c = Find(id);
    if (!c || Modal(boxOpen_)) return false;
    Control* target = c;
    // The capture counts only if its window belongs to the same dialog. A window with no peer, or
    // with a peer of another type, fails the cast and the event stays with control id.
    if (Window* w = Window::GetCapture())
        if (auto* peer = dynamic_cast<Control*>(w->Peer()); peer && peer->In == c->In) target = peer;
    // Goes through dialog coordinates: with c's client area at (10, 20) and the target's at (50,
    // 5), point (3, 4) becomes (-37, 19). Negative results are normal during a drag.
    deliver(*target,
            Point{p.x + c->Client().left - target->Client().left, p.y + c->Client().top - target->Client().top});
    return true;
}

bool HeadlessBackend::MouseDown(int id, Point p) {
    return Route(id, p, [](Control& t, Point q) { detail::LButtonDown(t, kLeftButtonDown, q); });
}

bool HeadlessBackend::MouseMove(int id, Point p, unsigned flags) {
    return Route(id, p, [flags](Control& t, Point q) { detail::MouseMove(t, flags, q); });
}

bool HeadlessBackend::MouseUp(int id, Point p) {
    return Route(id, p, [](Control& t, Point q) { detail::LButtonUp(t, 0, q); });
}

bool HeadlessBackend::SelectCombo(int id, int index) {
    Control* c = Find(id);
    if (!c || c->Tmpl.Kind != ControlKind::ComboBox || Modal(boxOpen_)) return false;
    if (index < 0 || index >= int(c->Items.size())) return false;
    Session* s = c->In;
    // The selection is set before the notifications so that their handlers read the new entry.
    c->SetCurSel(index);
    detail::Command(*s->Program, id, kComboSelectionChange);
    // The first notification may have ended the dialog, which then gets no second one.
    if (!s->Ended) detail::Command(*s->Program, id, kComboSelectionOk);
    return true;
}

bool HeadlessBackend::Click(int id) {
    Control* c = Find(id);
    if (!c || Modal(boxOpen_)) return false;
    // A check box toggles before the command is sent, so the handler sees the new state; kinds
    // other than check box and push button refuse the click.
    if (c->Tmpl.Kind == ControlKind::CheckBox)
        c->SetChecked(!c->Check);
    else if (c->Tmpl.Kind != ControlKind::PushButton)
        return false;
    detail::Command(*c->In->Program, id, kButtonClicked);
    return true;
}

bool HeadlessBackend::Key(HeadlessKey key) {
    Session* s = Top();
    if (!s || Modal(boxOpen_)) return false;
    detail::Command(*s->Program, key == HeadlessKey::Enter ? kIdOk : kIdCancel, kButtonClicked);
    return true;
}

bool HeadlessBackend::CloseBox() {
    Session* s = Top();
    if (!s || Modal(boxOpen_)) return false;
    detail::Command(*s->Program, kIdCancel, kButtonClicked);
    return true;
}

bool HeadlessBackend::DialogOpen() const { return Top() != nullptr; }

std::string HeadlessBackend::Caption() const { return Top() ? Top()->Tmpl.Caption : lastCaption_; }

int HeadlessBackend::ComboSelection(int id) const {
    Control* c = Find(id);
    return c ? c->GetCurSel() : -1;
}

std::vector<std::string> HeadlessBackend::ComboItems(int id) const {
    Control* c = Find(id);
    return c ? c->Items : std::vector<std::string>();
}

bool HeadlessBackend::Checked(int id) const {
    Control* c = Find(id);
    return c && c->Check;
}

Rect HeadlessBackend::ControlRect(int id) const {
    auto it = lastRects_.find(id);
    return it == lastRects_.end() ? Rect{} : it->second;
}

Window* HeadlessBackend::Attached(int id) const {
    Control* c = Find(id);
    return c ? c->Attached : nullptr;
}

// Uses find and not [], so asking about an id that never painted adds no empty record; the two
// counters below do likewise.
std::vector<std::string> HeadlessBackend::Calls(int id) const {
    auto it = calls_.find(id);
    return it == calls_.end() ? std::vector<std::string>() : it->second;
}

int HeadlessBackend::PaintCount(int id) const {
    auto it = paints_.find(id);
    return it == paints_.end() ? 0 : it->second;
}

int HeadlessBackend::DefaultCount(int id) const {
    auto it = defaults_.find(id);
    return it == defaults_.end() ? 0 : it->second;
}

void HeadlessBackend::ClearCalls() {
    calls_.clear();
    paints_.clear();
    defaults_.clear();
}

Image HeadlessBackend::ControlImage(int id) const { return screen_.Crop(ControlRect(id)); }

// One backend serves the whole process, so the pointer given to SetBackend stays valid between
// tests. Each call resets it, which also drops steps left over from an earlier test.
HeadlessBackend& UseHeadlessBackend() {
    static HeadlessBackend backend;
    backend.Reset();
    SetBackend(&backend);
    return backend;
}

} // namespace ui
