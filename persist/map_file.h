// The map file (".hgd"): the magic "HGD1", a signed count, then that many
// 12-byte point records in the map's held order. Portable: the file dialogs
// and the reading and writing of files live with the settings interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "maps/map_point.h"

constexpr unsigned char kMapFileMagic[4] = {'H', 'G', 'D', '1'};
constexpr uint32_t kMapFileHeaderSize = 8;

// Bytes of the file that holds `count` points (count 1 to kMaxMapPoints).
constexpr size_t map_file_size(int32_t count)
{
    return kMapFileHeaderSize + 12u * static_cast<size_t>(count);
}

// Writes the whole file image of `count` points, map_file_size(count) bytes.
void encode_map_file(const MapPoint* points, int32_t count, unsigned char* out);

// What a file holds, once decoded. A count of 0 or less stands for the default
// map; a longer map keeps its first kMaxMapPoints records, as presets do.
struct DecodedMap {
    int32_t point_count;
    MapPoint points[kMaxMapPoints];
};

// False when the bytes are no map file: shorter than the magic, another magic,
// or fewer bytes than the count announces (a count whose byte size cannot be
// a size at all included). Bytes after the last record are ignored. Never
// reads outside data[0, size).
bool decode_map_file(const unsigned char* data, size_t size, DecodedMap& out);

