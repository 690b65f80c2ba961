// Playing host scripts on the model, making random ones, and comparing traces.
#include "tests/model/Scenario.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace lumo_model {

// The constant sets the exponent and the quiet bit, and the mask keeps only 22 payload bits, so no
// index or salt can turn the value into an ordinary number. Index 0 gives 0x7FC00001 with salt 0
// and 0x7FC09E38 with salt 1. Only first + i counts, so a buffer filled in pieces matches one
// filled at once.
void FillJunk(float* buffer, size_t n, uint32_t salt, size_t first) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t bits = 0x7FC00000u | ((uint32_t(first + i) * 2654435761u + salt * 40503u + 1u) & 0x3FFFFFu);
        std::memcpy(&buffer[i], &bits, sizeof bits);
    }
}

Trace RunOnModel(Process& process, const Scenario& s) {
    Trace trace;
    // Growing the vector moves the pointers, not the integers the machines point at. Declared
    // before the machines, the integers also outlive them.
    std::vector<std::unique_ptr<int32_t>> timings; // stable addresses, as the host's records
    std::vector<std::unique_ptr<Machine>> machines;
    for (size_t i = 0; i < s.Ops.size(); ++i) {
        const Op& op = s.Ops[i];
        switch (op.K) {
        case Op::NewTiming: timings.push_back(std::make_unique<int32_t>(op.A)); break;
        case Op::SetRate: *timings[op.Target] = op.A; break;
        case Op::Create: machines.push_back(std::make_unique<Machine>(process, timings[op.A].get())); break;
        // The slot stays as null, so later machines keep their ids. No later op may target this
        // one.
        case Op::Destroy: machines[op.Target].reset(); break;
        case Op::Initialize: machines[op.Target]->Initialize(); break;
        case Op::SetTrackCount: machines[op.Target]->SetTrackCount(op.A); break;
        // Only the note byte reaches the model; the three bytes above it are dropped.
        case Op::SetTrack: machines[op.Target]->SetNote(op.A, uint8_t(op.B & 0xFF)); break;
        case Op::ApplyValues: machines[op.Target]->ApplyValues(); break;
        case Op::Slot5: break;
        case Op::Render: {
            RenderRecord r;
            r.OpIndex = i;
            r.Machine = op.Target;
            r.Count = op.A;
            // A negative count still gets the guard: -300 allocates 8 samples, while Render below
            // receives -300 itself.
            r.Buffer.resize(size_t(std::max(op.A, 0)) + BufferGuard);
            // The op's index is the salt, so a trace to be compared with this one must use the
            // same salt.
            FillJunk(r.Buffer.data(), r.Buffer.size(), uint32_t(i));
            Machine::Mixing mix;
            r.Result = machines[op.Target]->Render(r.Buffer.data(), op.A, &mix);
            r.ScratchCalls = mix.ScratchCalls;
            r.AddCounts = mix.AddCounts;
            trace.push_back(std::move(r));
            break;
        }
        }
    }
    return trace;
}

namespace {

const int Rates[] = {22050, 44100, 48000, 96000};

// Out of 100 draws about 60 are notes with the octave in the high four bits and 1..12 in the low
// four (octave 4, note 10 is 0x4A), 20 are 255, 12 are odd bytes and 8 are the empty value 0.
uint8_t NoteByte(Dice& d) {
    int r = d.Range(0, 99);
    if (r < 60) return uint8_t(d.Range(0, 9) << 4 | d.Range(1, 12));
    if (r < 80) return 255;
    if (r < 92) {
        // bytes the host's encoding never produces
        const uint8_t odd[] = {0x40, 0x4D, 0x4E, 0x4F, 0x00 | 0x0F, 0xA1, 0xAC, 0xF0, 0xF5, 0xFE, 0x9D, 0x90};
        return d.Pick(odd);
    }
    return 0;
}

uint32_t TrackBytes(Dice& d, uint8_t note) { return note | (d.Next() & 0xFFFFFF00u); }

} // namespace

