// The FLTK backend: real windows on an X display. Linked into lumo.so (target
// lumo_ui_fltk), where it makes itself the default backend.
// Everything runs on the thread that calls DoModal, or that creates modeless
// dialogs and pumps their events.
#include "platform/ui/Backend.h"
#include "platform/ui/ControlEdge.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/FltkDropList.h"
#include "platform/ui/PixelRules.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Device.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Widget.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <dlfcn.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>
#include <algorithm>
#include <vector>

namespace ui {

namespace {

constexpr Color kFace = 0xC0C0C0;     // the button face colour GetSysColor reports
constexpr int kComboClosedUnits = 12; // a drop-down list's closed height, in dialog units
constexpr int kComboMinTextPx = 7;    // the smallest text a closed list shrinks to
constexpr int kChoiceArrowMax = 20;   // FLTK's widest arrow box in a choice
constexpr int kChoiceTextInset = 3;   // FLTK's inset of a menu item's label
constexpr int kOffScreen = -20000;    // where an embedded window is made, before it moves in

void SetColour(Color c) { fl_color(uchar(RedOf(c)), uchar(GreenOf(c)), uchar(BlueOf(c))); }

// "MS Sans Serif", "Small Fonts" and any other face: FLTK's sans face.
Fl_Font FaceOf(const Font&) { return FL_HELVETICA; }

// A lost X connection. Xlib's own answer is to end the process (its default
// handlers print and call exit); a plug-in must not take its host down with
// it. The handlers below make a loss on our connection jump out of the modal
// loop running on it (g_lostJump), back into RunModal, which returns as if the
// dialog had been closed; the edits are in the patch already. From then on
// FLTK and the connection are left alone: no X call could succeed, and any
// would report the loss again.
Display* g_display = nullptr; // the connection FLTK draws on, once opened
bool g_displayLost = false;
std::jmp_buf* g_lostJump = nullptr;        // set while a modal loop may talk to X
XIOErrorHandler g_hostIoHandler = nullptr; // the process's handler before ours

// Xlib's I/O error handler is one for the process: ours passes every other
// connection's loss on to the handler that was there before.
int OnIoError(Display* d) {
    if (d != g_display) return g_hostIoHandler ? g_hostIoHandler(d) : 0;
    return 0; // on to OnDisplayLost, our connection's exit handler
}

// Called by Xlib after OnIoError, in place of exit; once per connection.
void OnDisplayLost(Display*, void*) {
    g_displayLost = true;
    // The host hears of it from its own connection, or at its next Edit.
    if (g_lostJump) std::longjmp(*g_lostJump, 1);
    // Outside a modal loop Xlib goes on with the connection marked broken.
}

// An X protocol error on our connection: a request that names a window some
// other client destroyed (a window manager's close, a parent's owner gone).
// Xlib's default handler would end the process; the error is only noted, as
// the window's destruction is the dialog closing (FLTK turns it into the
// window's close). Errors on other connections go to the handler that was
// there before ours.
XErrorHandler g_hostErrorHandler = nullptr;

int OnXError(Display* d, XErrorEvent* e) {
    if (d != g_display) return g_hostErrorHandler ? g_hostErrorHandler(d, e) : 0;
    return 0;
}

// Our error handler for as long as we talk to X (a dialog's run, closing the
// display), the host's again afterwards: Xlib has one for the process. The
// replies to what we sent are read before the host's comes back.
class OwnErrorHandler {
public:
    OwnErrorHandler() : previous_(XSetErrorHandler(OnXError)) {
        if (previous_ != OnXError) g_hostErrorHandler = previous_;
    }
    ~OwnErrorHandler() {
        if (g_display && !g_displayLost) XSync(g_display, False);
        XSetErrorHandler(previous_);
    }
    OwnErrorHandler(const OwnErrorHandler&) = delete;
    OwnErrorHandler& operator=(const OwnErrorHandler&) = delete;

private:
    XErrorHandler previous_;
};

// Once the editor has talked to X, this library stays loaded for the life of
// the process (a host's dlclose leaves it, a later dlopen finds it): FLTK,
// Xlib, Xft and fontconfig keep state for a connection (fonts, caches, the
// visual, buffers) that none of them can give back, and loading a fresh copy
// for every Edit would pile all of it up again each time. Without the
// editor, unloading gives everything back.
void StayLoaded() {
    Dl_info self;
    if (dladdr(reinterpret_cast<void*>(&StayLoaded), &self) && self.dli_fname)
        dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE); // a handle never closed
}

// Opens the X display once; false (and no FLTK call that could exit the
// process) when there is none, or when it was lost.
bool EnsureDisplay() {
    if (g_displayLost) return false;
    if (fl_display) return true;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    StayLoaded();
    XIOErrorHandler host = XSetIOErrorHandler(nullptr); // Xlib's default when none was set
    fl_open_display(d);
    g_display = d;
    g_hostIoHandler = host;
    XSetIOErrorHandler(OnIoError);
    XSetIOErrorExitHandler(d, OnDisplayLost, nullptr);
    Fl::visual(FL_RGB);
    Fl::background(uchar(RedOf(kFace)), uchar(GreenOf(kFace)), uchar(BlueOf(kFace)));
    return true;
}

// The one line a dialog that cannot open because the display was lost says.
int ReportDisplayGone() {
    std::fprintf(stderr, "lumo: the X display is gone; the editor cannot open\n");
    return -1;
}

// A drawing context over the current FLTK drawing surface, for a control at
// (ox, oy) in its window. Ellipses use the shared rows so that the headless
// backend lights the same pixels.
class FltkDrawContext : public DrawContext {
public:
    FltkDrawContext(int ox, int oy) : ox_(ox), oy_(oy), font_(&StockFont()), pen_(&StockPen()) {}

