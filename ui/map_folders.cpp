// The chooser's folders and files through the system's calls: the listing
// itself (persist/map_list) is portable and reaches them only through
// MapFolderAccess.
#include "ui/map_folders.h"

#include <windows.h>

#include <cstring>

#include "instance/effect_instance.h"

namespace {

constexpr char kMapsFolder[] = "Huegrade Maps\\";

class SystemFolders final : public MapFolderAccess {
public:
    bool list_folder(const char* folder, bool (*found)(void*, const char*), void* context) override
    {
        // Every entry: the name filter of the system also matches the short
        // names of longer extensions, so the listing checks names itself.
        char pattern[MAX_PATH];
        const size_t length = std::strlen(folder);
        if (length + 2 > sizeof pattern)
            return false;
        std::memcpy(pattern, folder, length);
        std::memcpy(pattern + length, "*", 2);
        WIN32_FIND_DATAA entry;
        HANDLE find = FindFirstFileA(pattern, &entry);
        if (find == INVALID_HANDLE_VALUE)
            return false;
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !found(context, entry.cFileName))
                break;
        } while (FindNextFileA(find, &entry));
        FindClose(find);
        return true;
    }

    bool read_file(const char* path, unsigned char* buffer, size_t capacity, size_t& read, uint64_t& file_size) override
    {
        read = 0;
        file_size = 0;
        // Shared with writers: listing must not stand in anyone's way.
        HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        DWORD high = 0;
        const DWORD low = GetFileSize(file, &high);
        bool ok = !(low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR);
        if (ok) {
            file_size = (uint64_t{high} << 32) | low;
            const DWORD wanted = static_cast<DWORD>(file_size < capacity ? file_size : capacity);
            DWORD got = 0;
            ok = ReadFile(file, buffer, wanted, &got, nullptr) != 0;
            read = got;
        }
        CloseHandle(file);
        return ok;
    }
};

SystemFolders g_folders;

}  // namespace

MapFolderAccess& system_map_folders()
{
    return g_folders;
}

bool list_chooser_maps(MapList& list)
{
    // The module's folder, as the map-file dialogs start there, and the
    // package's folder of maps in it. A path the system cut short names no
    // folder: then only the ready maps.
    char module[MAX_PATH];
    char maps[MAX_PATH];
    const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(g_module), module, MAX_PATH);
    char* slash = length > 0 && length < MAX_PATH ? std::strrchr(module, '\\') : nullptr;
    if (!slash)
        return list_maps(list, g_folders, nullptr, 0);
    slash[1] = '\0';
    const size_t used = static_cast<size_t>(slash + 1 - module);
    const char* folders[2] = {module, maps};
    int count = 1;
    if (used + sizeof kMapsFolder <= sizeof maps) {
        std::memcpy(maps, module, used);
        std::memcpy(maps + used, kMapsFolder, sizeof kMapsFolder);
        count = 2;
    }
    return list_maps(list, g_folders, folders, count);
}

ListedMapCheck recheck_chooser_map(const ListedMap& map)
{
    return recheck_listed_map(g_folders, map);
}
