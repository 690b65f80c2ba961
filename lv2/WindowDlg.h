// The "Lumo" dialog as the LV2 window shows it: the dialog of `lumo edit`,
// its template and controls as they are, with the "Playing" strip
// (PlayingStrip.h) below them. The strip's controls read and write the
// window's model through the port binding, as ports; everything runs on the
// host's UI thread.
#pragma once

#include "editor/EditorDlg.h"
#include "lv2/EditorPorts.h"

#include <vector>

class WindowDlg : public EditorDlg {
public:
    WindowDlg();

    // Host's UI thread, when a port event changed the model: every control,
    // the dialog's and the strip's, shows it.
    void ShowAll();
    // Host's UI thread, after the window's events ran: a strip knob the
    // user moved sets its port's value in the model.
    void TakeKnobMoves();

    EditorModel* Model = nullptr; // set by the owner before the window opens
    int32_t PortRate = 0;         // the rate port values are read at
    // The strip's controls, by their index in strip::Controls() (each index
    // uses the one its kind needs).
    std::vector<Knob> StripKnobs;
    std::vector<ui::ComboBox> StripLists;

    bool OnInitDialog() override;
    void DoDataExchange() override;
    bool OnCommand(int id, int code) override;

protected:
    bool LoadTemplate(ui::DialogTemplate& tmpl, ui::DialogInit& init) override;

private:
    void ShowStrip();
    void ShowKnob(std::size_t i, float value);
    bool StripCommand(int id, int code);
    float PortValue(std::size_t i);
    void SetPort(std::size_t i, float value);

    std::vector<int> shownKnob_; // per strip control: the knob position last shown
};
