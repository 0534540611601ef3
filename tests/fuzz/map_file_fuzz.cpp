// Any byte string as a map file: the reader stays inside the bytes and either
// refuses them or yields 1 to 256 points; a map loaded from them saves to a
// file that loads back to the same points and saves to the same bytes. Then
// frames render through the map in every mode. The same bytes as a file in
// a folder of the chooser's list, which reads only their start: listed with
// the points the reader yields from all of them, or left out when it refuses
// them or they equal a ready map's.
#include "fuzz_support.h"
#include "edits/instance_edits.h"
#include "persist/map_file.h"
#include "persist/map_list.h"

namespace {

unsigned char g_saved[8 + 12 * 256];
unsigned char g_resaved[8 + 12 * 256];

class OneFile final : public MapFolderAccess {
public:
    const uint8_t* data;
    size_t size;
    bool list_folder(const char*, bool (*found)(void*, const char*), void* context) override
    {
        found(context, "fuzzed.hgd");
        return true;
    }
    bool read_file(const char*, unsigned char* buffer, size_t capacity, size_t& read, uint64_t& file_size) override
    {
        read = size < capacity ? size : capacity;
        std::memcpy(buffer, data, read);
        file_size = size;
        return true;
    }
};

bool same_points(const MapPoint* a, int32_t a_count, const MapPoint* b, int32_t b_count)
{
    return a_count == b_count && std::memcmp(a, b, sizeof(MapPoint) * static_cast<size_t>(a_count)) == 0;
}

void check_listing(const uint8_t* data, size_t size, bool decoded_ok, const DecodedMap& decoded)
{
    OneFile file;
    file.data = data;
    file.size = size;
    const char* folder = "/";
    MapList list;
    check(list_maps(list, file, &folder, 1));
    if (list.count > list.ready_count) {
        const ListedMap& listed = list.maps[list.ready_count];
        check(decoded_ok && same_points(listed.points, listed.point_count, decoded.points, decoded.point_count));
        check(recheck_listed_map(file, listed) == ListedMapCheck::Same);
    } else if (decoded_ok) {
        bool ready = false;
        for (int32_t i = 0; i < list.ready_count; ++i)
            ready = ready || same_points(list.maps[i].points, list.maps[i].point_count, decoded.points,
                                         decoded.point_count);
        check(ready);
    }
    release_map_list(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static DecodedMap decoded;
    const bool decoded_ok = decode_map_file(data, size, decoded);
    check_listing(data, size, decoded_ok, decoded);
    if (!decoded_ok)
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
