// Captures the debug assertion reports made while it lives (instead of the
// default stderr line), for tests that check which precondition failed.
#pragma once

#include "platform/DebugReport.h"

#include <string>
#include <vector>

namespace support {

class AssertionCapture {
public:
    AssertionCapture() { platform::SetAssertionHandler(&Capture, this); }
    ~AssertionCapture() { platform::SetAssertionHandler(nullptr, nullptr); }
    AssertionCapture(const AssertionCapture&) = delete;
    AssertionCapture& operator=(const AssertionCapture&) = delete;

    // Each report as "EXPRESSION|MODULE|LINE", in order.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const platform::AssertionReport& r : Reports)
            lines.push_back(std::string(r.Expression) + "|" + r.Module + "|" + std::to_string(r.Line));
        return lines;
    }

    std::vector<platform::AssertionReport> Reports;

private:
    static void Capture(const platform::AssertionReport& r, void* self) {
        static_cast<AssertionCapture*>(self)->Reports.push_back(r);
    }
};

} // namespace support
