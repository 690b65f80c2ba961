#include "voice/HzFilter.h"

#include "voice/FourPole.h"

#include <cmath>
#include <complex>
#include <atomic>
#include <mutex>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCutoffRange = 1.0799999999999998; // the classic law's, c^3 * range + floor
constexpr double kCutoffFloor = 0.08;
constexpr double kMaxFeedback = 3.3;
// The search's ends: a filter all but closed, and the classic law's most
// open one (at low rates a corner above it is out of reach: it stays there).
constexpr double kLowestCoef = 1e-4;
constexpr double kHighestCoef = kCutoffRange + kCutoffFloor;
constexpr int kSearchSteps = 60; // bisections: far below a double's last bit of Hz
constexpr int kTurnScan = 512;   // steps scanned for the loop's 180-degree point
// Each of the four poles 3/4 dB down: the whole filter 3 dB down.
const double kPoleCornerPower = std::pow(10.0, -0.3 / kFilterPoles);

double ClassicCoef(double c) { return c * c * c * kCutoffRange + kCutoffFloor; }

// One pole and its zero at angular frequency w (radians per sample).
std::complex<double> Pole(double a, double w) {
    const std::complex<double> z1 = std::polar(1.0, -w);
    return (1.0 + kInputMemory * z1) / (1.0 - (1.0 - a) * z1);
}

// The loop's phase less -pi at w: the feedback's one-sample delay, then the
// four poles (their gain is real and positive, so it adds no phase).
double LoopPhase(double a, double w) { return -w + kFilterPoles * std::arg(Pole(a, w)) + kPi; }

} // namespace

// |pole(w)|^2 / |pole(0)|^2 is linear over linear in x = cos w, so the
// corner has a closed form: (1 + m^2 + 2mx)(1 - p)^2 = (1 + m)^2 g (1 + p^2 - 2px)
// with m = 0.3, p = 1 - a and g the pole's share of -3 dB. A filter still
// above -3 dB at half the rate has its corner there.
double FilterCornerHz(double a, double rate) {
    const double p = 1 - a, m = kInputMemory;
    const double dcLine = (1 + m) * (1 + m) * kPoleCornerPower;
    auto drop = [&](double x) {
        return (1 + m * m + 2 * m * x) * (1 - p) * (1 - p) - dcLine * (1 + p * p - 2 * p * x);
    };
    if (drop(-1) >= 0) return rate / 2;
    const double x =
        (dcLine * (1 + p * p) - (1 + m * m) * (1 - p) * (1 - p)) / (2 * m * (1 - p) * (1 - p) + 2 * p * dcLine);
    return std::acos(x < -1 ? -1 : x > 1 ? 1 : x) * rate / (2 * kPi);
}

// The phase falls from 0 at w = 0; the first crossing of -pi is bracketed
// by a scan and then bisected.
LoopTurn FilterLoopTurn(double a, double rate) {
    double lo = 0, hi = kPi;
    for (int k = 1; k <= kTurnScan; ++k) {
        const double w = kPi * k / kTurnScan;
        if (LoopPhase(a, w) <= 0) {
            hi = w;
            break;
        }
        lo = w;
    }
    for (int i = 0; i < kSearchSteps; ++i) {
        const double mid = (lo + hi) / 2;
        (LoopPhase(a, mid) > 0 ? lo : hi) = mid;
    }
    const double w = (lo + hi) / 2;
    return {w * rate / (2 * kPi), FilterGain(a) * std::pow(std::abs(Pole(a, w)), kFilterPoles)};
}

namespace {

// The corner rises with the coefficient over the whole search range.
double CoefForCorner(double hz, double rate) {
    double lo = kLowestCoef, hi = kHighestCoef;
    for (int i = 0; i < kSearchSteps; ++i) {
        const double mid = (lo + hi) / 2;
        (FilterCornerHz(mid, rate) < hz ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

void Fill(HzFilterTable& table) {
    for (int k = 0; k <= kHzFilterSteps; ++k) {
        const double a = ClassicCoef(double(k) / kHzFilterSteps);
        const double scaled = CoefForCorner(FilterCornerHz(a, kClassicFilterRate), table.Rate);
        table.Coef[k] = scaled;
        table.FeedbackScale[k] = FilterLoopTurn(a, kClassicFilterRate).Gain / FilterLoopTurn(scaled, table.Rate).Gain;
    }
}

} // namespace

namespace {
// The tables made so far, newest first; a node is never changed once
// published, nor freed.
struct TableNode {
    HzFilterTable Table;
    const TableNode* Next = nullptr;
};
std::atomic<const TableNode*> g_tables{nullptr};

const HzFilterTable* Find(const TableNode* node, int32_t rate) {
    for (; node; node = node->Next)
        if (node->Table.Rate == rate) return &node->Table;
    return nullptr;
}
} // namespace

// A rate seen before costs a walk of the published list, with no lock: a
// voice built afresh on the audio thread (a MIDI player's all sound off)
// finds the table its machine's Initialize made.
const HzFilterTable* HzFilterFor(int32_t rate) {
    if (rate == kClassicFilterRate || rate <= 0) return nullptr;
    if (const HzFilterTable* table = Find(g_tables.load(std::memory_order_acquire), rate)) return table;
    static std::mutex making; // constant-initialised
    std::lock_guard<std::mutex> lock(making);
    const TableNode* head = g_tables.load(std::memory_order_acquire);
    if (const HzFilterTable* table = Find(head, rate)) return table;
    TableNode* node = new TableNode;
    node->Table.Rate = rate;
    Fill(node->Table);
    node->Next = head;
    g_tables.store(node, std::memory_order_release);
    return &node->Table;
}

FilterCoefficients HzFilterCoefficients(const HzFilterTable& table, double c, double q) {
    const double at = c * kHzFilterSteps;
    int k = int(at);
    if (k >= kHzFilterSteps) k = kHzFilterSteps - 1;
    const double t = at - k;
    const double a = table.Coef[k] + (table.Coef[k + 1] - table.Coef[k]) * t;
    const double scale = table.FeedbackScale[k] + (table.FeedbackScale[k + 1] - table.FeedbackScale[k]) * t;
    return {a, q * kMaxFeedback * scale};
}