// Ids are never stored in the ops' results: the two counters here mirror the positions RunOnModel
// gives its vectors, so each NewTiming or Create must advance its counter once. Adding or moving a
// draw changes the script a seed stands for.
Scenario RandomScenario(uint32_t seed, const Shape& shape) {
    Dice d(seed);
    Scenario s;
    auto add = [&](Op::Kind k, int target, int a = 0, uint32_t b = 0) { s.Ops.push_back(Op{k, target, a, b}); };
    int timings = 0, machines = 0;
    std::vector<int> live;

    auto newMachine = [&] {
        int t;
        // The first machine has no record to share and must make one. Later ones share an existing
        // record about 40% of the time, so one SetRate can then reach several machines.
        if (timings == 0 || d.Chance(0.6)) {
            add(Op::NewTiming, 0, d.Pick(Rates));
            t = timings++;
        } else {
            t = d.Range(0, timings - 1);
        }
        if (d.Chance(0.2)) add(Op::SetRate, t, d.Pick(Rates));
        int id = machines++;
        add(Op::Create, 0, t);
        // A change between Create and Initialize shows whether the rate is read at Initialize
        // rather than at construction.
        if (d.Chance(0.2)) add(Op::SetRate, t, d.Pick(Rates));
        add(Op::Initialize, id, int(d.Next()));
        add(Op::SetTrackCount, id, d.Range(1, 16));
        live.push_back(id);
    };

    // One machine exists before the first row, and a Destroy needs two live ones, so the modulo by
    // live.size() below never divides by zero.
    newMachine();
    // A maximum below the minimum is raised to it: 4 and 3 give exactly 4.
    const int wanted = d.Range(std::max(1, shape.MinMachines), std::max(shape.MinMachines, shape.MaxMachines));
    for (int row = 0; row < shape.Rows; ++row) {
        if (int(live.size()) < wanted && d.Chance(0.2))
            newMachine();
        else if (live.size() > 1 && d.Chance(0.03)) {
            size_t k = d.Next() % live.size();
            add(Op::Destroy, live[k]);
            live.erase(live.begin() + long(k));
        }
        if (d.Chance(0.05)) add(Op::SetRate, d.Range(0, timings - 1), d.Pick(Rates));
        if (d.Chance(0.03)) add(Op::Initialize, live[d.Next() % live.size()], int(d.Next()));

        std::vector<int> order = live;
        // A Fisher-Yates shuffle on the script's own dice; std::shuffle may order differently from
        // one standard library to another.
        for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[d.Next() % i]);
        for (int m : order) {
            if (d.Chance(0.08)) {
                // Counts outside 0..16 test the clamp: -7 plays no tracks and 20 plays 16.
                const int odd[] = {0, -1, -7, 17, 20, 1000, 1, 2, 16, 3, 8, 12};
                add(Op::SetTrackCount, m, d.Chance(0.5) ? d.Pick(odd) : d.Range(1, 16));
            }
            std::vector<int> written;
            // All 16 tracks may be written, whatever the track count, so notes also land beyond
            // the active ones.
            for (int tr = 0; tr < MaxTracks; ++tr) {
                if (!d.Chance(shape.NoteChance)) continue;
                add(Op::SetTrack, m, tr, TrackBytes(d, NoteByte(d)));
                written.push_back(tr);
            }
            add(Op::ApplyValues, m);
            if (d.Chance(0.1)) add(Op::Slot5, m);
            // Usually the host writes the empty value back; sometimes it leaves the
            // note standing, so the next delivery starts it again.
            if (d.Chance(0.8))
                for (int tr : written) add(Op::SetTrack, m, tr, TrackBytes(d, 0));
        }

        const int rowLength = d.Range(shape.MinRow, shape.MaxRow);
        // Every live machine renders the same total per row, cut and interleaved differently. left
        // and fixed run parallel to live, which must not change until the row is done.
        std::vector<int> left(live.size(), rowLength);
        std::vector<int> fixed(live.size());
        for (size_t k = 0; k < live.size(); ++k) {
            const int sizes[] = {1, 127, 128, 129, 256, 0, 0, 0};
            fixed[k] = d.Pick(sizes); // 0: a new random size for every call
        }
        for (;;) {
            std::vector<size_t> busy;
            for (size_t k = 0; k < live.size(); ++k)
                if (left[k] > 0) busy.push_back(k);
            if (busy.empty()) break;
            size_t k = busy[d.Next() % busy.size()];
            // An empty render takes nothing from left; the real one after it keeps the loop
            // finite.
            if (d.Chance(0.02)) {
                const int empty[] = {0, -1, -300};
                add(Op::Render, live[k], d.Pick(empty), d.Next());
            }
            int n = fixed[k] ? fixed[k] : (d.Chance(0.1) ? MaxRenderCount : d.Range(1, MaxRenderCount));
            // The last call is cut to what remains: a row of 300 at size 128 renders 128, 128 and
            // 44.
            n = std::min(n, left[k]);
            add(Op::Render, live[k], n, d.Next());
            left[k] -= n;
        }
    }
    for (int m : live) add(Op::Destroy, m);
    return s;
}