    void FillSolidRect(const Rect& r, Color c) override {
        if (r.right <= r.left || r.bottom <= r.top) return;
        SetColour(c);
        fl_rectf(ox_ + r.left, oy_ + r.top, r.Width(), r.Height());
    }
    Color SetTextColor(Color c) override {
        Color old = text_;
        text_ = c;
        return old;
    }
    Color SetBkColor(Color c) override {
        Color old = bk_;
        bk_ = c;
        return old;
    }
    const Font* SelectFont(const Font* f) override {
        const Font* old = font_;
        font_ = f ? f : &StockFont();
        return old;
    }
    const Pen* SelectPen(const Pen* p) override {
        const Pen* old = pen_;
        pen_ = p ? p : &StockPen();
        return old;
    }
    void DrawText(const std::string& text, const Rect& r, unsigned flags) override {
        std::string line = text;
        if (flags & kTextSingleLine)
            for (char& c : line)
                if (c == '\n' || c == '\r') c = ' ';
        fl_font(FaceOf(*font_), font_->PixelHeight());
        int tw = int(fl_width(line.c_str()) + 0.5);
        int th = fl_height();
        int x = (flags & kTextCenter) ? r.left + (r.Width() - tw) / 2 : r.left;
        bool clip = flags & kTextClip;
        if (clip) fl_push_clip(ox_ + r.left, oy_ + r.top, r.Width(), r.Height());
        SetColour(bk_);
        fl_rectf(ox_ + x, oy_ + r.top, tw, th);
        SetColour(text_);
        fl_draw(line.c_str(), ox_ + x, oy_ + r.top + th - fl_descent());
        if (clip) fl_pop_clip();
    }
    void Ellipse(const Rect& b) override {
        for (const EllipseRow& row : EllipseRows(b)) {
            SetColour(pen_->Colour);
            fl_xyline(ox_ + row.Left, oy_ + row.Y, ox_ + row.Right);
            if (row.InnerLeft <= row.InnerRight) {
                SetColour(0xFFFFFF);
                fl_xyline(ox_ + row.InnerLeft, oy_ + row.Y, ox_ + row.InnerRight);
            }
        }
    }
    void MoveTo(Point p) override { pos_ = p; }
    void LineTo(Point p) override {
        SetColour(pen_->Colour);
        // Width 0 is X's thin line: the Bresenham pixels, both ends lit.
        fl_line_style(FL_SOLID, pen_->Width <= 1 ? 0 : pen_->Width);
        fl_line(ox_ + pos_.x, oy_ + pos_.y, ox_ + p.x, oy_ + p.y);
        fl_line_style(0);
        pos_ = p;
    }

private:
    int ox_, oy_;
    Color text_ = 0x000000, bk_ = 0xFFFFFF;
    const Font* font_;
    const Pen* pen_;
    Point pos_;
};

struct Session;

// One template control and its FLTK widget.
struct Control : ControlPeer {
    Session* In = nullptr;
    ControlTemplate Tmpl;
    Rect Where;
    Fl_Widget* Widget = nullptr;
    bool IsDialog = false;

