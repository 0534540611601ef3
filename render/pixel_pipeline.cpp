#include "render/pixel_pipeline.h"

#include <algorithm>

#include "render/pixel_loops.h"
#include "render/pixel_ops.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

using namespace pixel_ops;

template <class Key, class Out>
struct PlainLoop {
    static void run(const uint32_t* table, uint32_t* frame, int32_t count, uint32_t level)
    {
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t p = frame[i];
            frame[i] = Out::combine(table[Key::key(p)], p, level);
        }
    }
};

using Keys = TypeList<KeyRed, KeyGreen, KeyBlue, KeyHalfSum, KeyMaxChannel, KeyThirdSum>;
using Outs = TypeList<OutReplace, OutAdditive, OutMaximum, OutMinimum, OutHalf, OutSubtractive1,
                      OutSubtractive2, OutMultiply, OutXor, OutAdjustable>;

constexpr PixelLoopTable kPlainLoops = make_loop_table<PlainLoop, Keys, Outs>();

}  // namespace

PixelLoop plain_pixel_loop(int32_t key_mode, int32_t output_mode)
{
    return kPlainLoops.find(key_mode, output_mode);
}

bool cpu_has_sse2()
{
#if defined(__x86_64__)
    return true;
#elif defined(__i386__)
    // Asked once; a racing first call computes the same answer.
    static int known = -1;
    if (known < 0) {
        unsigned eax, ebx, ecx, edx;
        known = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & bit_SSE2) ? 1 : 0;
    }
    return known == 1;
#else
    return false;
#endif
}

void recolor_pixels(const MapTable& table, uint32_t* frame, int32_t count, int32_t key_mode, int32_t output_mode,
                    int32_t adjust_level)
{
    if (count <= 0)
        return;
    PixelLoop loop = cpu_has_sse2() ? sse2_pixel_loop(key_mode, output_mode) : nullptr;
    if (!loop)
        loop = plain_pixel_loop(key_mode, output_mode);
    if (!loop)
        return;
    loop(table.entry, frame, count, static_cast<uint32_t>(std::clamp<int32_t>(adjust_level, 0, 255)));
}
