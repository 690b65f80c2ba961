/*
 * Collects the sound options from the command line and applies them to a machine and an output
 * stage. TakeSoundOption fills in the gain, DC block and patch path; LoadSoundPatch then reads the
 * file, TakePatternPatch may load the song's patch instead, and ApplySoundPatch sends the result
 * to the started machine. LoadSoundPatch resets the patch, so it has to come before
 * TakePatternPatch.
 */
#include "host/cli/SoundOptions.h"

#include "host/cli/OwnPatch.h"
#include "host/cli/PatternPatch.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace cli {

namespace {

// A decimal number of dB, with an optional sign ("-6", "+3.5", "12").
bool ParseDecibels(const std::string& s, double& out) {
    // The character filter keeps out forms strtod would accept, such as "inf", "0x10", "1e1" and
    // leading spaces. Something like "1-2" passes it, but strtod stops at the second sign and the
    // end check refuses it.
    if (s.empty() || s.size() > 24 || s.find_first_not_of("+-0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(s.c_str(), &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(out);
}

// Written as one: an optional sign, then digits with at most one point.
bool LooksLikeDecibels(const std::string& s) {
    // Chooses the wording of the error and nothing else: "99" is reported as out of range, "1-2"
    // as not a number. A number too long for ParseDecibels also counts as out of range.
    const std::string digits = s.substr(!s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0);
    return digits.find_first_of("0123456789") != std::string::npos &&
           digits.find_first_not_of("0123456789.") == std::string::npos &&
           std::count(digits.begin(), digits.end(), '.') <= 1;
}

} // namespace

SoundOption TakeSoundOption(const std::string& name, const std::function<bool(std::string&)>& value, SoundOptions& o,
                            std::string& error) {
    if (name == "--gain") {
        std::string v;
        if (!value(v)) {
            error = "--gain needs a level in dB";
            return SoundOption::Bad;
        }
        double db = 0;
        if (!ParseDecibels(v, db) || db < kMinGainDb || db > kMaxGainDb) {
            char buf[64];
            std::snprintf(buf, sizeof buf, " is %s (%g to %g dB)",
                          LooksLikeDecibels(v) ? "out of range" : "not a number", kMinGainDb, kMaxGainDb);
            // Echoes at most 24 characters, which keeps the message short for any argument.
            error = "--gain " + v.substr(0, 24) + buf;
            return SoundOption::Bad;
        }
        o.GainDb = db;
        return SoundOption::Taken;
    }
    if (name == "--no-dc-block") {
        o.DcBlock = false;
        return SoundOption::Taken;
    }
    if (name == "--patch") {
        // An empty value is refused because an empty PatchPath means that no patch file was given.
        if (!value(o.PatchPath) || o.PatchPath.empty()) {
            error = "--patch needs a patch file";
            return SoundOption::Bad;
        }
        return SoundOption::Taken;
    }
    return SoundOption::NotOurs;
}

const char* SoundOptionsHelp() {
    return "  --patch FILE      start the machine with this patch (see the README; the\n"
           "                    factory patches are in patches/)\n"
           "  --gain DB         output gain, -60 to +40 dB (default 0: one voice at its\n"
           "                    loudest is -20 dBFS)\n"
           "  --no-dc-block     leave out the 5 Hz high-pass that removes DC offset\n";
}

// Starts from the default patch, which stays in place when no file was named.
bool LoadSoundPatch(SoundOptions& o, std::string& error) {
    o.Patch = PatchFile();
    return o.PatchPath.empty() || LoadPatchFile(o.PatchPath, o.Patch, error);
}

bool TakePatternPatch(SoundOptions& o, const Pattern& pattern, std::string& error) {
    if (!o.PatchPath.empty() || pattern.PatchName.empty()) return true;
    return LoadPatternPatch(pattern, o.Patch, error);
}

// Without --patch this succeeds on another machine even if the pattern named a patch, which is
// then not applied. PatchReadable is asked only after IsOwnMachine has said yes.
bool ApplySoundPatch(const SoundOptions& o, MachineHost& host, std::string& error) {
    bool own = IsOwnMachine(host.Info()) && PatchReadable(host.Machine());
    if (!own) {
        if (o.PatchPath.empty()) return true; // another machine keeps its own patch
        error = host.Path() + ": --patch sets only the Lumo machine's patch";
        return false;
    }
    ApplyPatch(o.Patch, OwnPatch(host.Machine()), OwnVoicing(host.Machine()), host.Format().Rate);
    return true;
}

OutputStage MakeOutputStage(const SoundOptions& o, int rate) {
    OutputStage stage;
    stage.Configure(rate, o.GainDb, o.DcBlock);
    return stage;
}

} // namespace cli
