/*
 * Builds preset blobs byte by byte in little-endian order, and compares two blobs while ignoring
 * the fields a writer fills with its own addresses or stray name bytes. build writes the fixed
 * 496-byte header first: four settings words, then one 60-byte header per map. It then appends
 * each map's point records in map order, so a blob's size follows from the stop counts. gallery
 * supplies the gradients that MapEntry values point into.
 */
#include "preset.h"

#include <cstring>

namespace preset {

const std::vector<Gradient>& gallery()
{
    // Built on the first call and kept for the program's life, so MapEntry may hold pointers into
    // it. Each map's stops start at key 0 and end at 255, in ascending order.
    static const std::vector<Gradient> maps = {
        {"Fire", {{0, 0x000000}, {70, 0x6A0800}, {130, 0xD83000}, {185, 0xFF9000}, {230, 0xFFE040}, {255, 0xFFFFE0}}},
        {"Ocean", {{0, 0x000814}, {70, 0x002A66}, {140, 0x0070A8}, {200, 0x20B8C8}, {240, 0xA0F0E8}, {255, 0xF0FFFF}}},
        {"Sepia", {{0, 0x1A0E04}, {90, 0x5C3E22}, {170, 0xB08A5C}, {255, 0xFFF2D6}}},
        {"Rainbow",
         {{0, 0xFF0000},
          {42, 0xFF8C00},
          {85, 0xFFF000},
          {128, 0x00D040},
          {170, 0x00A0FF},
          {212, 0x3020FF},
          {255, 0xB000FF}}},
        {"Thermal",
         {{0, 0x000000},
          {40, 0x1A0060},
          {90, 0x8000A0},
          {140, 0xE02040},
          {190, 0xFF8000},
          {230, 0xFFE000},
          {255, 0xFFFFFF}}},
    };
    return maps;
}

namespace {

const Gradient kBlackToWhite = {"Default", {{0, 0x000000}, {255, 0xFFFFFF}}};

// Least significant byte first, e.g. 0x01020304 becomes 04 03 02 01.
void put32(unsigned char* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

std::vector<unsigned char> build(const Settings& settings, const std::vector<MapEntry>& maps)
{
    // Zero-filled, so the array-address words and the name fields stay 0 without being written.
    std::vector<unsigned char> blob(kHeaderSize, 0);
    put32(&blob[0], settings.key_mode);
    put32(&blob[4], settings.output_mode);
    put32(&blob[8], settings.cycle_mode);
    put32(&blob[12], settings.adjust_level);

    for (int i = 0; i < kMapCount; ++i) {
        // Entries beyond the eighth are never read.
        const MapEntry entry = i < static_cast<int>(maps.size()) ? maps[i] : MapEntry{};
        // The gradient's name is not stored, only its stops. With no maps at all the blob is 496 +
        // 8 × 2 × 12 = 688 bytes.
        const Gradient& gradient = entry.gradient ? *entry.gradient : kBlackToWhite;
        unsigned char* header = &blob[16 + kMapHeaderSize * i];
        put32(header + 0, entry.enabled ? 1 : 0);
        put32(header + 4, static_cast<uint32_t>(gradient.stops.size()));
        // header + 8: the writer's array address, meaningless here; 0.
        // header + 12: 48 bytes of file name, empty.

        uint32_t id = 1;
        for (const Stop& stop : gradient.stops) {
            unsigned char record[kPointSize];
            put32(record + 0, static_cast<uint32_t>(stop.position));
            put32(record + 4, stop.color);
            // Ids count from 1 again within each map.
            put32(record + 8, id++);
            blob.insert(blob.end(), record, record + kPointSize);
        }
    }
    return blob;
}

bool same_content(const std::vector<unsigned char>& loaded, const std::vector<unsigned char>& saved)
{
    // Blobs of different lengths, or too short to hold the header, never match.
    if (loaded.size() != saved.size() || loaded.size() < kHeaderSize)
        return false;
    // Works on copies, so the callers' blobs are left as they were.
    std::vector<unsigned char> a = loaded, b = saved;
    for (int i = 0; i < kMapCount; ++i) {
        // Offset 8 of map i's header, the array-address word, zeroed in both copies.
        const size_t words = 16 + kMapHeaderSize * i + 8;
        put32(&a[words], 0);
        put32(&b[words], 0);
        // Bytes after the name's terminator are not part of the name.
        const size_t name = 16 + kMapHeaderSize * i + 12;
        for (unsigned char* n : {&a[name], &b[name]}) {
            // A name with no terminator within its 48 bytes is kept whole.
            size_t len = strnlen(reinterpret_cast<const char*>(n), 48);
            std::memset(n + len, 0, 48 - len);
        }
    }
    return a == b;
}

}  // namespace preset