    int Id() const override { return IsDialog ? 0 : Tmpl.Id; }
    ControlKind Kind() const override { return Tmpl.Kind; }
    // Inside the edge its style asks for, if any.
    Rect ClientRect() const override {
        Rect in = InsideEdge(Tmpl, Where);
        return {0, 0, in.Width(), in.Height()};
    }
    int Edge() const { return EdgeWidth(Tmpl); }
    void Invalidate(bool) override {
        if (Widget) Widget->redraw();
    }
    void Default(DrawContext* dc) override;
    Fl_Choice* Choice() const { return Tmpl.Kind == ControlKind::ComboBox ? static_cast<Fl_Choice*>(Widget) : nullptr; }
    int GetCurSel() const override {
        Fl_Choice* c = Choice();
        return c && c->mvalue() ? c->value() : -1;
    }
    int SetCurSel(int index) override {
        Fl_Choice* c = Choice();
        if (!c) return -1;
        if (index < 0 || index >= c->size() - 1) {
            c->value(static_cast<const Fl_Menu_Item*>(nullptr));
            c->redraw();
            return -1;
        }
        c->value(index);
        c->redraw();
        return index;
    }
    int GetCount() const override {
        Fl_Choice* c = Choice();
        return c ? c->size() - 1 : 0; // size() counts the terminator
    }
    std::string GetText(int index) const override {
        Fl_Choice* c = Choice();
        if (!c || index < 0 || index >= GetCount()) return {};
        return Items[std::size_t(index)];
    }
    bool IsChecked() const override {
        return Tmpl.Kind == ControlKind::CheckBox && static_cast<Fl_Check_Button*>(Widget)->value();
    }
    void SetChecked(bool on) override {
        if (Tmpl.Kind == ControlKind::CheckBox) static_cast<Fl_Check_Button*>(Widget)->value(on ? 1 : 0);
    }
    std::vector<std::string> Items;
};

struct Session {
    Dialog* Program = nullptr;
    Fl_Double_Window* Window = nullptr;
    Control Self;
    std::vector<std::unique_ptr<Control>> Controls;
    bool Ended = false;
    int Result = 0;
    bool Detached = false; // the layer's windows let go of the controls
    bool Modeless = false;
    Fl_Window* Message = nullptr; // a modeless dialog's message box, while it exists
};

void Command(Session* s, int id, int code) {
    if (!s->Ended) detail::Command(*s->Program, id, code);
}

// The widget of a static control: forwards paint and mouse to the program
// window that took it over, or draws the static's own look.
class StaticWidget : public Fl_Widget {
public:
    StaticWidget(Control& c) : Fl_Widget(c.Where.left, c.Where.top, c.Where.Width(), c.Where.Height()), c_(c) {}

    void draw() override {
        const int e = c_.Edge();
        if (e) {
            fl_push_clip(x(), y(), w(), h());
            FltkDrawContext edge(x(), y());
            DrawEdge(edge, c_.Tmpl, {0, 0, w(), h()});
            fl_pop_clip();
        }
        fl_push_clip(x() + e, y() + e, w() - 2 * e, h() - 2 * e);
        FltkDrawContext dc(x() + e, y() + e);
        detail::Paint(c_, dc);
        fl_pop_clip();
    }

    int handle(int event) override {
        if (!c_.Attached) return Fl_Widget::handle(event);
        switch (event) {
        case FL_ENTER:
        case FL_LEAVE: return 1; // so that FL_MOVE arrives
        case FL_PUSH:
            if (Fl::event_button() != FL_LEFT_MOUSE) return 0;
            last_ = Here();
            Route(event, kLeftButtonDown, last_);
            return 1;
        case FL_DRAG:
            last_ = Here();
            Route(event, kLeftButtonDown, last_);
            return 1;
        case FL_RELEASE: {
            if (Fl::event_button() != FL_LEFT_MOUSE) return 0;
            // X may fold the last motion into the release: deliver it first.
            Point p = Here();
            if (p != last_) Route(FL_DRAG, kLeftButtonDown, p);
            last_ = p;
            Route(event, 0, p);
            return 1;
        }
        case FL_MOVE: Route(event, 0, Here()); return 1;
        default: return Fl_Widget::handle(event);
        }
    }

private:
    // The event's position in the client area.
    Point Here() const { return {Fl::event_x() - x() - c_.Edge(), Fl::event_y() - y() - c_.Edge()}; }

