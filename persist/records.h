// Little-endian field codecs shared by the preset blob and map files. Fields
// are read and written one by one, never by copying a struct, so the stored
// layout does not depend on the compiler's.
#pragma once

#include <cstdint>

#include "maps/map_point.h"

constexpr uint32_t kPointRecordSize = 12;

inline uint32_t read_le32(const unsigned char* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

inline int32_t read_le32s(const unsigned char* at)
{
    return static_cast<int32_t>(read_le32(at));
}

inline void write_le32(unsigned char* at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
    at[2] = static_cast<unsigned char>(value >> 16);
    at[3] = static_cast<unsigned char>(value >> 24);
}

// A MapPoint record: position, color, id.
inline MapPoint read_point_record(const unsigned char* at)
{
    return MapPoint{read_le32s(at), read_le32(at + 4), read_le32s(at + 8)};
}

inline void write_point_record(unsigned char* at, const MapPoint& point)
{
    write_le32(at, static_cast<uint32_t>(point.position));
    write_le32(at + 4, point.color);
    write_le32(at + 8, static_cast<uint32_t>(point.id));
}

// Reads `count` records (count >= 1, all present) into `out`, which holds
// kMaxMapPoints. Past the bound only the first records are kept: the one
// rule for presets and map files alike. Returns how many were kept.
inline int32_t read_point_records(const unsigned char* at, int32_t count, MapPoint* out)
{
    const int32_t kept = count < kMaxMapPoints ? count : kMaxMapPoints;
    for (int32_t j = 0; j < kept; ++j)
        out[j] = read_point_record(at + kPointRecordSize * static_cast<uint32_t>(j));
    return kept;
}

inline void write_point_records(unsigned char* at, const MapPoint* points, int32_t count)
{
    for (int32_t j = 0; j < count; ++j)
        write_point_record(at + kPointRecordSize * static_cast<uint32_t>(j), points[j]);
}
