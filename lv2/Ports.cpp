#include "lv2/Ports.h"

#include <cmath>

const ParamSetter kKnobSetters[kKnobsPerRecord] = {SetAttack, SetDecay, SetSustain, SetRelease, SetScale, SetOffset};

int KnobValue(float portValue, int previous) {
    if (std::isnan(portValue)) return previous;
    if (portValue <= kKnobMin) return kKnobMin;
    if (portValue >= kKnobMax) return kKnobMax;
    return int(std::lround(portValue));
}
