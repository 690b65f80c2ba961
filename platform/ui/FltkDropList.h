// A drop-down list for the FLTK backend's modeless dialogs, whose events run
// inside another program's idle calls. FLTK's own list runs a loop of its
// own while it is open, so the program would wait until the user chose; this
// one opens its list as a window of its own and returns, and the choice
// comes in later events: a click on an entry chooses it, a click elsewhere
// or Escape closes the list. Choosing sets the value and runs the callback,
// as FLTK's list does. In a modal dialog it is FLTK's list, unchanged.
#pragma once

#include <FL/Fl_Choice.H>

namespace ui {

class DropListPopup;

class FltkDropList : public Fl_Choice {
public:
    FltkDropList(int x, int y, int w, int h, bool nonBlocking);
    ~FltkDropList() override;

    int handle(int event) override;

    // The list is open (tests, and the popup's own bookkeeping).
    bool IsOpen() const { return popup_ != nullptr; }
    // Called by the popup: entry `index` chosen (-1: none), the list closes.
    void Close(int index);

private:
    void Open();

    bool nonBlocking_;
    DropListPopup* popup_ = nullptr;
};

} // namespace ui
