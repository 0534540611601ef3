// The maps the gradient editor's chooser offers: the ready maps built into
// the module, then the user's own map files from a few folders. Everything a
// listed map needs to be drawn and shown (its name and points) is read once,
// when the list is made, so that nothing is read while the pointer moves.
// Portable: the folders and files are reached through MapFolderAccess, which
// the settings interface implements with the system's calls and the tests
// with real or made-up folders.
//
// Every block is taken with try_allocate and checked; when memory runs out
// the list ends where it got to (the ready maps, or nothing), never a crash.
#pragma once

#include <cstddef>
#include <cstdint>

#include "maps/map_point.h"

// A path with its terminating NUL fits in this many characters (MAX_PATH):
// a longer folder and name together is a file the system's calls cannot
// open, and is left out.
constexpr size_t kMaxMapPathSize = 260;
// At most this many of the user's maps are listed (the first by name).
constexpr int32_t kMaxUserMaps = 200;
// At most this many files are read per listing, so that a folder full of
// files that are no map files cannot hold the menu up.
constexpr int32_t kMaxExaminedFiles = 1000;
// The most bytes of a file read: a map file's header and the most records a
// map keeps; the rest of a longer file plays no part in what it holds.
constexpr size_t kMaxMapFileRead = 8 + 12 * static_cast<size_t>(kMaxMapPoints);

// How the listing reaches folders and files.
class MapFolderAccess {
public:
    // Calls `found(context, name)` with the name (no folder) of every entry
    // of `folder`, a path ending in its separator; a false from `found`
    // stops the walk. False when the folder cannot be read (none there).
    virtual bool list_folder(const char* folder, bool (*found)(void* context, const char* name), void* context) = 0;
    // Reads the first bytes of the file at `path` into `buffer`, at most
    // `capacity` of them: `read` bytes came, and the whole file holds
    // `file_size`. False when it cannot be opened or read.
    virtual bool read_file(const char* path, unsigned char* buffer, size_t capacity, size_t& read,
                           uint64_t& file_size) = 0;

protected:
    ~MapFolderAccess() = default;
};

struct ListedMap {
    const char* name;        // the file's name without ".hgd"
    const char* path;        // the user's file (folder and name); null for a ready map
    const MapPoint* points;  // in the file's order, as Load takes them
    int32_t point_count;     // 1 to kMaxMapPoints
};

// The chooser's maps. Owns everything its entries point to.
struct MapList {
    ListedMap* maps = nullptr;  // the ready maps, then the user's
    int32_t count = 0;
    int32_t ready_count = 0;    // maps[0, ready_count) are the ready maps
    void* storage = nullptr;    // the blocks behind the entries
};

// The ready maps built into the module, in the order they are listed: by
// name, letters of either case alike.
int32_t ready_map_count();

// Makes the list: the ready maps, then the `.hgd` files (either case) of
// each of `folders` (paths ending in their separator; the same folder twice
// is read once) that read as map files, by name, leaving out those whose
// points equal a ready map's or an earlier listed file's of the same name,
// at most kMaxUserMaps. Files that are no map files are left out silently.
// False when memory ran out: the list then holds what it got to (the ready
// maps, or nothing), each entry whole. `list` must be empty (or released).
bool list_maps(MapList& list, MapFolderAccess& access, const char* const* folders, int folder_count);
// Gives back everything the list holds; it is then empty.
void release_map_list(MapList& list);

// The table the effect bakes from the map's points, for drawing it (the
// points stay as listed: baking sorts a copy).
void bake_listed_map(const ListedMap& map, MapTable& table);

// Whether a listed map can still be taken as it was listed: a ready map
// always can; a user's file is read again.
enum class ListedMapCheck { Same, Gone, Changed };
ListedMapCheck recheck_listed_map(MapFolderAccess& access, const ListedMap& map);

// What to tell the user when a check is not Same, for one "Error" box,
// written into `text` (cut to fit, NUL-terminated; no heap): the file's
// name, then that it is gone or changed and that the map stays as it was.
void listed_map_message(ListedMapCheck check, const ListedMap& map, char* text, size_t size);

// The map's file name as a map records it: the name with ".hgd" after it,
// cut to `size` - 1 characters, the remaining bytes NUL.
void listed_map_file_name(const ListedMap& map, char* file_name, size_t size);
