// A 24-bit BMP of w x h pixels for tests of the picture readers: `rows` rows
// of data after the header (fewer than h makes a cut file, 0 a header alone),
// each pixel `color(x, y)` 0x00RRGGBB, or grey 0x404040 without it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<unsigned char> bmp_file(int w, int h, int rows, uint32_t (*color)(int x, int y) = nullptr)
{
    const uint32_t stride = (static_cast<uint32_t>(w) * 3 + 3) & ~3u;
    const uint32_t data = stride * static_cast<uint32_t>(rows);
    std::vector<unsigned char> out(54 + static_cast<size_t>(data), 0x40);
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            out[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    std::fill(out.begin(), out.begin() + 54, 0);
    out[0] = 'B', out[1] = 'M';
    put(2, 54 + data, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<uint32_t>(w), 4);
    put(22, static_cast<uint32_t>(h), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, data, 4);
    for (int y = 0; color && y < rows; ++y)  // bottom row first, blue green red
        for (int x = 0; x < w; ++x)
            put(54 + static_cast<size_t>(h - 1 - y) * stride + 3 * static_cast<size_t>(x), color(x, y), 3);
    return out;
}
