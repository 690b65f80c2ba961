// A patch as a text file: one line per modulator record, and lines for the
// voicing that stands beside the records.
//   N ATTACK DECAY SUSTAIN RELEASE SCALE OFFSET [hold] [curve=0|1|2] [disabled]
// N is the record, 0..8 (7 and 8 the detune records); the six knob values
// are 0..127. `hold` keeps the sustain stage until the note-off, `curve`
// picks the output curve (linear, square, cube; 1 by default), `disabled`
// silences the modulator's curve. The voicing's lines, each given at most
// once, every one optional:
//   osc 1 saw|pulse|off              osc 2 off|saw|pulse [octave=-1|0|+1]
//   noise on|off                     lfo N triangle|sine|saw|square|noise RATE DEPTH
//   retrigger soft|hard              waves clean|classic
//   filter hz|classic                velocity LEVEL TONE
//   glide T|off                      modwheel lfo|off
// An `lfo` line turns record N's LFO on; a record without one has it off.
// `#` starts a comment. What is not listed keeps its default. What
// FormatPatchFile prints reads back the same, and a patch whose voicing is
// the default prints as the seven record lines alone.
//
// Everything here runs on the host thread, before a machine's audio starts or
// after it has stopped.
#pragma once

#include "patch/Parameter.h"
#include "patch/Voicing.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kPatchFileKnobs = 6; // attack, decay, sustain, release, scale, offset
constexpr int kPatchFileMaxKnob = 127;
constexpr int kPatchFileCurves = 3;             // 0 linear, 1 square, 2 cube
constexpr size_t kPatchFileMaxLine = 1024;      // bytes, without the line end
constexpr size_t kPatchFileMaxBytes = 64 << 10; // far beyond seven records and their comments
static_assert(kPatchFileKnobs == 6, "the six knobs of the editor");

// One record's knob values in the file's order, and its flags.
struct PatchFileRecord {
    int Knobs[kPatchFileKnobs] = {50, 60, 64, 80, 127, 64}; // a new record's values
    int Curve = 1;
    bool Enabled = true;
    bool Hold = false;
};

// A detune record's defaults: no envelope, output one half (no detune).
constexpr PatchFileRecord kDetuneFileRecord = {{50, 60, 64, 80, 64, 96}, 1, true, false};

// One record's LFO; a line in the file turns it on.
struct PatchFileLfo {
    bool Enabled = false;
    int Shape = kLfoTriangle;
    int Rate = 64;
    int Depth = 0;
};

// The voicing's settings, as Voicing holds them, defaults included.
struct PatchFileVoicing {
    int Osc1Wave = kWaveSaw;
    int Osc2Wave = kWaveOff;
    int Osc2Octave = 0; // -1, 0, +1
    bool Noise = true;
    PatchFileLfo Lfo[kVoicedRecordCount];
    int RetriggerMode = kRetriggerHard;
    int Waves = kWavesClassic;
    int Filter = kFilterClassic;
    int VelocityLevel = 0;
    int VelocityTone = 0;
    int Glide = kGlideOff; // or 0..127
    bool ModwheelLfo = false;
};

struct PatchFile {
    // Every record 0..8; the unlisted ones at their defaults.
    PatchFileRecord Records[kVoicedRecordCount] = {{}, {}, {}, {}, {}, {}, {}, kDetuneFileRecord, kDetuneFileRecord};
    PatchFileVoicing Voicing;
};

// Parses patch text; `name` is what messages call the source. On failure
// returns false, leaves `out` at the defaults and sets `error` to one line,
// "NAME:LINE: what is wrong" for the first bad line.
bool ParsePatchFile(const std::string& text, const std::string& name, PatchFile& out, std::string& error);

// Reads and parses a patch file ("PATH: cannot open (...)" and the like when it cannot be read).
bool LoadPatchFile(const std::string& path, PatchFile& out, std::string& error);

// The seven patch records, one line each, flags only where they differ from
// a new record's (the default record reads "0 50 60 64 80 127 64"); then
// the detune records and the voicing's lines, each only where it differs
// from the default.
std::string FormatPatchFile(const PatchFile& patch);

// The knob values and flags a machine's patch holds now; the voicing at its
// defaults, or as `voicing` holds it.
PatchFile ReadPatch(const Patch& patch);
PatchFile ReadPatch(const Patch& patch, const Voicing& voicing);

// Sets every record of `patch` (and, with a voicing, the detune records and
// every voicing setting): first the flags, then the setters in the order a
// new record runs them, with the time laws at `sampleRate` (the machine's
// rate), so that times in seconds are the same at every rate. The caller
// makes sure no audio thread reads the patch meanwhile.
void ApplyPatch(const PatchFile& file, Patch& patch, int32_t sampleRate);
void ApplyPatch(const PatchFile& file, Patch& patch, Voicing& voicing, int32_t sampleRate);
