// The per-pixel formulas of the plain loops, one function each. A pixel or
// entry is a word 0xTTRRGGBB; every formula below works on each byte by
// itself, bytes taken as unsigned 0-255, divisions dropping the remainder.
// The SSE2 loops must give exactly these results, top byte included.
#pragma once

#include <algorithm>
#include <cstdint>

namespace pixel_ops {

inline uint32_t red(uint32_t p) { return (p >> 16) & 0xFFu; }
inline uint32_t green(uint32_t p) { return (p >> 8) & 0xFFu; }
inline uint32_t blue(uint32_t p) { return p & 0xFFu; }

// Keys. The top byte never enters one.
struct KeyRed { static uint32_t key(uint32_t p) { return red(p); } };
struct KeyGreen { static uint32_t key(uint32_t p) { return green(p); } };
struct KeyBlue { static uint32_t key(uint32_t p) { return blue(p); } };
// (R + G + B) / 2, at most 255: sums of 510 and more give 255.
struct KeyHalfSum {
    static uint32_t key(uint32_t p) { return std::min((red(p) + green(p) + blue(p)) >> 1, 255u); }
};
struct KeyMaxChannel {
    static uint32_t key(uint32_t p) { return std::max({red(p), green(p), blue(p)}); }
};
// (R + G + B) / 3, always 0-255.
struct KeyThirdSum {
    static uint32_t key(uint32_t p) { return (red(p) + green(p) + blue(p)) / 3; }
};

// Applies a formula f(t_byte, p_byte) to all four bytes.
template <class F>
inline uint32_t each_byte(uint32_t t, uint32_t p, F f)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= (f((t >> shift) & 0xFFu, (p >> shift) & 0xFFu) & 0xFFu) << shift;
    return out;
}

// Maximum and Minimum share their top byte: with both top bytes read as
// signed, the OR of the two when the pixel's is greater, else 0.
inline uint32_t max_min_top(uint32_t t, uint32_t p)
{
    const bool pixel_greater = static_cast<int8_t>(p >> 24) > static_cast<int8_t>(t >> 24);
    return pixel_greater ? (t | p) & 0xFF000000u : 0u;
}

// Combinations of the entry t with the pixel p; `level` is L, 0-255.
struct OutReplace {
    static uint32_t combine(uint32_t t, uint32_t, uint32_t) { return t; }
};
// min(t + p, 255)
struct OutAdditive {
    static uint32_t combine(uint32_t t, uint32_t p, uint32_t)
    {
        return each_byte(t, p, [](uint32_t a, uint32_t b) { return std::min(a + b, 255u); });
    }
};
// max(t, p) on the color bytes
struct OutMaximum {
    static uint32_t combine(uint32_t t, uint32_t p, uint32_t)
    {
        return (each_byte(t, p, [](uint32_t a, uint32_t b) { return std::max(a, b); }) & 0x00FFFFFFu) |
               max_min_top(t, p);
    }
};
// min(t, p) on the color bytes
struct OutMinimum {
    static uint32_t combine(uint32_t t, uint32_t p, uint32_t)
    {
        return (each_byte(t, p, [](uint32_t a, uint32_t b) { return std::min(a, b); }) & 0x00FFFFFFu) |
               max_min_top(t, p);
    }
};
// (t + p) / 2
struct OutHalf {
    static uint32_t combine(uint32_t t, uint32_t p, uint32_t)
    {
        return each_byte(t, p, [](uint32_t a, uint32_t b) { return (a + b) >> 1; });
    }
};
// max(p - t, 0)
struct OutSubtractive1 {
    static uint32_t combine(uint32_t t, uint32_t p, uint32_t)
    {
        return each_byte(t, p, [](uint32_t a, uint32_t b) { return b > a ? b - a : 0u; });
    }
};
// max(t - p, 0)
struct OutSubtractive2 {
    static uint32_t combine(uint32_t t, uint32_t p, uint32_t)
    {
        return each_byte(t, p, [](uint32_t a, uint32_t b) { return a > b ? a - b : 0u; });
    }
};
// (t * p) / 256: white times white is 254
struct OutMultiply {
    static uint32_t combine(uint32_t t, uint32_t p, uint32_t)
    {
        return each_byte(t, p, [](uint32_t a, uint32_t b) { return (a * b) >> 8; });
    }
};
struct OutXor {
    static uint32_t combine(uint32_t t, uint32_t p, uint32_t) { return t ^ p; }
};
// (t * L) / 256 + (p * (256 - L)) / 256, each quotient by itself; with L at
// most 255 the sum is at most 255, and L = 0 gives p back exactly.
struct OutAdjustable {
    static uint32_t combine(uint32_t t, uint32_t p, uint32_t level)
    {
        return each_byte(t, p, [level](uint32_t a, uint32_t b) { return ((a * level) >> 8) + ((b * (256 - level)) >> 8); });
    }
};

}  // namespace pixel_ops
