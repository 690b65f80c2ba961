#include "lv2/Ports.h"

#include <cmath>

namespace {
// The level laws use no rate.
void SetSustainAt(ParamData& record, double value, int32_t) { SetSustainFine(record, value); }
void SetScaleAt(ParamData& record, double value, int32_t) { SetScaleFine(record, value); }
void SetOffsetAt(ParamData& record, double value, int32_t) { SetOffsetFine(record, value); }
} // namespace

const KnobSetter kKnobSetters[kKnobsPerRecord] = {SetAttackFine, SetDecayFine, SetSustainAt,
                                                  SetReleaseFine, SetScaleAt, SetOffsetAt};

double KnobValue(float portValue, double previous) {
    if (std::isnan(portValue)) return previous;
    return portValue <= kKnobMin ? kKnobMin : portValue >= kKnobMax ? kKnobMax : double(portValue);
}

int PortInteger(float portValue, int previous, int max) {
    if (std::isnan(portValue)) return previous;
    if (portValue <= 0) return 0;
    if (portValue >= float(max)) return max;
    return int(std::lround(portValue));
}

void SetFlag(ParamData& record, int flag, int value) {
    switch (flag) {
    case kHoldFlag: record.Hold = value != 0; break;
    case kCurveFlag: record.Curve = value; break;
    case kEnabledFlag: record.Enabled = value != 0; break;
    }
}

float LevelValue(float portValue, float previous) {
    if (std::isnan(portValue)) return previous;
    return portValue < kMinLevelDb ? kMinLevelDb : portValue > kMaxLevelDb ? kMaxLevelDb : portValue;
}
