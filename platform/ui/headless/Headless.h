// The headless backend: runs dialogs without a display, for tests (target
// lumo_ui_headless, linked by test programs only).
//
//   ui::HeadlessBackend& ui = ui::UseHeadlessBackend(); // selected, reset
//   ui.Then([](ui::HeadlessBackend& h) { h.MouseDown(1003, {10, 30}); });
//   ui.Then([](ui::HeadlessBackend& h) { h.MouseMove(1003, {10, 10}); });
//   ui.Then([](ui::HeadlessBackend& h) { h.Key(ui::HeadlessKey::Enter); });
//   dialog.DoModal(); // runs the steps inside the modal loop
//
// Every modal loop (dialog or message box) takes the next queued step on
// each turn, runs it, then paints what was invalidated, like a real loop
// does when idle. Right after OnInitDialog all controls paint (the dialog is
// shown). When no steps are left, a dialog's run ends with -1 and a message
// box is answered with OK. Steps may queue further steps; steps left when a
// run ends wait for the next run (so one script can span two dialogs).
//
// A modeless dialog (Dialog::Create) opens at once and paints; each Pump
// runs every queued step, then paints what was invalidated. Tests may also
// call the input functions directly between pumps.
//
// Paints are recorded per control as call texts, e.g. "FillSolidRect(0,0,38,11,0x000000)",
// "SetTextColor(0xFFFFFF)", "SetBkColor(0x000000)", "SelectFont(Small Fonts,7)",
// "DrawText(\"ATAK\",0,0,38,11,0x1021)", "Ellipse(0,11,38,49)", "MoveTo(19,31)",
// "LineTo(0,31)", "SelectPen(1,0x0000C8)", "SelectPen(stock)", "SelectFont(stock)",
// "Default" (the control's own drawing ran),
// and rasterised into Screen(), the dialog's client area, with the FLTK
// backend's pixel rules. Text is drawn with a small built-in bitmap font.
#pragma once

#include "platform/ui/Backend.h"
#include "platform/ui/Image.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ui {

enum class HeadlessKey { Enter, Escape };

class HeadlessBackend : public Backend {
public:
    using Step = std::function<void(HeadlessBackend&)>;

    HeadlessBackend();
    ~HeadlessBackend() override;

    // Clears steps, records, message boxes and results.
    void Reset();
    void Then(Step step);
    std::size_t PendingSteps() const { return steps_.size() - nextStep_; }

    // Input, for steps. Points are client pixels of control id; while a
    // window holds the capture the event goes to it instead, translated into
    // its client coordinates. False when there is no dialog or no such control.
    bool MouseDown(int id, Point p); // left button
    bool MouseMove(int id, Point p, unsigned flags = kLeftButtonDown);
    bool MouseUp(int id, Point p);
    // Chooses entry index of combo box id (as a click in its open list) and
    // sends the selection-confirmed notification (code 9).
    bool SelectCombo(int id, int index);
    // Clicks button or check box id (a check box toggles), sending code 0.
    bool Click(int id);
    bool Key(HeadlessKey key); // Enter: OK (default button); Escape: Cancel
    bool CloseBox();           // the title bar's close box: Cancel
    bool DismissMessageBox();  // OK in the open message box
    // Repaints every control now (as after exposure).
    void PaintAll();

    // State of the innermost open dialog.
    bool DialogOpen() const;
    std::string Caption() const;
    int ComboSelection(int id) const; // -1: none, or no such combo
    std::vector<std::string> ComboItems(int id) const;
    bool Checked(int id) const;
    Rect ControlRect(int id) const; // its client area, in pixels of the dialog's (inside any edge)
    Window* Attached(int id) const; // the program window taken over, or null

    // Message boxes: every text shown so far, and the open one (or "").
    const std::vector<std::string>& MessageBoxes() const { return messages_; }
    std::string OpenMessageBox() const;
    std::string LastMessageCaption() const { return lastCaption_; }

    // Paint records of control id since the last ClearCalls (kept after
    // the dialog closes, until the next dialog opens).
    std::vector<std::string> Calls(int id) const;
    int PaintCount(int id) const;
    int DefaultCount(int id) const; // Default() calls of any event
    void ClearCalls();

    // The dialog's client area as drawn so far (kept after it closes).
    const Image& Screen() const { return screen_; }
    Image ControlImage(int id) const;

    // Result of the last dialog run, and how many runs ended.
    int LastResult() const { return lastResult_; }
    int Runs() const { return runs_; }
    // Modeless dialogs: how many are open, the parent the last one was given,
    // the size of the innermost one's window, and how many pumps ran.
    std::size_t OpenModeless() const { return modeless_.size(); }
    NativeWindow Parent() const;
    Point WindowSize() const;
    int Pumps() const { return pumps_; }
    static constexpr NativeWindow kHeadlessWindow = 1; // the handle every modeless dialog has

    // Backend
    int RunModal(Dialog& dialog, const DialogTemplate& tmpl, const DialogInit& init) override;
    void EndModal(Dialog& dialog, int result) override;
    ControlPeer* FindControl(Dialog& dialog, int id) override;
    int ShowMessageBox(const std::string& text, const std::string& caption, Dialog* owner) override;
    bool Snapshot(Dialog& dialog, Image& out) override;
    bool Open(Dialog& dialog, const DialogTemplate& tmpl, const DialogInit& init, NativeWindow parent) override;
    void Pump() override;
    void Close(Dialog& dialog) override;
    NativeWindow Handle(Dialog& dialog) override;
    bool Resize(Dialog& dialog, int w, int h) override;

    struct Control;
    struct Session;

private:
    void Begin(Session& s, Dialog& dialog, const DialogTemplate& tmpl, const DialogInit& init);
    void End(Session& s);
    bool RunStep();
    void PaintPending();
    void PaintControl(Control& c);
    Control* Find(int id) const;
    template <typename Deliver>
    bool Route(int id, Point p, Deliver deliver);
    Session* Top() const;

    std::vector<Step> steps_;
    std::size_t nextStep_ = 0;
    std::vector<Session*> sessions_; // open dialogs, innermost last
    std::vector<std::string> messages_;
    std::vector<bool> boxOpen_; // open message boxes, innermost last
    std::string openBox_;
    std::string lastCaption_;
    std::map<int, std::vector<std::string>> calls_;
    std::map<int, int> paints_, defaults_;
    std::map<int, Rect> lastRects_;
    Image screen_;
    int lastResult_ = 0;
    int runs_ = 0;
    int pumps_ = 0;
    std::vector<std::unique_ptr<Session>> modeless_;
};

// Selects the process's headless backend, resets it and returns it.
HeadlessBackend& UseHeadlessBackend();

} // namespace ui