    // To the capture holder when it is a control of this dialog, else here.
    void Route(int event, unsigned flags, Point p) {
        Control* target = &c_;
        if (Window* w = Window::GetCapture())
            if (auto* peer = dynamic_cast<Control*>(w->Peer()); peer && peer->In == c_.In && peer->Widget)
                target = peer;
        Point q{p.x + x() + c_.Edge() - target->Widget->x() - target->Edge(),
                p.y + y() + c_.Edge() - target->Widget->y() - target->Edge()};
        if (event == FL_PUSH)
            detail::LButtonDown(*target, flags, q);
        else if (event == FL_RELEASE)
            detail::LButtonUp(*target, flags, q);
        else
            detail::MouseMove(*target, flags, q);
    }

    Control& c_;
    Point last_;
};

void Control::Default(DrawContext* dc) {
    if (!dc || IsDialog || !Widget) return;
    int x = Widget->x(), y = Widget->y(), w = Widget->w(), h = Widget->h();
    if (Tmpl.Kind != ControlKind::StaticRect) return;
    switch (Tmpl.Style & 0x1F) {
    case 0x04: // black rectangle
        SetColour(0x000000);
        fl_rectf(x, y, w, h);
        break;
    case 0x09: // white frame
        SetColour(0xFFFFFF);
        fl_rect(x, y, w, h);
        break;
    default: break;
    }
}

// A group box: an engraved frame with its caption on the top edge.
class GroupWidget : public Fl_Widget {
public:
    GroupWidget(const Rect& r, const std::string& text, int fontPx)
        : Fl_Widget(r.left, r.top, r.Width(), r.Height()), text_(text), fontPx_(fontPx) {}
    void draw() override {
        int mid = fontPx_ / 2;
        draw_box(FL_ENGRAVED_FRAME, x(), y() + mid, w(), h() - mid, color());
        if (text_.empty()) return;
        fl_font(FL_HELVETICA, fontPx_);
        int tw = int(fl_width(text_.c_str()) + 0.5);
        fl_color(color());
        fl_rectf(x() + 6, y(), tw + 4, fl_height());
        fl_color(FL_BLACK);
        fl_draw(text_.c_str(), x() + 8, y() + fl_height() - fl_descent());
    }

private:
    std::string text_;
    int fontPx_;
};

// The dialog's window: Escape and the close box come in as the window
// callback; Enter reaches the default button.
class DialogWindow : public Fl_Double_Window {
public:
    DialogWindow(int w, int h, const char* caption) : Fl_Double_Window(0, 0, w, h) { copy_label(caption); }
};

// The width a closed Fl_Choice of this size shows its entry in: what the
// arrow box and the frame leave (FLTK 1.3's own layout of the closed list).
int ChoiceTextRoom(int w, int h) {
    const int dx = Fl::box_dx(FL_DOWN_BOX), dy = Fl::box_dy(FL_DOWN_BOX);
    const int arrow = std::min(kChoiceArrowMax, h - 2 * dy) + 2 * dx;
    return w - arrow - dx - kChoiceTextInset;
}

// FLTK's sans face runs wider than the template's, so a closed list takes the
// largest text size up to `px` at which its longest entry fits whole.
int ChoiceTextSize(const std::vector<std::string>& items, Fl_Font face, int w, int h, int px) {
    const int room = ChoiceTextRoom(w, h);
    for (; px > kComboMinTextPx; --px) {
        fl_font(face, px);
        bool fits = true;
        for (const std::string& item : items) fits = fits && fl_width(item.c_str()) <= room;
        if (fits) break;
    }
    return px;
}

std::string MenuText(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '/' || c == '\\' || c == '&' || c == '_' || c == '|') out += '\\';
        out += c;
    }
    return out;
}

// A message box beside a modeless dialog: its own small window with the text
// and OK, which nothing waits for; OK (or the close box) takes it away.
class MessageWindow : public Fl_Double_Window {
public:
    MessageWindow(const std::string& text, const std::string& caption)
        : Fl_Double_Window(kWidth, kHeight), text_(text) {
        copy_label(caption.c_str());
        begin();
        auto* box = new Fl_Box(FL_NO_BOX, 10, 10, kWidth - 20, kHeight - 50, nullptr);
        box->label(text_.c_str());
        box->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
        auto* ok = new Fl_Return_Button(kWidth / 2 - 30, kHeight - 35, 60, 25, "OK");
        ok->callback([](Fl_Widget* w, void*) { w->window()->hide(); });
        end();
        callback([](Fl_Widget* w, void*) { w->hide(); });
    }

private:
    static constexpr int kWidth = 240, kHeight = 100;
    std::string text_;
};

