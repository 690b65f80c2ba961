#include "plugin/Machine.h"

#include "interface/AssertionReports.h"
#include "voice/Random.h"
#include "voice/Tables.h"
#include "voice/Velocity.h"

namespace {
// The services object is the host's, made in another binary that need not be
// C++ at all: its table is the host's own, with no type of ours behind it, so
// the sanitizers' dynamic type check is left out of this one call.
__attribute__((no_sanitize("vptr"))) float* HostScratch(HostServices* services) { return services->ScratchBuffer(); }
} // namespace

// Host thread, inside CreateMachine. The voices, then the patch (its time
// values use the SampleRate of this moment). Timing and Services are the
// host's to set, the value blocks the host's to write. TrackCount starts at 0
// so that a host that renders before SetTrackCount gets nothing, and the
// blocks start as "no new value" so that a block the host never wrote cannot
// start a note from whatever the allocation held (nor set a velocity).
Machine::Machine(int32_t stagedCapacity)
    : TrackCount(0), GlobalBlock{}, TrackBlocks{}, Staged(StagedRenderSupported()) {
    Renderer.Reserve(stagedCapacity);
    GlobalData = &GlobalBlock;
    TrackData = &TrackBlocks[0];
    AttributeData = nullptr;
    for (TrackValues& block : TrackBlocks) block.Velocity = NoVelocity;
    for (float& gain : VoiceGain) gain = 1;
    for (Voice& voice : Voices) voice.Tail.Records = &TailCycles;
}

void Machine::DeriveRecordsAt(int32_t rate) {
    for (int r = 0; r < kVoicedRecordCount; ++r) {
        ParamData& record = VoicedRecord(Patch, Voicing, r);
        SetAttackAt(record, Relaxed(record.Attack), rate);
        SetDecayAt(record, Relaxed(record.Decay), rate);
        SetReleaseAt(record, Relaxed(record.Release), rate);
    }
}

bool Machine::EveryVoiceHasItsNode() const {
    for (const Voice& voice : Voices)
        if (!voice.Events.NodeReserved) return false;
    return true;
}

// Host thread, through slot 0: the patch, then the voices 15 down to 0 (each
// gives its pending node back to the pool). Member order gives exactly that.
Machine::~Machine() = default;

// Host thread, once after the host filled Timing. The argument is not read.
// The records were built at whatever rate the process had (the last
// Initialize of any machine, 44100 at first): they are derived again at this
// machine's own rate, so that a machine sounds the same whatever else the
// process holds. At the rate they were built with nothing changes.
void Machine::Initialize(int) {
    SampleRate.store(Timing->AudioRate, std::memory_order_relaxed);
    RecordRate = Timing->AudioRate;
    DeriveRecordsAt(RecordRate);
    LoadTables();
    Renderer.Prepare();
    for (Voice& voice : Voices) voice.Attach(Timing, &Patch, &Voicing);
}

// Host thread. Stored as given, without a test.
void Machine::SetTrackCount(int count) { TrackCount = count; }

// A host outside 1..16 must not make the machine reach past its sixteenth
// voice or block.
int Machine::ActiveTracks() const {
    if (TrackCount < 0) return 0;
    if (TrackCount > kMaxTracks) return kMaxTracks;
    return TrackCount;
}

// Host thread (the audio thread if the host has one), after it wrote the value
// blocks. Each active voice gets its own track's block; a note start sets
// the voice's gain from its velocity.
void Machine::ApplyValues() {
    // Before Initialize a note would find no host rate to play at.
    if (!Voices[0].Timing) {
        LUMO_VERIFY(false, reports::kValuesBeforeInitialize);
        return;
    }
    RefreshVoicing();
    int tracks = ActiveTracks();
    const int level = Relaxed(Voicing.VelocityLevel);
    for (int i = 0; i < tracks; ++i) {
        Voices[i].ApplyTrack(&TrackBlocks[i]);
        if (Voice::IsPlayableNote(TrackBlocks[i].Note)) VoiceGain[i] = VelocityGain(level, Voices[i].Velocity);
    }
}

// Audio thread, for every buffer. Voice 0 overwrites the buffer; every further
// active voice renders into the host's scratch buffer, which DSP_Add adds in.
// A count of 0 or less touches nothing (DSP_Add's count is unsigned), but the
// result still says whether any voice is active. Both paths give the same
// samples to the bit; the staged one is several times faster. A null buffer,
// or no services where a scratch buffer is needed, is reported and renders
// nothing; a null scratch buffer is reported and leaves that voice out.
bool Machine::Render(float* buffer, int count, int) {
    int tracks = ActiveTracks();
    if (count <= 0 || tracks == 0) return tracks >= 1;
    if (!buffer || (tracks >= 2 && !Services)) {
        LUMO_VERIFY(buffer, reports::kRenderBuffer);
        LUMO_VERIFY(!buffer || Services, reports::kRenderServices);
        return false;
    }
    RefreshVoicing();
    // A voice alone is one chain of dependent operations either way: it
    // renders by itself, its stages fused. So do a few samples of few voices,
    // which do not pay for the staged path's setting up.
    if (TakesStagedPath(count, tracks)) return RenderStaged(buffer, count, tracks);
    if (Staged && tracks == 1) {
        Voices[0].RenderFused(buffer, count);
        ApplyVoiceGain(0, buffer, count);
        return true;
    }
    return RenderVoiceByVoice(buffer, count, tracks);
}

bool Machine::TakesStagedPath(int count, int tracks) const {
    return Staged && Renderer.Ready && tracks >= 2 && count <= Renderer.Capacity && tracks * count >= kStagedMinWork;
}

