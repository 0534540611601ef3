// Any byte string as a preset blob: loading must stay inside the blob and
// leave every map with 1 to 256 points, saving must stay inside the largest
// blob, and the saved form must load back to the same state. Then frames
// render through whatever was loaded, in every mode.
#include "fuzz_support.h"

namespace {

constexpr size_t kLargestBlob = 496 + 12 * 8 * 256;  // 25072

// Globals, so ASan watches their ends, and no allocation per input.
unsigned char g_saved[kLargestBlob];
unsigned char g_resaved[kLargestBlob];

size_t save(EffectInstance& instance, unsigned char* buffer)
{
    const int32_t written = instance.save_config(buffer);
    check(written >= 496 && static_cast<size_t>(written) <= kLargestBlob);
    return static_cast<size_t>(written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFF)
        return 0;
    static InstancePtr first_slot, second_slot;
    EffectInstance& first = reused_instance(first_slot);
    first.load_config(data, static_cast<int32_t>(size));
    check_maps(first);
    const size_t saved_size = save(first, g_saved);

    // Loading the saved blob gives the same header and tables. Point order
    // may differ only among points equal in position and color, which no
    // table shows.
    EffectInstance& second = reused_instance(second_slot);
    second.load_config(g_saved, static_cast<int32_t>(saved_size));
    check(save(second, g_resaved) == saved_size);
    check(std::memcmp(g_saved, g_resaved, 496) == 0);
    check(std::memcmp(first.map_tables, second.map_tables, sizeof first.map_tables) == 0);
    check(first.current_map.load() == second.current_map.load() && first.next_map.load() == second.next_map.load());

    render_every_mode(second, data, size);
    return 0;
}
