/*
 * Turns a map into its file image and back: encoding writes the magic, the count as little-endian
 * and the point records. Decoding checks the magic and header length, treats a count of 0 or less
 * as the default map, and reads records only after confirming the announced ones fit.
 */
#include "persist/map_file.h"

#include <cstring>

#include "persist/records.h"

void encode_map_file(const MapPoint* points, int32_t count, unsigned char* out)
{
    std::memcpy(out, kMapFileMagic, sizeof kMapFileMagic);
    write_le32(out + 4, static_cast<uint32_t>(count));
    write_point_records(out + kMapFileHeaderSize, points, count);
}

bool decode_map_file(const unsigned char* data, size_t size, DecodedMap& out)
{
    if (size < sizeof kMapFileMagic || std::memcmp(data, kMapFileMagic, sizeof kMapFileMagic) != 0)
        return false;
    if (size < kMapFileHeaderSize)
        return false;  // the magic alone: the count is missing
    const int32_t count = read_le32s(data + 4);
    if (count <= 0) {
        std::memcpy(out.points, kDefaultMap, sizeof kDefaultMap);
        out.point_count = kDefaultMapCount;
        return true;
    }
    // In 64 bits, so that no count can wrap around the check.
    const uint64_t bytes = uint64_t{kPointRecordSize} * static_cast<uint64_t>(count);
    // Size is at least the header here, so this subtraction cannot wrap.
    if (bytes > size - kMapFileHeaderSize)
        return false;
    // Takes the count that read_point_records returns, not the file's count.
    out.point_count = read_point_records(data + kMapFileHeaderSize, count, out.points);
    return true;
}
