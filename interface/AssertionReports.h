// Every debug assertion report the machine library can make, in one table:
// the expression text, module and line each one names. They are the reports'
// documented text (what a user finds on stderr and tests match), not this
// tree's file names and line numbers, so they stay fixed when code moves.
#pragma once

#include "platform/DebugReport.h"

namespace reports {

using platform::AssertionReport;

// patch/env.cpp: an envelope stage that would last no control block, and a curve number out of range.
inline constexpr AssertionReport kAttackBlocks{"ppd->Attack > 0", "env", 101};
inline constexpr AssertionReport kReleaseBlocks{"ppd->Release > 0", "env", 140};
inline constexpr AssertionReport kUnknownCurve{"false", "env", 38};
// voice/loadres.cpp: the wave resource not found, not loaded, not locked, too short.
inline constexpr AssertionReport kWaveFound{"info != nullptr", "loadres", 26};
inline constexpr AssertionReport kWaveLoaded{"handle != nullptr", "loadres", 29};
inline constexpr AssertionReport kWaveLocked{"bytes != nullptr", "loadres", 32};
inline constexpr AssertionReport kWaveLength{"size >= 1022", "loadres", 33};
// editor/Knob.cpp: a drag step on a bound knob while the dialog has no current record.
inline constexpr AssertionReport kKnobBinding{"Owner && Owner->Current && Setter", "Knob", 106};

// plugin/Machine.cpp: a host that breaks the slots' order or hands in nothing
// where a buffer or its services belong; the call then does nothing.
inline constexpr AssertionReport kValuesBeforeInitialize{"Voices[0].Timing != nullptr", "Machine", 62};
inline constexpr AssertionReport kRenderBuffer{"buffer != nullptr", "Machine", 78};
inline constexpr AssertionReport kRenderServices{"Services != nullptr", "Machine", 79};
inline constexpr AssertionReport kRenderScratch{"scratch != nullptr", "Machine", 121};

} // namespace reports
