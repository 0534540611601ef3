// Load and Save of the settings dialog: one map to or from a map file chosen
// in the common file dialogs, which start in the module's own folder.
// The file format itself lives in persist/map_file. A file dropped onto the
// gradient editor goes the same way: this file reads it, and the import
// (edits/map_import) turns its bytes into the map: a map file as Load reads
// it, a gradient of another tool through its reader and the fit, a picture
// through the map of its colours by lightness.
#include <windows.h>
#include <commdlg.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "edits/instance_edits.h"
#include "edits/map_import.h"
#include "persist/map_file.h"
#include "ui/ui.h"

namespace {

constexpr char kFilter[] = "Huegrade (*.hgd)\0*.hgd\0";
constexpr char kExtension[] = ".hgd";
constexpr size_t kExtensionLength = 4;

void show_error(const EffectInstance& instance, const char* text)
{
    MessageBoxA(static_cast<HWND>(instance.config_dialog), text, "Error", MB_ICONERROR);
}

// The module's folder with `name` after it, into a path buffer. A folder too
// deep for the whole path proposes the name alone, in that folder all the
// same: a path cut short could name another file.
void compose_start(char (&path)[MAX_PATH], char (&folder)[MAX_PATH], const char* name)
{
    folder[0] = '\0';
    const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(g_module), folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        folder[0] = '\0';  // no path, or a cut one: start wherever the dialog likes
    else if (char* slash = std::strrchr(folder, '\\'))
        slash[1] = '\0';
    else
        folder[0] = '\0';
    const size_t used = std::strlen(folder);
    if (used + std::strlen(name) < MAX_PATH) {
        std::memcpy(path, folder, used);
        std::strcpy(path + used, name);
    } else {
        std::strcpy(path, name);
    }
}

void fill_dialog(OPENFILENAMEA& ofn, char (&path)[MAX_PATH], const char* folder, const char* title, DWORD flags)
{
    std::memset(&ofn, 0, sizeof ofn);
    ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
    ofn.lpstrFilter = kFilter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = path;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrInitialDir = folder[0] ? folder : nullptr;
    ofn.lpstrTitle = title;
    ofn.Flags = flags;
}

// The chosen path with ".hgd" after it unless it ends so already (case
// counts). False when the longer path would not fit.
bool add_extension(char (&path)[MAX_PATH])
{
    const size_t length = std::strlen(path);
    if (length >= kExtensionLength && std::memcmp(path + length - kExtensionLength, kExtension, kExtensionLength) == 0)
        return true;
    if (length + kExtensionLength >= MAX_PATH)
        return false;
    std::memcpy(path + length, kExtension, kExtensionLength + 1);
    return true;
}

// Writes the whole file; false if any write, the flush or the close failed.
bool write_file(const char* path, const MapSlot& slot, bool& opened)
{
    const size_t size = map_file_size(slot.point_count);
    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(size));
    FILE* file = bytes ? std::fopen(path, "wb") : nullptr;
    opened = file != nullptr;
    if (!file) {
        std::free(bytes);
        return false;
    }
    encode_map_file(slot.points, slot.point_count, bytes);
    bool written = std::fwrite(bytes, 1, size, file) == size;
    // Some runtimes' fclose reports no failure of its final flush: flush first.
    written = std::fflush(file) == 0 && written && !std::ferror(file);
    written = std::fclose(file) == 0 && written;
    std::free(bytes);
    return written;
}

enum class Reading { Read, CannotOpen, TooLarge, NoMemory };

// Opens the path as Load does (no other opener may write meanwhile) and
// reads it whole into a fresh block of the C heap, no more than `limit`
// bytes.
Reading read_whole_file(const char* path, size_t limit, unsigned char*& bytes, DWORD& size)
{
    bytes = nullptr;
    size = 0;
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Reading::CannotOpen;
    DWORD high = 0;
    size = GetFileSize(file, &high);
    Reading result = Reading::Read;
    DWORD read = 0;
    if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        result = Reading::CannotOpen;
    else if (high != 0 || size > limit)
        result = Reading::TooLarge;
    else if (!(bytes = static_cast<unsigned char*>(std::malloc(size ? size : 1))))
        result = Reading::NoMemory;
    else if (!ReadFile(file, bytes, size, &read, nullptr) || read != size)
        result = Reading::CannotOpen;
    CloseHandle(file);
    if (result != Reading::Read) {
        std::free(bytes);
        bytes = nullptr;
    }
    return result;
}