namespace {

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

} // namespace

std::string Describe(const Op& op) {
    // Indexed by Kind, so the names must keep the enumerators' order.
    static const char* const names[] = {"NewTiming",     "SetRate",  "Create",      "Destroy", "Initialize",
                                        "SetTrackCount", "SetTrack", "ApplyValues", "Render",  "Slot5"};
    char line[128];
    std::snprintf(line, sizeof line, "%s target %d a %d b 0x%08x", names[op.K], op.Target, op.A, op.B);
    return line;
}

// Test the returned string before using opIndex: it is untouched when the render counts differ,
// and after equal traces it holds the last render's op.
std::string FirstDifference(const Trace& expected, const Trace& actual, size_t* opIndex) {
    char line[512];
    if (expected.size() != actual.size()) {
        std::snprintf(line, sizeof line, "%zu renders expected, %zu made", expected.size(), actual.size());
        return line;
    }
    for (size_t r = 0; r < expected.size(); ++r) {
        const RenderRecord& e = expected[r];
        const RenderRecord& a = actual[r];
        std::snprintf(line, sizeof line, "render #%zu (op %zu, machine %d, count %d): ", r, e.OpIndex, e.Machine,
                      e.Count);
        // Copied because line is reused for the sample message.
        std::string where = line;
        if (opIndex) *opIndex = e.OpIndex;
        if (e.Result != a.Result)
            return where + "result " + (a.Result ? "true" : "false") + ", expected " + (e.Result ? "true" : "false");
        if (e.ScratchCalls != a.ScratchCalls)
            return where + std::to_string(a.ScratchCalls) + " scratch buffers asked, expected " +
                   std::to_string(e.ScratchCalls);
        if (e.AddCounts != a.AddCounts) {
            std::string got, want;
            for (unsigned c : a.AddCounts) got += std::to_string(c) + " ";
            for (unsigned c : e.AddCounts) want += std::to_string(c) + " ";
            return where + "DSP_Add counts [" + got + "], expected [" + want + "]";
        }
        if (e.Buffer.size() != a.Buffer.size()) return where + "buffer sizes differ";
        // The buffer size stands for no difference found yet.
        size_t first = e.Buffer.size(), differing = 0;
        for (size_t i = 0; i < e.Buffer.size(); ++i)
            if (Bits(e.Buffer[i]) != Bits(a.Buffer[i])) {
                if (first == e.Buffer.size()) first = i;
                ++differing;
            }
        if (differing) {
            std::snprintf(line, sizeof line, "%zu samples differ; first at %zu: %.9g (0x%08x), expected %.9g (0x%08x)",
                          differing, first, double(a.Buffer[first]), Bits(a.Buffer[first]), double(e.Buffer[first]),
                          Bits(e.Buffer[first]));
            return where + line;
        }
    }
    return "";
}

} // namespace lumo_model
