// Load and Save of the settings dialog: one map to or from a map file chosen
// in the common file dialogs, which start in the module's own folder.
// The file format itself lives in persist/map_file. A file dropped onto the
// gradient editor goes the same way: a map file as Load reads it, a gradient
// of another tool through its reader and the fit, a picture through the map
// of its colours by lightness (a PNG whose columns are each one colour is a
// picture of a gradient, and read as one).
#include <windows.h>
#include <commdlg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "edits/instance_edits.h"
#include "gradients/fit.h"
#include "gradients/picture_map.h"
#include "gradients/readers.h"
#include "instance/recovery.h"
#include "persist/map_file.h"
#include "ui/ui.h"

namespace {

constexpr char kFilter[] = "Huegrade (*.hgd)\0*.hgd\0";
constexpr char kExtension[] = ".hgd";
constexpr size_t kExtensionLength = 4;
// Gradients of other tools are fitted as `huegrade convert` fits them.
constexpr int kDropTolerance = 2;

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
// reads it whole into a block of try_allocate. Nothing between the opening
// and the closing can leave a recovering region: try_allocate never does.
Reading read_whole_file(const char* path, size_t limit, unsigned char*& bytes, DWORD& size)
{
    bytes = nullptr;
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Reading::CannotOpen;
    DWORD high = 0;
    size = GetFileSize(file, &high);
    Reading result = Reading::Read;
    DWORD read = 0;
    if ((size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR))
        result = Reading::CannotOpen;
    else if (high != 0 || size > limit)
        result = Reading::TooLarge;
    else if (!(bytes = static_cast<unsigned char*>(try_allocate(size ? size : 1))))
        result = Reading::NoMemory;
    else if (!ReadFile(file, bytes, size, &read, nullptr) || read != size)
        result = Reading::CannotOpen;
    CloseHandle(file);
    if (result != Reading::Read) {
        release_block(bytes);
        bytes = nullptr;
    }
    return result;
}

// What a file read for a map comes to: the map and its new name, or the
// message that says why not. Plain storage only: it is filled inside a
// recovering region and read after it.
struct FileImport {
    DecodedMap map;
    char name[MAX_PATH] = "";      // the map's file name afterwards
    char message[512] = "";        // empty when the map came through
    const char* doing = "read it";  // the work under way, named when memory runs out
};

void put_text(char* out, size_t capacity, std::initializer_list<const char*> parts)
{
    size_t used = 0;
    for (const char* part : parts)
        for (; *part && used + 1 < capacity; ++part)
            out[used++] = *part;
    out[used] = '\0';
}

void refuse(FileImport& out, const std::string& message)
{
    put_text(out.message, sizeof out.message, {message.c_str()});
}

const char* name_of(const char* path)
{
    const char* name = std::strrchr(path, '\\');
    return name ? name + 1 : path;
}

// A map file, as Load reads it.
void import_map_file(const char* path, FileImport& out)
{
    out.doing = "read the file";
    unsigned char* bytes;
    DWORD size = 0;
    switch (read_whole_file(path, SIZE_MAX, bytes, size)) {
    case Reading::Read: break;
    case Reading::NoMemory:
        refuse(out, std::string(name_of(path)) + ": not enough memory to read its " + std::to_string(size) + " bytes");
        return;
    default: refuse(out, "Unable to open file for reading!"); return;
    }
    const bool valid = decode_map_file(bytes, size, out.map);
    release_block(bytes);
    if (!valid) {
        refuse(out, "Invalid HGD file!");
        return;
    }
    put_text(out.name, sizeof out.name, {name_of(path)});
}

// A dropped file: a map file as Load reads it, a gradient of another tool
// through its reader and the fit, a picture through the map of its colours.
void import_file(const char* path, FileImport& out)
{
    const char* name = name_of(path);
    const std::optional<Format> format = format_from_path(name);
    if (!format) {
        refuse(out, std::string(name) +
                        ": unknown extension: reads .hgd .ggr .svg .cpt .map .pal .act .png .jpg .jpeg .bmp .gif .tga");
        return;
    }
    if (*format == Format::Hgd) {
        import_map_file(path, out);
        return;
    }
    const bool picture = photo_format(*format) || *format == Format::Png;
    const size_t limit = picture ? kMaxPictureFileBytes : kMaxInputBytes;
    out.doing = "read the file";
    unsigned char* bytes;
    DWORD size = 0;
    switch (read_whole_file(path, limit, bytes, size)) {
    case Reading::Read: break;
    case Reading::TooLarge: refuse(out, std::string(name) + ": larger than " + std::to_string(limit >> 20) + " MiB"); return;
    case Reading::NoMemory:
        refuse(out, std::string(name) + ": not enough memory to read its " + std::to_string(size) + " bytes");
        return;
    case Reading::CannotOpen: refuse(out, "Unable to open file for reading!"); return;
    }
    // The file's name without its extension names the gradient, and with
    // ".hgd" in its place the map, so that a later Save proposes that.
    const char* dot = std::strrchr(name, '.');
    const std::string stem(name, dot ? static_cast<size_t>(dot - name) : std::strlen(name));
    ReadStatus status;
    FitResult fit;
    if (picture) {
        // The file's bytes go back as soon as the pixels are out, the pixels
        // as soon as their colours are: a host holds one of them at a time
        // beside the other.
        out.doing = "decode the picture";
        DecodedPicture pic;
        const bool decoded = decode_picture(bytes, size, kMaxHostPicturePixels, pic, status);
        release_block(bytes);
        if (!decoded) {
            refuse(out, std::string(name) + ": " + status.message());
            return;
        }
        if (*format == Format::Png && columns_uniform(pic)) {
            out.doing = "fit a map to the gradient";
            fit = fit_targets(sample_targets(middle_row_gradient(pic, stem), std::nullopt), kDropTolerance);
        } else {
            // What `huegrade palette` makes with its defaults.
            out.doing = "read the colours of the picture";
            Targets targets;
            const bool read = picture_targets(pic, targets);
            pic.release();
            if (!read) {
                refuse(out, std::string(name) + ": not enough memory to read the colours of a picture of " +
                                std::to_string(pic.width) + " x " + std::to_string(pic.height) + " pixels");
                return;
            }
            out.doing = "fit a map to the picture";
            int tolerance = 0;
            fit = fit_within_points(targets, kDefaultPicturePoints, tolerance);
        }
    } else {
        out.doing = "read the gradient";
        std::vector<Gradient> gradients;
        const bool read = read_gradients(*format, bytes, size, stem, gradients, status);
        release_block(bytes);
        if (!read) {
            refuse(out, std::string(name) + ": " + status.message());
            return;
        }
        // A file of several gradients (SVG) gives its first, as `huegrade
        // convert` names them; the fit is the tool's default.
        out.doing = "fit a map to the gradient";
        fit = fit_targets(sample_targets(gradients.front(), std::nullopt), kDropTolerance);
    }
    if (fit.points.empty() || fit.points.size() > static_cast<size_t>(kMaxMapPoints)) {
        refuse(out, std::string(name) + ": no map fits this gradient");
        return;
    }
    out.map.point_count = static_cast<int32_t>(fit.points.size());
    std::copy(fit.points.begin(), fit.points.end(), out.map.points);
    put_text(out.name, sizeof out.name, {stem.c_str(), kExtension});
}

// Reads the file in a recovering region, then puts its map into the map or
// shows the one message that says why not.
void load_file_into_map(EffectInstance& instance, int32_t map_index, const char* path, void (*import)(const char*, FileImport&))
{
    FileImport result;
    if (!run_recovering([&] { import(path, result); }))
        put_text(result.message, sizeof result.message, {name_of(path), ": not enough memory to ", result.doing});
    else if (!result.message[0] && !load_map(instance, map_index, result.map, result.name))
        put_text(result.message, sizeof result.message, {name_of(path), ": not enough memory for the map's points"});
    if (result.message[0]) {
        show_error(instance, result.message);
        return;
    }
    show_shown_map(static_cast<HWND>(instance.config_dialog), instance);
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

void load_map_path(EffectInstance& instance, int32_t map_index, const char* path)
{
    load_file_into_map(instance, map_index, path, &import_map_file);
}

void load_gradient_path(EffectInstance& instance, int32_t map_index, const char* path)
{
    load_file_into_map(instance, map_index, path, &import_file);
}
