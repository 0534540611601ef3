// Any byte string as a dropped picture of one format (chosen at build time,
// HUEGRADE_PICTURE_FORMAT: "PNG", "JPEG", "BMP", "GIF" or "TGA"), through the
// guarded decode alone, at the drop's own bound and budget: the decoder
// stays inside the bytes and inside its budget, fails only with a status,
// and what it returns holds the pixels it says. Inputs that start as another
// format are left to that format's target. The colours and the fit of a
// decoded picture have their own target (picture_reader).
//
// Speed: a few bytes can declare a picture of 24 megapixels, and stb_image
// then fills all of it (a GIF's canvas, a JPEG's or BMP's rows past the end
// of the data as zeros): seconds under the sanitizers. Such inputs are legal
// and stay in reach, but a picture of more than kCheapPixels is decoded only
// with the chance kCheapPixels / its pixels, chosen by a hash of the input
// (the same input always runs the same way): each input costs at most about
// what a picture of kCheapPixels does, and the fuzzer spends its time on the
// code, not on filling pages.
#include <sanitizer/asan_interface.h>
#include <stb_image.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gradients/picture.h"
#include "gradients/picture_map.h"
#include "gradients/stb_budget.h"
#include "heap_peak.h"

namespace {

// The messages, and each block's own bookkeeping in the budget's hooks.
constexpr size_t kSlack = size_t{64} << 10;

void check(bool condition)
{
    if (!condition)
        std::abort();  // libFuzzer keeps the input
}

constexpr int64_t kCheapPixels = int64_t{1} << 14;

// How many inputs of this format were decoded, and how many large ones left out.
size_t g_decoded = 0, g_left_out = 0;
void report()
{
    std::fprintf(stderr, "%s: %zu inputs decoded, %zu of more than %lld pixels left out by chance\n",
                 HUEGRADE_PICTURE_FORMAT, g_decoded, g_left_out, static_cast<long long>(kCheapPixels));
}
const int g_reported = std::atexit(report);

// Whether to decode an input whose header declares `pixels`: always up to
// kCheapPixels, beyond that with the chance kCheapPixels / pixels.
bool chosen(const uint8_t* data, size_t size, int64_t pixels)
{
    if (pixels <= kCheapPixels)
        return true;
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 1099511628211ull;
    return static_cast<int64_t>((h >> 16) % static_cast<uint64_t>(pixels)) < kCheapPixels;
}

// The pixels the header declares (the decode reads it again, with its own
// budget and guard); 0 when it cannot be read, or must not be.
int64_t declared_pixels(const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t>(INT_MAX) || (std::strcmp(picture_format(data, size), "JPEG") == 0 && !jpeg_tables_sound(data, size)))
        return 0;
    int w = 0, h = 0, comp = 0;
    const StbBudget budget(size_t{1} << 17);
    const int read = stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &comp);
    return read && w > 0 && h > 0 ? int64_t{w} * h : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    check(heap_peak_hooked() && g_reported == 0);
    if (std::strcmp(picture_format(data, size), HUEGRADE_PICTURE_FORMAT) != 0)
        return -1;  // another format's input: kept out of this corpus
    if (!chosen(data, size, declared_pixels(data, size))) {
        ++g_left_out;
        return -1;
    }
    ++g_decoded;
    DecodedPicture pic;
    ReadStatus status;
    bool ok = false;
    const size_t peak =
        heap_peak([&] { ok = decode_picture(data, size, kMaxHostPicturePixels, pic, status); });
    if (!ok) {
        // A failure says what and returns no pixels; the decoder took no
        // more than the largest picture's budget.
        check(!status.ok && !status.what.empty() && pic.pixels == nullptr);
        const int narrow = static_cast<int>(kMaxHostPicturePixels / kMaxPictureSide);
        check(peak <= std::max(picture_decode_budget(kMaxPictureSide, narrow, size),
                                 picture_decode_budget(narrow, kMaxPictureSide, size)) +
                            kSlack);
        return 0;
    }
    check(status.ok && pic.pixels != nullptr);
    check(pic.width >= 1 && pic.height >= 1 && pic.width <= kMaxPictureSide && pic.height <= kMaxPictureSide &&
          int64_t{pic.width} * pic.height <= kMaxHostPicturePixels);
    check(pic.channels >= 1 && pic.channels <= 4);
    // Within the budget of its own size, and every pixel it claims is there.
    check(peak <= picture_decode_budget(pic.width, pic.height, size) + kSlack);
    const size_t bytes = static_cast<size_t>(pic.width) * static_cast<size_t>(pic.height) * static_cast<size_t>(pic.channels);
    check(__asan_region_is_poisoned(pic.pixels, bytes) == nullptr);
    return 0;
}
