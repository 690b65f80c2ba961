// The pattern `lumo render` plays when given none: host/cli/demo.txt, embedded.
#pragma once

#include <string>

namespace cli {

// The demo's text, as in the file. Called on the host thread.
std::string DemoPattern();

} // namespace cli
