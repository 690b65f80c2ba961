// The command-line host's pattern and sequencer as tests drive them in
// process, on the test's own thread: a pattern from text, and a whole stream
// rendered in fixed host buffers.
#pragma once

#include "host/cli/Pattern.h"
#include "host/cli/Sequencer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace support {

// The pattern `text` holds; a parse error fails the test that asked.
inline cli::Pattern Parse(const std::string& text) {
    cli::Pattern p;
    std::string error;
    EXPECT_TRUE(cli::ParsePattern(text, "t.txt", p, error)) << error;
    return p;
}

// Runs a whole stream in fixed host buffers, as `lumo render` does.
inline std::vector<float> RunStream(cli::Sequencer& seq, int buffer) {
    std::vector<float> all;
    std::vector<float> block(static_cast<size_t>(buffer));
    while (!seq.Finished()) {
        int n = seq.Process(block.data(), buffer);
        all.insert(all.end(), block.begin(), block.begin() + n);
    }
    return all;
}

} // namespace support
