#pragma once
// The window icon: 32 x 32 pixels of raw RGBA (4,096 bytes), drawn from the product logo.

#include <cstdint>
#include <vector>

namespace lk::config {

inline constexpr int kWindowIconSize = 32;

const std::vector<uint8_t>& window_icon_rgba();

}  // namespace lk::config
