#include "platform/ui/FltkDropList.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/fl_draw.H>

namespace ui {

namespace {
constexpr int kEntryPad = 4; // pixels above and below an entry's text
constexpr int kTextInset = 3;
} // namespace

// The open list: a frameless window no window manager takes, holding the
// pointer and the keyboard (FLTK's grab, which waits for nothing) until an
// entry is chosen or the list is left.
class DropListPopup : public Fl_Double_Window {
public:
    DropListPopup(FltkDropList& owner, int x, int y, int w, int entryHeight, int count)
        : Fl_Double_Window(x, y, w, entryHeight * count + 2), owner_(owner), entry_(entryHeight),
          hover_(owner.value()) {
        set_override();
        end();
    }

    void draw() override {
        fl_color(FL_WHITE);
        fl_rectf(0, 0, w(), h());
        fl_color(FL_BLACK);
        fl_rect(0, 0, w(), h());
        fl_font(owner_.textfont(), owner_.textsize());
        const Fl_Menu_Item* items = owner_.menu();
        for (int i = 0; i < owner_.size() - 1; ++i) {
            const int top = 1 + i * entry_;
            if (i == hover_) {
                fl_color(FL_SELECTION_COLOR);
                fl_rectf(1, top, w() - 2, entry_);
            }
            fl_color(i == hover_ ? FL_WHITE : FL_BLACK);
            fl_draw(items[i].label(), kTextInset + 1, top + entry_ - kEntryPad - fl_descent() + 1);
        }
    }

    int handle(int event) override {
        const int count = owner_.size() - 1;
        switch (event) {
        case FL_PUSH:
            if (!Inside()) {
                owner_.Close(-1); // a click elsewhere only closes the list
                return 1;
            }
            hover_ = EntryAt();
            redraw();
            return 1;
        case FL_RELEASE:
            if (Inside() && EntryAt() >= 0) owner_.Close(EntryAt());
            return 1;
        case FL_MOVE:
        case FL_DRAG:
            if (Inside() && EntryAt() != hover_) {
                hover_ = EntryAt();
                redraw();
            }
            return 1;
        case FL_KEYBOARD:
            switch (Fl::event_key()) {
            case FL_Escape: owner_.Close(-1); return 1;
            case FL_Enter:
            case FL_KP_Enter: owner_.Close(hover_); return 1;
            case FL_Up:
                hover_ = hover_ > 0 ? hover_ - 1 : 0;
                redraw();
                return 1;
            case FL_Down:
                hover_ = hover_ < count - 1 ? hover_ + 1 : count - 1;
                redraw();
                return 1;
            default: return 1;
            }
        default: return Fl_Double_Window::handle(event);
        }
    }

private:
    bool Inside() const {
        return Fl::event_x() >= 0 && Fl::event_x() < w() && Fl::event_y() >= 0 && Fl::event_y() < h();
    }
    int EntryAt() const {
        const int i = (Fl::event_y() - 1) / entry_;
        return i >= 0 && i < owner_.size() - 1 ? i : -1;
    }

    FltkDropList& owner_;
    int entry_;
    int hover_;
};

FltkDropList::FltkDropList(int x, int y, int w, int h, bool nonBlocking)
    : Fl_Choice(x, y, w, h), nonBlocking_(nonBlocking) {}

FltkDropList::~FltkDropList() {
    if (popup_) {
        if (Fl::grab() == popup_) Fl::grab(nullptr);
        delete popup_;
    }
}

int FltkDropList::handle(int event) {
    if (!nonBlocking_) return Fl_Choice::handle(event);
    // The two ways into FLTK's own list: a press, and the space key.
    const bool opens = (event == FL_PUSH && Fl::event_button() == FL_LEFT_MOUSE) ||
                       (event == FL_KEYBOARD && Fl::event_key() == ' ' && Fl::focus() == this);
    if (!opens) return Fl_Choice::handle(event);
    if (Fl::visible_focus()) Fl::focus(this);
    if (!popup_) Open();
    return 1;
}

// Just below the closed list, in the screen's coordinates (the event's root
// position less its window position is where this dialog's window is), or
// just above it where the screen ends below.
void FltkDropList::Open() {
    if (size() <= 1) return;
    const int originX = Fl::event_x_root() - Fl::event_x(), originY = Fl::event_y_root() - Fl::event_y();
    fl_font(textfont(), textsize());
    const int entry = fl_height() + 2 * kEntryPad;
    const int height = entry * (size() - 1) + 2;
    int sx, sy, sw, sh;
    Fl::screen_xywh(sx, sy, sw, sh, Fl::event_x_root(), Fl::event_y_root());
    int top = originY + y() + h();
    if (top + height > sy + sh && originY + y() - height >= sy) top = originY + y() - height;
    Fl_Group::current(nullptr); // a window of its own, not a child of one being built
    popup_ = new DropListPopup(*this, originX + x(), top, w(), entry, size() - 1);
    popup_->show();
    Fl::grab(popup_);
}

void FltkDropList::Close(int index) {
    if (!popup_) return;
    if (Fl::grab() == popup_) Fl::grab(nullptr);
    popup_->hide();
    Fl::delete_widget(popup_); // the popup may be the one handling this event
    popup_ = nullptr;
    if (index < 0) return;
    value(index);
    redraw();
    do_callback();
}

} // namespace ui
