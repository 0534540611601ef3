// Any byte string as a file of one of the huegrade tool's formats (the
// reader is chosen at build time, HUEGRADE_READER): reading stays inside the
// bytes and fails only by ParseError, and whatever it accepts samples to
// 256 colour words without a top byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "gradients/format_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<Gradient> gradients;
    try {
        gradients = HUEGRADE_READER(data, size, "fuzz");
    } catch (const ParseError&) {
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
