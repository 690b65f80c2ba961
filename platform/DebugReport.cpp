/*
 * Hands each failed check to the one installed handler, or prints it to stderr while none is set.
 */
#include "platform/DebugReport.h"

#include <cstdio>

namespace platform {
namespace {
AssertionHandler g_handler = nullptr;
void* g_context = nullptr;
} // namespace

void PrintAssertion(const AssertionReport& r, void*) {
    std::fprintf(stderr, "lumo: assertion failed: %s (module %s, line %d)\n", r.Expression, r.Module, r.Line);
}

void ReportAssertion(const char* expression, const char* module, int line) {
    // The report lives in this stack frame, so a handler that keeps it must copy the struct.
    AssertionReport report{expression, module, line};
    if (g_handler)
        g_handler(report, g_context);
    else
        PrintAssertion(report, nullptr);
}

void SetAssertionHandler(AssertionHandler handler, void* context) {
    g_handler = handler;
    g_context = context;
}

} // namespace platform