class FltkBackend : public Backend {
public:
    int RunModal(Dialog& dialog, const DialogTemplate& tmpl, const DialogInit& init) override {
        if (g_displayLost) return ReportDisplayGone();
        OwnErrorHandler own;
        if (!EnsureDisplay()) return -1;
        Session s;
        DialogWindow* win = Build(s, dialog, tmpl, init);
        win->set_modal();
        Attach(s, dialog);
        // Everything from here that talks to X may jump back to this point
        // when the display goes away. What it changes lives in s, in memory.
        std::jmp_buf lost;
        std::jmp_buf* outer = g_lostJump;
        if (setjmp(lost) == 0) {
            g_lostJump = &lost;
            if (!s.Ended) {
                win->show();
                // A bounded wait: a timer callback that ends the dialog does not
                // wake the event wait that follows it. A loss seen by a loop
                // nested in this one jumped out of that one only.
                while (!s.Ended && !g_displayLost && Fl::first_window()) Fl::wait(0.1);
                if (!s.Ended) s.Result = kIdCancel; // the window went away
            }
            if (!g_displayLost) TearDown(s);
        }
        g_lostJump = outer;
        if (g_displayLost) {
            // The window stays as it is (hiding or deleting it would talk to
            // X); the dialog counts as cancelled.
            if (!s.Ended) s.Result = kIdCancel;
            s.Ended = true;
            Detach(s);
        }
        return s.Result;
    }

    // Inside a parent the window has no frame and no manager: it is made as
    // an override-redirect window, so no window manager takes it, off the
    // screen, so it shows nowhere else, and moved into the parent at once.
    bool Open(Dialog& dialog, const DialogTemplate& tmpl, const DialogInit& init, NativeWindow parent) override {
        if (g_displayLost) {
            ReportDisplayGone();
            return false;
        }
        OwnErrorHandler own;
        if (!EnsureDisplay()) return false;
        auto owned = std::make_unique<Session>();
        Session& s = *owned;
        s.Modeless = true;
        DialogWindow* win = Build(s, dialog, tmpl, init);
        if (parent) {
            win->set_override();
            win->position(kOffScreen, kOffScreen);
        }
        modeless_.push_back(std::move(owned));
        Attach(s, dialog);
        bool ok = Guarded([&] {
            win->show();
            if (parent) {
                ::Window xid = fl_xid(win);
                XReparentWindow(fl_display, xid, ::Window(parent), 0, 0);
                XMapWindow(fl_display, xid);
                XSync(fl_display, False);
            }
            Fl::check();
        });
        if (!ok) Close(dialog);
        return ok;
    }

    void Pump() override {
        if (modeless_.empty() || g_displayLost) return;
        OwnErrorHandler own;
        Guarded([] { Fl::check(); });
        for (auto& s : modeless_)
            if (s->Message && !s->Message->shown()) {
                delete s->Message;
                s->Message = nullptr;
            }
    }

    void Close(Dialog& dialog) override {
        for (auto it = modeless_.begin(); it != modeless_.end(); ++it)
            if ((*it)->Program == &dialog) {
                Session& s = **it;
                OwnErrorHandler own;
                if (g_displayLost || !Guarded([&] { TearDown(s); }))
                    Detach(s); // the widgets stay: deleting them would talk to X
                modeless_.erase(it);
                return;
            }
    }

    NativeWindow Handle(Dialog& dialog) override {
        Session* s = ModelessOf(dialog);
        return s && s->Window->shown() ? NativeWindow(fl_xid(s->Window)) : 0;
    }

    bool Resize(Dialog& dialog, int w, int h) override {
        Session* s = ModelessOf(dialog);
        if (!s || g_displayLost) return false;
        const int tw = s->Self.Where.Width(), th = s->Self.Where.Height();
        w = std::max(w, tw);
        h = std::max(h, th);
        OwnErrorHandler own;
        return Guarded([&] {
            s->Window->size_range(tw, th, w, h);
            s->Window->size(w, h);
            Fl::check();
        });
    }

