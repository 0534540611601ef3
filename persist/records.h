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
