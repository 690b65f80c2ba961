#include "lv2/Ports.h"

#include <cmath>

namespace {
// The level laws use no rate.
void SetSustainAt(ParamData& record, int value, int32_t) { SetSustain(record, value); }
void SetScaleAt(ParamData& record, int value, int32_t) { SetScale(record, value); }
void SetOffsetAt(ParamData& record, int value, int32_t) { SetOffset(record, value); }
} // namespace

const KnobSetter kKnobSetters[kKnobsPerRecord] = {SetAttackAt, SetDecayAt, SetSustainAt,
                                                  SetReleaseAt, SetScaleAt, SetOffsetAt};

int KnobValue(float portValue, int previous) {
    if (std::isnan(portValue)) return previous;
    if (portValue <= kKnobMin) return kKnobMin;
    if (portValue >= kKnobMax) return kKnobMax;
    return int(std::lround(portValue));
}

float LevelValue(float portValue, float previous) {
    if (std::isnan(portValue)) return previous;
    return portValue < kMinLevelDb ? kMinLevelDb : portValue > kMaxLevelDb ? kMaxLevelDb : portValue;
}
