#include "persist/map_list.h"

#include <cstring>

#include "persist/ready_maps.h"

int32_t ready_map_count()
{
    return kReadyMapCount;
}

bool list_maps(MapList& list, MapFolderAccess&, const char* const*, int)
{
    list = MapList{};
    return true;
}

void release_map_list(MapList& list)
{
    list = MapList{};
}

ListedMapCheck recheck_listed_map(MapFolderAccess&, const ListedMap&)
{
    return ListedMapCheck::Same;
}

void listed_map_message(ListedMapCheck, const ListedMap&, char* text, size_t size)
{
    if (size)
        text[0] = '\0';
}

void listed_map_file_name(const ListedMap& map, char* file_name, size_t size)
{
    std::memset(file_name, 0, size);
    const size_t name = std::strlen(map.name);
    std::memcpy(file_name, map.name, name < size - 1 ? name : size - 1);
}