bool Machine::RenderRows(int count) {
    const int tracks = ActiveTracks();
    if (count <= 0 || !TakesStagedPath(count, tracks)) return false;
    RefreshVoicing();
    RenderStagedRows(count, tracks);
    return true;
}

bool Machine::HearsOneSaw(int tracks) const {
    if (!Voicing.HearsOneSaw()) return false;
    for (int i = 0; i < tracks; ++i)
        if (!Voices[i].HearsOneSaw()) return false;
    return true;
}

bool Machine::RefreshVoicing() {
    const bool butDetune = Voicing.SourcesAreDefaultButDetune();
    const bool full = !butDetune || !Voicing.DetuneIsDefault();
    const uint8_t laws = Voice::LawsOf(full && butDetune, &Voicing);
#pragma GCC unroll 16 // every voice, in a few stores: the players ask at every span
    for (Voice& voice : Voices) {
        voice.Full = full;
        voice.FullLaws = laws;
    }
    return full;
}

// Scales one voice's samples by its gain (the LV2 build's velocity); a gain
// of 1 leaves them untouched, bit for bit.
void Machine::ApplyVoiceGain(int voice, float* samples, int count) const {
    const float gain = VoiceGain[voice];
    if (gain == 1) return;
    for (int n = 0; n < count; ++n) samples[n] *= gain;
}

// A voice's staged samples into `dest`, its gain taken on the way.
void Machine::CopyVoiceOut(int voice, float* dest) const {
    const float gain = VoiceGain[voice];
    if (gain == 1) {
        Renderer.CopyVoice(voice, dest);
        return;
    }
    Renderer.CopyVoiceScaled(voice, dest, gain);
}

// The reference: each voice renders its spans on its own, one after another.
bool Machine::RenderVoiceByVoice(float* buffer, int count, int tracks) {
    bool rendered = false;
    for (int i = 0; i < tracks; ++i) {
        if (!rendered) {
            Voices[i].RenderInto(buffer, count);
            ApplyVoiceGain(i, buffer, count);
            rendered = true;
        } else {
            float* scratch = HostScratch(Services);
            if (!scratch) { // the voice waits for a call that has somewhere to put it
                LUMO_VERIFY(false, reports::kRenderScratch);
                continue;
            }
            Voices[i].RenderInto(scratch, count);
            ApplyVoiceGain(i, scratch, count);
            DSP_Add(buffer, scratch, unsigned(count));
        }
    }
    return rendered;
}

// Machine's staged Render, audio thread, first thing (and the benchmark of
// the control updates): every voice's control updates within `count`
// samples, in voice order, so the process-wide generator is drawn from as
// voice by voice; they never read audio. The voices without a generator of
// their own draw from one reservation of the process-wide sequence: the
// same values, with one atomic exchange for all of them instead of one per
// update. Each voice's part goes to parts[i].
void Machine::PlanVoices(int count, int tracks, StagedVoice* parts) {
    int draws = 0;
    for (int i = 0; i < tracks; ++i)
        if (!Voices[i].Generator) draws += Voices[i].UpdatesWithin(count);
    RandomGenerator reserved = ReserveRandom(draws);
    // Full voices whose chains hear other sources than the default's, or
    // will at their next update, have the renderer's sources pass add
    // their oscillators; osc 1's saw alone, classic or clean, the renderer
    // takes with the default voice's.
    const bool full = Voices[0].Full && !HearsOneSaw(tracks);
    for (int i = 0; i < tracks; ++i) {
        Renderer.Plans[i].FullSources = full;
        parts[i] = Voices[i].PlanSpans(count, Renderer.Plans[i], &reserved);
    }
}

// The voices' plans first (PlanVoices), then all samples at once, each voice
// taking back what its buffer left; then the host's view as before: each
// further voice is copied into the scratch buffer (which may be the same
// memory every time) right before its DSP_Add. A machine that MixesItself
// sums the rows in one pass instead.
bool Machine::RenderStaged(float* buffer, int count, int tracks) {
    RenderStagedRows(count, tracks);
    if (MixesItself) {
        MixRows(buffer, count, [](float*, int) {});
        return true;
    }
    CopyVoiceOut(0, buffer);
    for (int i = 1; i < tracks; ++i) {
        float* scratch = HostScratch(Services);
        if (!scratch) { // its samples are lost; nothing is written anywhere else
            LUMO_VERIFY(false, reports::kRenderScratch);
            continue;
        }
        CopyVoiceOut(i, scratch);
        DSP_Add(buffer, scratch, unsigned(count));
    }
    return true;
}

void Machine::RenderStagedRows(int count, int tracks) {
    StagedVoice parts[kMaxTracks]; // PlanVoices fills the first `tracks`, all Render reads
    PlanVoices(count, tracks, parts);
    Renderer.KeepsFrames = MixesItself; // its mix reads the frames where they are
    Renderer.Render(parts, tracks, count);
    for (int i = 0; i < tracks; ++i) {
        if (Renderer.Plans[i].FullSources) {
            Voices[i].FinishSources(Renderer.Ends[i], Renderer.FullEnds[i]);
        } else {
            Voices[i].FinishBuffer(Renderer.Ends[i]);
        }
    }
    RowTracks = tracks;
}

// Host thread. Nothing for a voice to do; kept in step with the track count.
void Machine::Slot5() {
    int tracks = ActiveTracks();
    for (int i = 0; i < tracks; ++i) Voices[i].Slot5Hook();
}
