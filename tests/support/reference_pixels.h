// A deliberately naive model of the pixel stage, written straight from the
// mode tables: one byte at a time, no tricks. Tests hold the product's loops
// (plain and SSE2, native or inside the DLL) against it.
#pragma once

#include <cstdint>

namespace reference {

inline int byte_of(uint32_t word, int index) { return static_cast<int>((word >> (8 * index)) & 0xFF); }

// Key modes 0-5; -1 for a mode out of range.
inline int key(uint32_t p, int key_mode)
{
    const int r = byte_of(p, 2), g = byte_of(p, 1), b = byte_of(p, 0);
    switch (key_mode) {
    case 0: return r;
    case 1: return g;
    case 2: return b;
    case 3: { const int k = (r + g + b) / 2; return k > 255 ? 255 : k; }
    case 4: { int m = r; if (g > m) m = g; if (b > m) m = b; return m; }
    case 5: return (r + g + b) / 3;
    default: return -1;
    }
}

// Output modes 0-9 on entry t and pixel p; `level` 0-255 for Adjustable.
inline uint32_t combine(uint32_t t, uint32_t p, int output_mode, int level)
{
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        const int tb = byte_of(t, i), pb = byte_of(p, i);
        int v = 0;
        switch (output_mode) {
        case 0: v = tb; break;
        case 1: v = tb + pb > 255 ? 255 : tb + pb; break;
        case 2: v = tb > pb ? tb : pb; break;
        case 3: v = tb < pb ? tb : pb; break;
        case 4: v = (tb + pb) / 2; break;
        case 5: v = pb - tb < 0 ? 0 : pb - tb; break;
        case 6: v = tb - pb < 0 ? 0 : tb - pb; break;
        case 7: v = tb * pb / 256; break;
        case 8: v = tb ^ pb; break;
        case 9: v = tb * level / 256 + pb * (256 - level) / 256; if (v > 255) v = 255; break;
        }
        if (i == 3 && (output_mode == 2 || output_mode == 3)) {
            // Maximum and Minimum: top bytes compared as signed 8-bit; the OR
            // of both when the pixel's is greater, else 0.
            const int ts = static_cast<int8_t>(tb), ps = static_cast<int8_t>(pb);
            v = ps > ts ? (tb | pb) : 0;
        }
        out |= static_cast<uint32_t>(v) << (8 * i);
    }
    return out;
}

// The whole stage over a frame, as the product must do it.
inline void recolor(const uint32_t* table, uint32_t* frame, int32_t count, int key_mode, int output_mode, int level)
{
    if (count <= 0 || key_mode < 0 || key_mode > 5 || output_mode < 0 || output_mode > 9)
        return;
    for (int32_t i = 0; i < count; ++i)
        frame[i] = combine(table[key(frame[i], key_mode)], frame[i], output_mode, level);
}

}  // namespace reference