    void EndModal(Dialog& dialog, int result) override {
        for (Session* s : sessions_)
            if (s->Program == &dialog && !s->Ended) {
                s->Ended = true;
                s->Result = result;
            }
    }

    ControlPeer* FindControl(Dialog& dialog, int id) override {
        for (Session* s : sessions_)
            if (s->Program == &dialog)
                for (auto& c : s->Controls)
                    if (c->Tmpl.Id == id) return c.get();
        return nullptr;
    }

    int ShowMessageBox(const std::string& text, const std::string& caption, Dialog* owner) override {
        if (!EnsureDisplay()) return -1; // inside a dialog a loss jumps out of its loop
        if (Session* s = owner ? ModelessOf(*owner) : nullptr) {
            delete s->Message;
            s->Message = new MessageWindow(text, caption);
            s->Message->show();
            return kIdOk;
        }
        const char* savedClose = fl_close;
        fl_close = "OK"; // the one button
        fl_message_title(caption.c_str());
        fl_message("%s", text.c_str());
        fl_close = savedClose;
        return kIdOk;
    }

    bool Snapshot(Dialog& dialog, Image& out) override {
        for (Session* s : sessions_)
            if (s->Program == &dialog && s->Window->shown()) {
                Fl::flush();
                int w = s->Self.Where.Width(), h = s->Self.Where.Height();
                std::vector<uchar> rgb(std::size_t(w) * h * 3);
                s->Window->make_current();
                if (!fl_read_image(rgb.data(), 0, 0, w, h)) return false;
                out = Image(w, h);
                out.Rgb.assign(rgb.begin(), rgb.end());
                return true;
            }
        return false;
    }

private:
    // Runs f where a loss of the display jumps back to; false when it did.
    template <typename F>
    bool Guarded(F f) {
        std::jmp_buf lost;
        std::jmp_buf* outer = g_lostJump;
        bool ok = false;
        if (setjmp(lost) == 0) {
            g_lostJump = &lost;
            f();
            ok = !g_displayLost;
        }
        g_lostJump = outer;
        return ok;
    }

    Session* ModelessOf(Dialog& dialog) {
        for (auto& s : modeless_)
            if (s->Program == &dialog) return s.get();
        return nullptr;
    }

    // The dialog's window and its controls from the template, not yet shown.
    DialogWindow* Build(Session& s, Dialog& dialog, const DialogTemplate& tmpl, const DialogInit& init) {
        s.Program = &dialog;
        s.Self.In = &s;
        s.Self.IsDialog = true;
        int w = UnitsToPixelsX(tmpl.Width), h = UnitsToPixelsY(tmpl.Height);
        s.Self.Where = {0, 0, w, h};
        Font font(tmpl.FontFace, tmpl.FontPoints);
        int fontPx = font.PixelHeight();

        auto* win = new DialogWindow(w, h, tmpl.Caption.c_str());
        s.Window = win;
        s.Self.Widget = win;
        win->size_range(w, h, w, h); // not resizable
        win->callback([](Fl_Widget*, void* p) { Command(static_cast<Session*>(p), kIdCancel, kButtonClicked); }, &s);
        win->begin();
        for (const ControlTemplate& ct : tmpl.Controls) s.Controls.push_back(MakeControl(s, ct, init, font, fontPx));
        win->end();
        return win;
    }

