// Debug assertion report. A failed precondition names its expression text,
// module and line, prints one line to stderr by default and lets execution go
// on: the system never throws or aborts on a precondition.
#pragma once

namespace platform {

struct AssertionReport {
    const char* Expression; // e.g. "ppd->Attack > 0"
    const char* Module;     // e.g. "env"
    int Line;               // e.g. 101
};

using AssertionHandler = void (*)(const AssertionReport& report, void* context);

// Reports one failed assertion. Any thread; calls the installed handler.
void ReportAssertion(const char* expression, const char* module, int line);

// Installs a handler (tests capture reports with it); null restores the default
// stderr line. Returns nothing; not meant to race with reports.
void SetAssertionHandler(AssertionHandler handler, void* context);

// The default handler's text: "assertion failed: EXPR (module MODULE, line N)".
void PrintAssertion(const AssertionReport& report, void* context);

} // namespace platform

// Checks a precondition; on failure makes the report (an AssertionReport:
// text, module and line, as the system documents them for this check; the
// machine library's are in interface/AssertionReports.h).
#define LUMO_VERIFY(cond, report)                                                                                      \
    do {                                                                                                               \
        if (!(cond)) ::platform::ReportAssertion((report).Expression, (report).Module, (report).Line);                 \
    } while (0)