// Why a file was not read, as the user is told.
ImportResult refusal(Reading reading, const char* path)
{
    if (reading == Reading::TooLarge)
        return import_too_large(path);
    if (reading != Reading::NoMemory)
        return import_refusal("Unable to open file for reading!");
    const char* slash = std::strrchr(path, '\\');
    ImportResult result = import_refusal(slash ? slash + 1 : path);
    const size_t used = std::strlen(result.message);
    lstrcpynA(result.message + used, ": not enough memory to read the file", static_cast<int>(sizeof result.message - used));
    return result;
}

}  // namespace

// Both flows serve the open settings dialog of this instance and report to
// it. The file dialogs have no owner, so the host stays usable meanwhile and
// may destroy the dialog or the instance: nothing is touched after that. The
// user may also switch maps meanwhile: the file still goes to or from the
// map of the click, and the controls then show the map shown now.

void save_map_file_flow(EffectInstance& instance, int32_t map_index)
{
    HWND dialog = static_cast<HWND>(instance.config_dialog);
    if (map_index < 0 || map_index >= kMapCount || edited_instance(dialog) != &instance)
        return;
    char folder[MAX_PATH];
    char path[MAX_PATH];
    const char* name = instance.maps[map_index].file_name;
    compose_start(path, folder, name[0] ? name : "New Map.hgd");
    OPENFILENAMEA ofn;
    fill_dialog(ofn, path, folder, "Save Huegrade", OFN_EXPLORER);

    const EditSession session(&instance);
    if (!GetSaveFileNameA(&ofn) || !session.still_open())
        return;
    bool opened = false;
    MapSlot& slot = instance.maps[map_index];
    if (!add_extension(path) || !write_file(path, slot, opened)) {
        show_error(instance, opened ? "Unable to write the whole file!" : "Unable open file for writing!");
        return;
    }
    record_file_name(slot, path);
    show_shown_map(dialog, instance);
}

void load_map_file_flow(EffectInstance& instance, int32_t map_index)
{
    HWND dialog = static_cast<HWND>(instance.config_dialog);
    if (map_index < 0 || map_index >= kMapCount || edited_instance(dialog) != &instance)
        return;
    char folder[MAX_PATH];
    char path[MAX_PATH];
    compose_start(path, folder, "*.hgd");
    OPENFILENAMEA ofn;
    fill_dialog(ofn, path, folder, "Load Huegrade", OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY);

    const EditSession session(&instance);
    if (!GetOpenFileNameA(&ofn) || !session.still_open())
        return;
    load_map_path(instance, map_index, path);
}

namespace {

// What an import leaves to say and show.
void finish_import(EffectInstance& instance, const ImportResult& result)
{
    if (result.message[0])
        show_error(instance, result.message);
    if (result.changed)
        show_shown_map(static_cast<HWND>(instance.config_dialog), instance);
}

}  // namespace

void load_map_path(EffectInstance& instance, int32_t map_index, const char* path)
{
    ImportResult result;
    {
        const WaitCursor wait;
        unsigned char* bytes = nullptr;
        DWORD size = 0;
        const Reading reading = read_whole_file(path, SIZE_MAX, bytes, size);
        if (reading != Reading::Read) {
            result = refusal(reading, path);
        } else {
            result = import_map_file(instance, map_index, StepKind::Load, path, bytes, size);
            std::free(bytes);
        }
    }
    finish_import(instance, result);
}

void load_gradient_path(EffectInstance& instance, int32_t map_index, const char* path, StepKind kind)
{
    // An unknown extension is refused before the file is opened.
    if (!import_reads(path)) {
        finish_import(instance, import_file(instance, map_index, kind, path, nullptr, 0));
        return;
    }
    ImportResult result;
    {
        const WaitCursor wait;
        unsigned char* bytes = nullptr;
        DWORD size = 0;
        const Reading reading = read_whole_file(path, import_size_limit(path), bytes, size);
        if (reading != Reading::Read)
            result = refusal(reading, path);
        else
            result = import_file_taking(instance, map_index, kind, path, bytes, size);
    }
    finish_import(instance, result);
}
