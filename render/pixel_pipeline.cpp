#include "render/pixel_pipeline.h"

#include <algorithm>

#include "instance/shared_fields.h"
#include "render/pixel_loops.h"
#include "render/pixel_path_choice.h"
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
            frame[i] = Out::combine(load_shared(table[Key::key(p)]), p, level);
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

const char* pixel_path_name(PixelPath path)
{
    switch (path) {
    case kPathPlain: return "plain";
    case kPathSse2: return "sse2";
    case kPathAvx2NoGather: return "avx2-nogather";
    case kPathAvx2: return "avx2";
    case kPathAvx512: return "avx512";
    }
    return "?";
}

PixelLoop pixel_loop(PixelPath path, int32_t key_mode, int32_t output_mode)
{
    switch (path) {
    case kPathPlain: return plain_pixel_loop(key_mode, output_mode);
    case kPathSse2: return sse2_pixel_loop(key_mode, output_mode);
    case kPathAvx2NoGather: return avx2_nogather_pixel_loop(key_mode, output_mode);
    case kPathAvx2: return avx2_pixel_loop(key_mode, output_mode);
    case kPathAvx512: return avx512_pixel_loop(key_mode, output_mode);
    }
    return nullptr;
}

namespace {

#if defined(__i386__) || defined(__x86_64__)
// The register states the operating system saves on a switch (XCR0); only
// to be read once cpuid has reported OSXSAVE.
uint32_t saved_register_states()
{
    uint32_t eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return eax;
}

PixelPath detect_cpu_path()
{
    const unsigned max_leaf = __get_cpuid_max(0, nullptr);
    if (max_leaf < 1)
        return kPathPlain;
    unsigned eax, ebx, ecx, edx;
    __cpuid(1, eax, ebx, ecx, edx);
    if (!(edx & bit_SSE2))
        return kPathPlain;
    // AVX2 code also needs the system to save the upper halves of the ymm
    // registers (XCR0 bits 1 and 2).
    const bool ymm_saved = (ecx & bit_OSXSAVE) && (ecx & bit_AVX) && (saved_register_states() & 6u) == 6u;
    if (!ymm_saved || max_leaf < 7)
        return kPathSse2;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    if (!(ebx & bit_AVX2))
        return kPathSse2;
    // AVX-512 code also needs the opmask registers and all 512 bits of the 32
    // zmm registers saved (XCR0 bits 5, 6 and 7).
    constexpr unsigned avx512 = bit_AVX512F | bit_AVX512BW | bit_AVX512VL;
    const bool zmm_saved = (saved_register_states() & 0xE6u) == 0xE6u;
    if ((ebx & avx512) == avx512 && (ecx & bit_AVX512VBMI) && zmm_saved)
        return kPathAvx512;
    return kPathAvx2;
}
#else
PixelPath detect_cpu_path()
{
    return kPathPlain;
}
#endif

// -1 until first asked. Racing first calls compute the same answer, so a
// relaxed store and load are all the order needed.
int32_t g_cpu_path = -1;

}  // namespace

PixelPath cpu_pixel_path()
{
    int32_t path = __atomic_load_n(&g_cpu_path, __ATOMIC_RELAXED);
    if (path < 0) {
        path = detect_cpu_path();
        __atomic_store_n(&g_cpu_path, path, __ATOMIC_RELAXED);
    }
    return static_cast<PixelPath>(path);
}

bool cpu_has_sse2()
{
    return cpu_pixel_path() >= kPathSse2;
}

namespace {

// By hand: the module's imports stay the few the host process surely has.
bool same_text(const char* a, const char* b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

}  // namespace

int32_t pixel_path_named(const char* name)
{
    if (name)
        for (int32_t path = 0; path < kPixelPathCount; ++path)
            if (same_text(name, pixel_path_name(static_cast<PixelPath>(path))))
                return path;
    return -1;
}

PixelPath capped_pixel_path(PixelPath best, const char* cap)
{
    const int32_t named = pixel_path_named(cap);
    return named < 0 ? best : std::min(best, static_cast<PixelPath>(named));
}

void recolor_pixels(const MapTable& table, uint32_t* frame, int32_t count, int32_t key_mode, int32_t output_mode,
                    int32_t adjust_level)
{
    if (count <= 0 || key_mode < 0 || key_mode >= kKeyModeCount || output_mode < 0 ||
        output_mode >= kOutputModeCount)
        return;
    recolor_pair(key_mode, output_mode, table.entry, frame, count,
                 static_cast<uint32_t>(std::clamp<int32_t>(adjust_level, 0, 255)));
}
