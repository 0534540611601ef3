#include "persist/map_list.h"

#include <cstring>

#include "instance/recovery.h"
#include "persist/map_file.h"
#include "persist/ready_maps.h"
#include "persist/records.h"

namespace {

constexpr char kExtension[] = ".hgd";
constexpr size_t kExtensionLength = 4;

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names in the order the chooser lists them: letters of either case alike
// (as the ready maps are ordered when built in), then byte by byte.
int compare_names(const char* a, const char* b)
{
    for (size_t i = 0;; ++i) {
        const unsigned char x = static_cast<unsigned char>(lower(a[i]));
        const unsigned char y = static_cast<unsigned char>(lower(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            break;
    }
    return std::strcmp(a, b);
}

bool same_text_any_case(const char* a, const char* b)
{
    for (; lower(*a) == lower(*b); ++a, ++b)
        if (!*a)
            return true;
    return false;
}

bool same_points(const ListedMap& map, const DecodedMap& decoded)
{
    return map.point_count == decoded.point_count &&
           std::memcmp(map.points, decoded.points, sizeof(MapPoint) * static_cast<size_t>(decoded.point_count)) == 0;
}

// What a file holds, from its first `read` bytes of `file_size`, as Load
// would take the whole file: a map of more than kMaxMapPoints records keeps
// its first ones when the file holds them all, and nothing past them counts.
bool decode_read(unsigned char* bytes, size_t read, uint64_t file_size, DecodedMap& out)
{
    if (file_size == read)
        return decode_map_file(bytes, read, out);
    if (read != kMaxMapFileRead || file_size < read)
        return false;  // read short, or the file changed meanwhile
    const int32_t count = read_le32s(bytes + 4);
    if (count > kMaxMapPoints) {
        const uint64_t needed = kMapFileHeaderSize + uint64_t{kPointRecordSize} * static_cast<uint64_t>(count);
        if (needed > file_size)
            return false;
        write_le32(bytes + 4, static_cast<uint32_t>(kMaxMapPoints));
    }
    return decode_map_file(bytes, read, out);
}

// A file that may hold a map: a name ending in ".hgd" (either case) with
// something before it, whose path fits.
struct Candidate {
    int32_t folder;
    char name[kMaxMapPathSize];
};

// The first kMaxExaminedFiles names of the folders, by name, kept as a heap
// whose top is the last of them, so that a folder of any number of files
// takes a bounded space and time. Grown as names come.
struct Candidates {
    Candidate* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    const char* const* folders = nullptr;
    int32_t folder = 0;
    bool out_of_memory = false;
};

bool before(const Candidate& a, const Candidate& b)
{
    const int order = compare_names(a.name, b.name);
    return order != 0 ? order < 0 : a.folder < b.folder;
}

void sift_down(Candidate* items, int32_t count, int32_t at)
{
    for (;;) {
        int32_t largest = at;
        const int32_t left = 2 * at + 1;
        if (left < count && before(items[largest], items[left]))
            largest = left;
        if (left + 1 < count && before(items[largest], items[left + 1]))
            largest = left + 1;
        if (largest == at)
            return;
        const Candidate swapped = items[at];
        items[at] = items[largest];
        items[largest] = swapped;
        at = largest;
    }
}

void sift_up(Candidate* items, int32_t at)
{
    while (at > 0) {
        const int32_t parent = (at - 1) / 2;
        if (!before(items[parent], items[at]))
            return;
        const Candidate swapped = items[at];
        items[at] = items[parent];
        items[parent] = swapped;
        at = parent;
    }
}

bool take_name(void* context, const char* name)
{
    Candidates& c = *static_cast<Candidates*>(context);
    const size_t length = std::strlen(name);
    const size_t folder_length = std::strlen(c.folders[c.folder]);
    if (length <= kExtensionLength || folder_length + length >= kMaxMapPathSize ||
        !same_text_any_case(name + length - kExtensionLength, kExtension))
        return true;
    Candidate item;
    item.folder = c.folder;
    std::memcpy(item.name, name, length + 1);
    if (c.count == kMaxExaminedFiles) {
        // Full: the new name takes the place of the last one if it goes before it.
        if (before(item, c.items[0])) {
            c.items[0] = item;
            sift_down(c.items, c.count, 0);
        }
        return true;
    }
    if (c.count == c.capacity) {
        int32_t capacity = c.capacity ? c.capacity * 2 : 64;
        if (capacity > kMaxExaminedFiles)
            capacity = kMaxExaminedFiles;
        void* grown = try_reallocate(c.items, sizeof(Candidate) * static_cast<size_t>(capacity));
        if (!grown) {
            c.out_of_memory = true;
            return false;
        }
        c.items = static_cast<Candidate*>(grown);
        c.capacity = capacity;
    }
    c.items[c.count] = item;
    sift_up(c.items, c.count++);
    return true;
}

// The heap into ascending order, in place.
void sort_heap(Candidate* items, int32_t count)
{
    for (int32_t end = count - 1; end > 0; --end) {
        const Candidate last = items[0];
        items[0] = items[end];
        items[end] = last;
        sift_down(items, end, 0);
    }
}

bool read_folders(Candidates& c, MapFolderAccess& access, const char* const* folders, int folder_count)
{
    c.folders = folders;
    for (int i = 0; i < folder_count && !c.out_of_memory; ++i) {
        bool seen = false;  // the same folder given twice is read once
        for (int j = 0; j < i && !seen; ++j)
            seen = same_text_any_case(folders[i], folders[j]);
        if (seen)
            continue;
        c.folder = i;
        access.list_folder(folders[i], &take_name, &c);
    }
    if (c.out_of_memory)
        return false;
    sort_heap(c.items, c.count);
    return true;
}

// The ready maps into the list: names from the built-in text, points from
// the built-in bytes into one block (the list's storage).
bool list_ready_maps(MapList& list)
{
    int32_t total = 0;
    const unsigned char* at = kReadyMapPoints;
    for (int32_t i = 0; i < kReadyMapCount; ++i) {
        const int32_t count = *at + 1;
        total += count;
        at += 1 + 4 * count;
    }
    MapPoint* points = static_cast<MapPoint*>(try_allocate(sizeof(MapPoint) * static_cast<size_t>(total)));
    if (!points)
        return false;
    list.storage = points;
    const char* name = kReadyMapNames;
    at = kReadyMapPoints;
    for (int32_t i = 0; i < kReadyMapCount; ++i) {
        const int32_t count = *at++ + 1;
        list.maps[i] = {name, nullptr, points, count};
        for (int32_t j = 0; j < count; ++j, at += 4)
            *points++ = {at[0], static_cast<uint32_t>(at[1] | at[2] << 8 | at[3] << 16), j};
        name += std::strlen(name) + 1;
    }
    list.count = list.ready_count = kReadyMapCount;
    return true;
}

// Whether the decoded file adds nothing: the points of a ready map, or of a
// file of the same name listed already (the same file reached twice, or its
// copy in the other folder).
bool already_listed(const MapList& list, const char* name, size_t name_length, const DecodedMap& decoded)
{
    for (int32_t i = 0; i < list.count; ++i) {
        const ListedMap& map = list.maps[i];
        if (!same_points(map, decoded))
            continue;
        if (i < list.ready_count)
            return true;
        if (std::strlen(map.name) == name_length) {
            size_t k = 0;
            while (k < name_length && lower(map.name[k]) == lower(name[k]))
                ++k;
            if (k == name_length)
                return true;
        }
    }
    return false;
}

// One user's map into the list: a block holding its points, name and path.
bool add_user_map(MapList& list, const char* path, const char* name, size_t name_length, const DecodedMap& decoded)
{
    const size_t points_size = sizeof(MapPoint) * static_cast<size_t>(decoded.point_count);
    const size_t path_size = std::strlen(path) + 1;
    unsigned char* block = static_cast<unsigned char*>(try_allocate(points_size + name_length + 1 + path_size));
    if (!block)
        return false;
    std::memcpy(block, decoded.points, points_size);
    char* stored_name = reinterpret_cast<char*>(block + points_size);
    std::memcpy(stored_name, name, name_length);
    stored_name[name_length] = '\0';
    char* stored_path = stored_name + name_length + 1;
    std::memcpy(stored_path, path, path_size);
    list.maps[list.count++] = {stored_name, stored_path, reinterpret_cast<MapPoint*>(block), decoded.point_count};
    return true;
}

void release_user_maps(MapList& list)
{
    for (int32_t i = list.ready_count; i < list.count; ++i)
        release_block(const_cast<MapPoint*>(list.maps[i].points));
    list.count = list.ready_count;
}

// Reads the file (its first bytes, see decode_read); false when it holds no map.
bool read_map(MapFolderAccess& access, const char* path, DecodedMap& decoded)
{
    unsigned char bytes[kMaxMapFileRead];
    size_t read = 0;
    uint64_t file_size = 0;
    return access.read_file(path, bytes, sizeof bytes, read, file_size) && read <= sizeof bytes &&
           decode_read(bytes, read, file_size, decoded);
}

bool list_user_maps(MapList& list, MapFolderAccess& access, const char* const* folders, int folder_count)
{
    Candidates c;
    if (!read_folders(c, access, folders, folder_count)) {
        release_block(c.items);
        return false;
    }
    bool whole = true;
    DecodedMap decoded;
    char path[kMaxMapPathSize];
    for (int32_t i = 0; i < c.count && list.count - list.ready_count < kMaxUserMaps; ++i) {
        const Candidate& file = c.items[i];
        const size_t folder_length = std::strlen(folders[file.folder]);
        const size_t length = std::strlen(file.name);
        std::memcpy(path, folders[file.folder], folder_length);
        std::memcpy(path + folder_length, file.name, length + 1);  // fits: checked when listed
        const size_t name_length = length - kExtensionLength;
        if (!read_map(access, path, decoded) || already_listed(list, file.name, name_length, decoded))
            continue;
        if (!add_user_map(list, path, file.name, name_length, decoded)) {
            whole = false;
            break;
        }
    }
    release_block(c.items);
    if (!whole)
        release_user_maps(list);
    return whole;
}

void put_text(char* text, size_t size, const char* const* parts, int count)
{
    if (!size)
        return;
    size_t used = 0;
    for (int i = 0; i < count; ++i)
        for (const char* p = parts[i]; *p && used + 1 < size; ++p)
            text[used++] = *p;
    text[used] = '\0';
}

}  // namespace

int32_t ready_map_count()
{
    return kReadyMapCount;
}

bool list_maps(MapList& list, MapFolderAccess& access, const char* const* folders, int folder_count)
{
    list = MapList{};
    const size_t slots = static_cast<size_t>(kReadyMapCount) + kMaxUserMaps;
    list.maps = static_cast<ListedMap*>(try_allocate(sizeof(ListedMap) * slots));
    if (!list.maps)
        return false;
    if (!list_ready_maps(list)) {
        release_map_list(list);
        return false;
    }
    return list_user_maps(list, access, folders, folder_count);
}

void release_map_list(MapList& list)
{
    if (list.maps)
        release_user_maps(list);
    release_block(list.storage);
    release_block(list.maps);
    list = MapList{};
}

void bake_listed_map(const ListedMap& map, MapTable& table)
{
    MapPoint points[kMaxMapPoints];
    std::memcpy(points, map.points, sizeof(MapPoint) * static_cast<size_t>(map.point_count));
    bake_points(points, map.point_count, table);
}

ListedMapCheck recheck_listed_map(MapFolderAccess& access, const ListedMap& map)
{
    if (!map.path)
        return ListedMapCheck::Same;
    // Told apart by whether the file can be read at all: a file that reads
    // but holds no map any more has changed.
    unsigned char bytes[kMaxMapFileRead];
    size_t read = 0;
    uint64_t file_size = 0;
    if (!access.read_file(map.path, bytes, sizeof bytes, read, file_size) || read > sizeof bytes)
        return ListedMapCheck::Gone;
    DecodedMap decoded;
    if (!decode_read(bytes, read, file_size, decoded) || !same_points(map, decoded))
        return ListedMapCheck::Changed;
    return ListedMapCheck::Same;
}

void listed_map_message(ListedMapCheck check, const ListedMap& map, char* text, size_t size)
{
    if (check == ListedMapCheck::Same) {
        put_text(text, size, nullptr, 0);
        return;
    }
    const char* what = check == ListedMapCheck::Gone ? ": the file is gone or can no longer be read: nothing was loaded."
                                                     : ": the file has changed since the menu opened: nothing was loaded.";
    const char* parts[] = {map.name, kExtension, what};
    put_text(text, size, parts, 3);
}

void listed_map_file_name(const ListedMap& map, char* file_name, size_t size)
{
    std::memset(file_name, 0, size);
    const char* parts[] = {map.name, kExtension};
    put_text(file_name, size, parts, 2);
}
