// Any byte string as a file of one of the gradient formats (the reader is
// chosen at build time, HUEGRADE_READER): reading stays inside the bytes,
// fails only with a status, and holds at most a small multiple of the
// input's size plus a fixed amount of memory at any time (what a reader
// inside the host's process may take); whatever it accepts samples to 256
// colour words without a top byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "gradients/format_readers.h"
#include "gradients/map_text.h"
#include "gradients/picture.h"
#ifdef HUEGRADE_PICTURE
#include "gradients/picture_map.h"
#endif
#include "heap_peak.h"

namespace {

#ifdef HUEGRADE_PICTURE
// Any picture as a dropped one is read (at the gradient pictures' size, to
// keep the runs quick): a picture of a gradient as its middle row, any
// other as its colours by lightness.
bool read_picture(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out, ReadStatus& status)
{
    DecodedPicture pic;
    if (!decode_picture(data, size, kMaxGradientPicturePixels, pic, status))
        return false;
    if (columns_uniform(pic)) {
        out.push_back(middle_row_gradient(pic, stem));
        return true;
    }
    Targets targets;
    if (!picture_targets(pic, targets))
        return status.fail("", "out of memory");
    Gradient g;
    g.name = stem;
    for (uint32_t word : targets)
        g.table.push_back({channel(word, 0) / 255.0, channel(word, 1) / 255.0, channel(word, 2) / 255.0, 1});
    out.push_back(std::move(g));
    return true;
}
#endif

size_t memory_bound(size_t size)
{
    size_t fixed = size_t{16} << 20;
#ifdef HUEGRADE_PICTURE
    // The decoder's budget at the worst shape, and the samples' lightness and colour.
    fixed += picture_decode_budget(kMaxPictureSide, static_cast<int>(kMaxGradientPicturePixels / kMaxPictureSide), size) +
             static_cast<size_t>(kMaxPictureSamples) * 32;
#endif
#ifdef HUEGRADE_PNG
    fixed += png_decode_budget(kMaxPictureSide, static_cast<int>(kMaxGradientPicturePixels / kMaxPictureSide)) +
             static_cast<size_t>(kMaxGradientPicturePixels) * 4;
#endif
    return 4 * size + fixed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!heap_peak_hooked())
        std::abort();
    std::vector<Gradient> gradients;
    ReadStatus status;
    bool ok = false;
    const size_t peak = heap_peak([&] { ok = HUEGRADE_READER(data, size, "fuzz", gradients, status); });
    if (peak > memory_bound(size))
        std::abort();  // a blow-up: more memory than the input's size allows
    if (!ok) {
        if (status.ok || status.what.empty() || !gradients.empty())
            std::abort();  // a failure says what, and leaves nothing behind
        return 0;
    }
    if (gradients.empty())
        std::abort();  // a reader that accepts a file finds a gradient in it
    for (const Gradient& g : gradients) {
        if (g.source_size() == 0)
            std::abort();
        for (const auto& over : {std::optional<Rgba>{}, std::optional<Rgba>{Rgba{0.2, 0.4, 0.6, 1}}})
            for (uint32_t word : sample_targets(g, over))
                if (word >> 24)
                    std::abort();
    }
    return 0;
}