    std::unique_ptr<Control> MakeControl(Session& s, const ControlTemplate& ct, const DialogInit& init,
                                         const Font& font, int fontPx) {
        auto c = std::make_unique<Control>();
        c->In = &s;
        c->Tmpl = ct;
        c->Where = UnitsToPixels(ct.X, ct.Y, ct.Width, ct.Height);
        Rect r = c->Where;
        Fl_Widget* widget = nullptr;
        switch (ct.Kind) {
        case ControlKind::PushButton:
            widget = (ct.Style & 0xF) == 1 ? new Fl_Return_Button(r.left, r.top, r.Width(), r.Height())
                                           : new Fl_Button(r.left, r.top, r.Width(), r.Height());
            widget->copy_label(ct.Text.c_str());
            break;
        case ControlKind::ComboBox: {
            auto* choice = new FltkDropList(r.left, r.top, r.Width(), UnitsToPixelsY(kComboClosedUnits), s.Modeless);
            if (const auto* strings = init.Strings(ct.Id))
                for (const std::string& item : *strings) {
                    choice->add(MenuText(item).c_str());
                    c->Items.push_back(item);
                }
            choice->value(static_cast<const Fl_Menu_Item*>(nullptr));
            choice->textfont(FaceOf(font));
            choice->textsize(ChoiceTextSize(c->Items, FaceOf(font), choice->w(), choice->h(), fontPx));
            // Choosing the shown entry again is a confirmed selection too.
            choice->when(FL_WHEN_RELEASE_ALWAYS);
            widget = choice;
            break;
        }
        case ControlKind::GroupBox: widget = new GroupWidget(r, ct.Text, fontPx); break;
        case ControlKind::StaticRect: widget = new StaticWidget(*c); break;
        case ControlKind::StaticText: {
            auto* box = new Fl_Box(FL_NO_BOX, r.left, r.top, r.Width(), r.Height(), nullptr);
            box->copy_label(ct.Text.c_str());
            // Not clipped: FLTK's sans face runs wider than the template's.
            box->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
            widget = box;
            break;
        }
        case ControlKind::CheckBox:
            widget = new Fl_Check_Button(r.left, r.top, r.Width(), r.Height());
            widget->copy_label(ct.Text.c_str());
            break;
        }
        widget->labelfont(FaceOf(font));
        widget->labelsize(fontPx);
        widget->user_data(c.get());
        if (ct.Kind == ControlKind::PushButton || ct.Kind == ControlKind::CheckBox)
            widget->callback(
                [](Fl_Widget*, void* p) {
                    auto* ctl = static_cast<Control*>(p);
                    Command(ctl->In, ctl->Tmpl.Id, kButtonClicked);
                },
                c.get());
        if (ct.Kind == ControlKind::ComboBox)
            widget->callback(
                [](Fl_Widget*, void* p) {
                    auto* ctl = static_cast<Control*>(p);
                    Command(ctl->In, ctl->Tmpl.Id, kComboSelectionChange);
                    Command(ctl->In, ctl->Tmpl.Id, kComboSelectionOk);
                },
                c.get());
        c->Widget = widget;
        return c;
    }

    // The session's controls reach the program's windows, and the dialog is
    // initialised.
    void Attach(Session& s, Dialog& dialog) {
        sessions_.push_back(&s);
        s.Self.Attached = &dialog;
        dialog.Attach(&s.Self);
        detail::InitDialog(dialog);
    }

    // The window and its widgets go; talks to X.
    void TearDown(Session& s) {
        Detach(s);
        delete s.Message;
        s.Message = nullptr;
        s.Window->hide();
        delete s.Window; // deletes the widgets
        s.Window = nullptr;
        Fl::flush();
    }

    // The layer lets go of the session's controls, once.
    void Detach(Session& s) {
        if (s.Detached) return;
        s.Detached = true;
        for (auto& c : s.Controls) detail::Detach(*c);
        detail::Detach(s.Self);
        sessions_.erase(std::find(sessions_.begin(), sessions_.end(), &s));
    }

    std::vector<Session*> sessions_;                 // open dialogs, modal and modeless
    std::vector<std::unique_ptr<Session>> modeless_; // the modeless ones, owned here
};

FltkBackend g_fltk;
const bool g_registered = RegisterDefaultBackend(&g_fltk);

// When lumo.so unloads (or the process ends): what FLTK keeps for the life of
// the library goes back, so that a host loading and unloading lumo.so in a
// loop does not grow. FLTK's static initialisers made its display device when
// the library loaded; the X display is open only once the editor has run.
// lumo.so links its own copy of FLTK, so no one else uses either.
struct FltkRelease {
    ~FltkRelease() {
        if (g_display) {
            // A connection lost stays as it is (it and FLTK's state may be
            // half way through a call); closing one that broke unnoticed ends
            // in our handlers, which return: Xlib then just frees it.
            if (!g_displayLost) {
                OwnErrorHandler own;
                fl_close_display();
                g_display = nullptr; // closed: nothing left to read
            }
            // Xlib must not call into this library once it is unmapped.
            XIOErrorHandler current = XSetIOErrorHandler(g_hostIoHandler);
            if (current != OnIoError) XSetIOErrorHandler(current);
        }
        Fl_Display_Device* device = Fl_Display_Device::display_device();
        delete device->driver();
        device->driver(nullptr);
        delete device;
    }
} g_release;

} // namespace
} // namespace ui
