#include "lib/config/window_icon.h"

#include <algorithm>
#include <cmath>

namespace lk::config {
namespace {

struct Color {
    double r, g, b;
};

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
    double dx = bx - ax, dy = by - ay;
    double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

bool inside_rounded_square(double x, double y, double size, double radius) {
    double cx = std::clamp(x, radius, size - radius);
    double cy = std::clamp(y, radius, size - radius);
    return std::hypot(x - cx, y - cy) <= radius;
}

// The logo: a dark rounded square with a green peak and a dot under it, 4 x 4 supersampled.
std::vector<uint8_t> draw() {
    const Color panel{0x10, 0x1d, 0x18}, green{0x25, 0xe5, 0x9a}, green2{0x13, 0xbd, 0x7b};
    const int n = kWindowIconSize;
    std::vector<uint8_t> out(static_cast<size_t>(n * n * 4), 0);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    double px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
                    if (!inside_rounded_square(px, py, n, 9)) continue;
                    Color c = panel;
                    double peak = std::min(segment_distance(px, py, 9, 22, 16, 8),
                                           segment_distance(px, py, 16, 8, 23, 22));
                    if (peak <= 1.3) c = green;
                    if (std::hypot(px - 16, py - 19) <= 2.4) c = green2;
                    r += c.r, g += c.g, b += c.b, a += 1;
                }
            }
            uint8_t* p = &out[static_cast<size_t>((y * n + x) * 4)];
            if (a > 0) {
                p[0] = static_cast<uint8_t>(std::lround(r / a));
                p[1] = static_cast<uint8_t>(std::lround(g / a));
                p[2] = static_cast<uint8_t>(std::lround(b / a));
            }
            p[3] = static_cast<uint8_t>(std::lround(a / 16 * 255));
        }
    }
    return out;
}

}  // namespace

const std::vector<uint8_t>& window_icon_rgba() {
    static const auto* icon = new std::vector<uint8_t>(draw());
    return *icon;
}

}  // namespace lk::config
