// A patch as a text file, one line per record:
//   N ATTACK DECAY SUSTAIN RELEASE SCALE OFFSET [hold] [curve=0|1|2] [disabled]
// N is the record, 0..6; the six knob values are 0..127. `hold` keeps the
// sustain stage until the note-off, `curve` picks the output curve (linear,
// square, cube; 1 by default), `disabled` silences the modulator's curve.
// `#` starts a comment. Records not listed keep their defaults; each record
// may be listed once. What FormatPatchFile prints reads back the same.
//
// Everything here runs on the host thread, before a machine's audio starts or
// after it has stopped.
#pragma once

#include "patch/Parameter.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kPatchFileKnobs = 6;              // attack, decay, sustain, release, scale, offset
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

struct PatchFile {
    PatchFileRecord Records[Patch::kRecordCount]; // every record; the unlisted ones at their defaults
};

// Parses patch text; `name` is what messages call the source. On failure
// returns false, leaves `out` at the defaults and sets `error` to one line,
// "NAME:LINE: what is wrong" for the first bad line.
bool ParsePatchFile(const std::string& text, const std::string& name, PatchFile& out, std::string& error);

// Reads and parses a patch file ("PATH: cannot open (...)" and the like when it cannot be read).
bool LoadPatchFile(const std::string& path, PatchFile& out, std::string& error);

// All seven records, one line each, flags only where they differ from a new
// record's: the default record reads "0 50 60 64 80 127 64".
std::string FormatPatchFile(const PatchFile& patch);

// The knob values and flags a machine's patch holds now.
PatchFile ReadPatch(const Patch& patch);

// Sets every record of `patch`: first the flags, then the setters in the
// order a new record runs them, with the time laws at `sampleRate` (the
// machine's rate), so that times in seconds are the same at every rate.
// The caller makes sure no audio thread reads the patch meanwhile.
void ApplyPatch(const PatchFile& file, Patch& patch, int32_t sampleRate);
