// What a command does to the sound besides playing the pattern, the same for
// `lumo render`, `lumo play` and `lumo edit`: the patch the machine starts
// with, and the output stage's gain and DC block.
#pragma once

#include "frontend/OutputStage.h"
#include "host/cli/MachineHost.h"
#include "host/cli/Pattern.h"
#include "frontend/PatchFile.h"

#include <functional>
#include <string>

namespace cli {

struct SoundOptions {
    double GainDb = kDefaultGainDb;
    bool DcBlock = true;
    std::string PatchPath; // --patch FILE; empty: the default patch
    PatchFile Patch;       // what PatchPath holds once LoadSoundPatch ran; else the default
};

enum class SoundOption { NotOurs, Taken, Bad };

// Host thread, while a command reads its arguments. If `name` is --gain,
// --no-dc-block or --patch, takes it (and its value through `value`, which
// returns false when there is none) into `options`; Bad sets `error` to one
// line without the command's name.
SoundOption TakeSoundOption(const std::string& name, const std::function<bool(std::string&)>& value,
                            SoundOptions& options, std::string& error);

// The options' lines for a command's --help.
const char* SoundOptionsHelp();

// Host thread, before any machine is made: reads the --patch file, if any.
// On failure `error` is "FILE:LINE: what is wrong" (or "FILE: cannot open ...").
bool LoadSoundPatch(SoundOptions& options, std::string& error);

// Host thread, once the song's pattern is read: the patch its `patch NAME`
// line asks for, unless --patch gave one (the command line wins). On failure
// `error` is one line (host/cli/PatternPatch.h).
bool TakePatternPatch(SoundOptions& options, const Pattern& pattern, std::string& error);

// Host thread, right after host.Start and before any audio: sets the
// machine's whole patch (the file's, or the default) through the records'
// setters at the machine's rate, so envelope times in seconds are the same
// at every rate. Another machine library is left as it is, unless a patch
// file was given: then false, with `error` saying so.
bool ApplySoundPatch(const SoundOptions& options, MachineHost& host, std::string& error);

// The output stage for these options at `rate`, memory cleared.
OutputStage MakeOutputStage(const SoundOptions& options, int rate);

} // namespace cli
