// Any byte string as a map file: the reader stays inside the bytes and either
// refuses them or yields 1 to 256 points; a map loaded from them saves to a
// file that loads back to the same points and saves to the same bytes. Then
// frames render through the map in every mode.
#include "fuzz_support.h"
#include "edits/instance_edits.h"
#include "persist/map_file.h"

namespace {

unsigned char g_saved[8 + 12 * 256];
unsigned char g_resaved[8 + 12 * 256];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static DecodedMap decoded;
    if (!decode_map_file(data, size, decoded))
        return 0;
    check(decoded.point_count >= 1 && decoded.point_count <= kMaxMapPoints);

    InstancePtr instance = new_instance();
    check(load_map(*instance, 5, decoded, "fuzzed.hgd"));
    instance->current_map.store(5);
    instance->next_map.store(5);
    check_maps(*instance);

    const MapSlot& slot = instance->maps[5];
    const size_t saved_size = map_file_size(slot.point_count);
    check(saved_size <= sizeof g_saved);
    encode_map_file(slot.points, slot.point_count, g_saved);

    static DecodedMap again;
    check(decode_map_file(g_saved, saved_size, again));
    check(again.point_count == slot.point_count);
    check(std::memcmp(again.points, slot.points, sizeof(MapPoint) * static_cast<size_t>(slot.point_count)) == 0);
    encode_map_file(again.points, again.point_count, g_resaved);
    check(std::memcmp(g_saved, g_resaved, saved_size) == 0);

    render_every_mode(*instance, data, size);
    return 0;
}
