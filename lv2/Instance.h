// One LV2 instance of Lumo: a Machine driven from MIDI and control ports. The
// host's block is cut at every MIDI event and at every multiple of kSpanGrid
// samples since activation; each cut is one Machine::Render, so events land
// on their exact sample and the Render boundaries of two hosts whose blocks
// are multiples of kSpanGrid agree.
#pragma once

#include "lv2/Ports.h"
#include "lv2/VoiceAllocator.h"
#include "plugin/Machine.h"

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cstdint>

constexpr int kSpanGrid = 256; // the longest Render, and the scratch buffer's length
static_assert(kSpanGrid % kControlBlock == 0, "the grid keeps whole control blocks together");

class Instance {
public:
    // Host thread, from instantiate. Null for a rate no voice can play at, or
    // without memory. `midiEvent` is the host's URID for MIDI events.
    static Instance* Create(double sampleRate, LV2_URID midiEvent);
    ~Instance();

    // Host thread (or audio thread between runs): where port `port` lives.
    void ConnectPort(uint32_t port, void* data);
    // Host thread, before the first run after (re)activation: every voice
    // silent and free, the span grid restarted. The patch stays.
    void Activate();
    // Audio thread. Renders `samples` samples into the output port; knob
    // changes take effect at the start of the block, MIDI events at their
    // frame. With 0 samples it renders nothing but still takes the block's
    // events and knob changes. Allocates nothing, locks nothing.
    void Run(uint32_t samples);

    const Machine& Engine() const { return machine_; }

private:
    class Scratch : public HostServices {
    public:
        void Message(const char*) override {}
        int SongPosition() override { return 0; }
        int PatternRow() override { return 0; }
        bool IsPlaying() override { return true; }
        int TrackCount() override { return kMaxTracks; }
        const char* MachineName() override { return "Lumo"; }
        void SetStatus(const char*) override {}
        float* ScratchBuffer() override { return Samples; }
        float Samples[kSpanGrid];
    };

    Instance(int audioRate, LV2_URID midiEvent);
    void ApplyKnobs();
    void RenderTo(uint32_t end);
    void HandleMidi(const uint8_t* bytes, uint32_t size);
    void SendNote(int voice, uint8_t note);
    void SilenceVoices();

    HostTiming timing_{};
    Scratch scratch_;
    Machine machine_;
    VoiceAllocator voices_;
    LV2_URID midiEvent_;
    const LV2_Atom_Sequence* midiIn_ = nullptr;
    float* out_ = nullptr;
    const float* knobs_[kKnobPortCount] = {};
    int applied_[kKnobPortCount]; // the knob values the patch holds
    uint32_t pos_ = 0;            // frames of the current block rendered so far
    uint64_t frames_ = 0;         // frames rendered since activation
};
