// save_config and load_config: the instance's whole state as a preset blob.
#include "persist/preset_blob.h"

#include <algorithm>
#include <cstring>

#include "instance/effect_instance.h"
#include "persist/records.h"

int32_t save_preset(const EffectInstance& instance, unsigned char* data)
{
    write_le32(data + 0, static_cast<uint32_t>(instance.key_mode.load()));
    write_le32(data + 4, static_cast<uint32_t>(instance.output_mode.load()));
    write_le32(data + 8, static_cast<uint32_t>(instance.cycle_mode.load()));
    write_le32(data + 12, static_cast<uint32_t>(instance.adjust_level.load()));

    unsigned char* header = data + kBlobSettingsSize;
    for (const MapSlot& slot : instance.maps) {
        write_le32(header + kBlobEnabledAt, static_cast<uint32_t>(slot.enabled.load()));
        write_le32(header + kBlobCountAt, static_cast<uint32_t>(slot.point_count));
        write_le32(header + kBlobPointsWordAt, 0);  // an address once; means nothing stored
        std::memcpy(header + kBlobFileNameAt, slot.file_name, kFileNameSize);
        header += kBlobMapHeaderSize;
    }

    // Every writer keeps point_count within 1..kMaxMapPoints, which bounds
    // the blob at 25072 bytes.
    unsigned char* out = data + kBlobHeaderSize;
    for (const MapSlot& slot : instance.maps) {
        write_point_records(out, slot.points, slot.point_count);
        out += kPointRecordSize * static_cast<uint32_t>(slot.point_count);
    }
    return static_cast<int32_t>(out - data);
}

namespace {

void read_header(EffectInstance& instance, const unsigned char* data)
{
    instance.key_mode.store(read_le32s(data + 0));
    instance.output_mode.store(read_le32s(data + 4));
    instance.cycle_mode.store(read_le32s(data + 8));
    instance.adjust_level.store(read_le32s(data + 12));

    const unsigned char* header = data + kBlobSettingsSize;
    for (MapSlot& slot : instance.maps) {
        slot.enabled.store(read_le32s(header + kBlobEnabledAt));
        slot.point_count = read_le32s(header + kBlobCountAt);
        std::memcpy(slot.file_name, header + kBlobFileNameAt, kFileNameSize);
        // Never written by this effect, but a foreign name may fill the field.
        slot.file_name[kFileNameSize - 1] = '\0';
        header += kBlobMapHeaderSize;
    }
}

void clear_header(EffectInstance& instance)
{
    for (Shared<int32_t>* setting : {&instance.key_mode, &instance.output_mode, &instance.cycle_mode,
                                     &instance.adjust_level})
        setting->store(0);
    for (MapSlot& slot : instance.maps) {
        slot.enabled.store(0);
        slot.point_count = 0;
        std::memset(slot.file_name, 0, kFileNameSize);
    }
}

// A map without stored points gets the default map, enabled only as Map 1,
// with no file name. Should even that allocation fail, the slot keeps the
// points it holds, `held` of them.
void reset_map(MapSlot& slot, int index, int32_t held)
{
    if (!assign_default_map(slot))
        slot.point_count = held;
    slot.enabled.store(index == 0 ? 1 : 0);
    slot.file_name[0] = '\0';
}

}  // namespace

void load_preset(EffectInstance& instance, const unsigned char* data, int32_t len)
{
    const uint32_t size = static_cast<uint32_t>(len);
    int32_t held[kMapCount];
    for (int i = 0; i < kMapCount; ++i)
        held[i] = instance.maps[i].point_count;
    if (size < kBlobHeaderSize)
        clear_header(instance);
    else
        read_header(instance, data);

    uint32_t at = kBlobHeaderSize;
    for (int i = 0; i < kMapCount; ++i) {
        MapSlot& slot = instance.maps[i];
        const int32_t count = slot.point_count;
        // 64-bit so a huge count cannot wrap around the bounds check.
        const uint64_t bytes = static_cast<uint64_t>(kPointRecordSize) * static_cast<uint64_t>(count > 0 ? count : 0);
        if (count >= 1 && at <= size && bytes <= size - at) {
            // Past kMaxMapPoints only the first records are kept; the reader
            // still steps over the rest so later maps stay in place.
            MapPoint decoded[kMaxMapPoints];
            const int32_t kept = read_point_records(data + at, count, decoded);
            if (!assign_points(slot, decoded, kept))
                reset_map(slot, i, held[i]);
            at += static_cast<uint32_t>(bytes);
        } else {
            if (count >= 1)
                at = size;  // the point section ends short: nothing after it is trusted
            reset_map(slot, i, held[i]);
        }
        instance.bake_map(i);
    }

    int32_t first_enabled = 0;
    for (int i = 0; i < kMapCount; ++i) {
        if (instance.maps[i].enabled.load()) {
            first_enabled = i;
            break;
        }
    }
    instance.current_map.store(first_enabled);
    instance.next_map.store(first_enabled);
    instance.editing.store(false);
}
