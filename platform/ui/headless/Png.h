// An Image as a PNG file (8-bit RGB, stored deflate blocks), for tests that
// keep what a dialog looked like. Test programs only (target lumo_ui_headless).
#pragma once

#include "platform/ui/Image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ui {

std::vector<std::uint8_t> EncodePng(const Image& image);
// False when the file cannot be written.
bool SavePng(const Image& image, const std::string& path);

} // namespace ui
