#include "edits/map_import.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "edits/instance_edits.h"
#include "gradients/fit.h"
#include "gradients/map_text.h"
#include "gradients/picture_map.h"
#include "gradients/readers.h"
#include "persist/map_file.h"

namespace {

// Gradients of other tools are fitted as `huegrade convert` fits them.
constexpr int kImportTolerance = 2;
constexpr char kUnreadable[] = "Unable to open file for reading!";

ImportResult refused(std::string message)
{
    return {false, std::move(message)};
}

ImportResult loaded(EffectInstance& instance, int map, StepKind kind, const DecodedMap& decoded, const char* name)
{
    if (!load_map(instance, map, decoded, name, kind))
        return refused(kUnreadable);
    return {true, {}};
}

// The part of a path after its last backslash.
const char* name_of(const char* path)
{
    const char* slash = std::strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

// Read or fitted points into the map; `refusal` when there are none or too many.
ImportResult load_points(EffectInstance& instance, int map, StepKind kind, const std::vector<MapPoint>& points,
                         const char* name, const std::string& refusal)
{
    if (points.empty() || points.size() > static_cast<size_t>(kMaxMapPoints))
        return refused(refusal);
    DecodedMap decoded;
    decoded.point_count = static_cast<int32_t>(points.size());
    std::copy(points.begin(), points.end(), decoded.points);
    return loaded(instance, map, kind, decoded, name);
}

// Whoever gave the bytes decides whether they go back early.
struct Bytes {
    const unsigned char* data;
    size_t size;
    bool owned;
    void release()
    {
        if (owned)
            std::free(const_cast<unsigned char*>(data));
        data = nullptr;
        owned = false;
    }
    ~Bytes() { release(); }
};

ImportResult import_picture(EffectInstance& instance, int map, StepKind kind, Format format, const std::string& name,
                            const std::string& stem, Bytes& bytes)
{
    // The file's bytes go back as soon as the pixels are out, the pixels as
    // soon as their colours are: a host holds one of them at a time beside
    // the other.
    ReadStatus status;
    DecodedPicture pic;
    const bool decoded = decode_picture(bytes.data, bytes.size, kMaxHostPicturePixels, pic, status);
    bytes.release();
    if (!decoded)
        return refused(name + ": " + status.message());
    FitResult fit;
    if (format == Format::Png && columns_uniform(pic)) {
        fit = fit_targets(sample_targets(middle_row_gradient(pic, stem), std::nullopt), kImportTolerance);
    } else {
        // What `huegrade palette` makes with its defaults.
        Targets targets;
        const bool read = picture_targets(pic, targets);
        pic.release();
        if (!read)
            return refused(name + ": not enough memory to read the colours of a picture of " +
                           std::to_string(pic.width) + " x " + std::to_string(pic.height) + " pixels");
        int tolerance = 0;
        fit = fit_within_points(targets, kDefaultPicturePoints, tolerance);
    }
    return load_points(instance, map, kind, fit.points, (stem + ".hgd").c_str(), name + ": no map fits this gradient");
}

ImportResult import_bytes(EffectInstance& instance, int map, StepKind kind, const char* path, Bytes& bytes)
{
    const std::string name = name_of(path);
    const std::optional<Format> format = format_from_path(name);
    if (!format)
        return refused(name +
                       ": unknown extension: reads .hgd .ggr .svg .cpt .map .pal .act .png .jpg .jpeg .bmp .gif .tga");
    if (*format == Format::Hgd)
        return import_map_file(instance, map, kind, path, bytes.data, bytes.size);
    // The file's name without its extension names the gradient, and with
    // ".hgd" in its place the map, so that a later Save proposes that.
    const size_t dot = name.rfind('.');
    const std::string stem = name.substr(0, dot);
    if (photo_format(*format) || *format == Format::Png)
        return import_picture(instance, map, kind, *format, name, stem, bytes);
    ReadStatus status;
    std::vector<Gradient> gradients;
    const bool read = read_gradients(*format, bytes.data, bytes.size, stem, gradients, status);
    bytes.release();
    if (!read)
        return refused(name + ": " + status.message());
    // A file of several gradients (SVG) gives its first, as `huegrade
    // convert` names them; the fit is the tool's default.
    const FitResult fit = fit_targets(sample_targets(gradients.front(), std::nullopt), kImportTolerance);
    return load_points(instance, map, kind, fit.points, (stem + ".hgd").c_str(), name + ": no map fits this gradient");
}

}  // namespace

bool import_reads(const char* path)
{
    return format_from_path(name_of(path)).has_value();
}

size_t import_size_limit(const char* path)
{
    const std::optional<Format> format = format_from_path(name_of(path));
    if (!format || *format == Format::Hgd)
        return SIZE_MAX;
    return photo_format(*format) || *format == Format::Png ? kMaxPictureFileBytes : kMaxInputBytes;
}

std::string import_too_large_message(const char* path)
{
    return std::string(name_of(path)) + ": larger than " + std::to_string(import_size_limit(path) >> 20) + " MiB";
}

ImportResult import_file(EffectInstance& instance, int map, StepKind kind, const char* path,
                         const unsigned char* bytes, size_t size)
{
    Bytes held{bytes, size, false};
    return import_bytes(instance, map, kind, path, held);
}

ImportResult import_file_taking(EffectInstance& instance, int map, StepKind kind, const char* path,
                                unsigned char* bytes, size_t size)
{
    Bytes held{bytes, size, true};
    return import_bytes(instance, map, kind, path, held);
}

ImportResult import_map_file(EffectInstance& instance, int map, StepKind kind, const char* path,
                             const unsigned char* bytes, size_t size)
{
    DecodedMap decoded;
    if (!decode_map_file(bytes, size, decoded))
        return refused("Invalid HGD file!");
    return loaded(instance, map, kind, decoded, path);
}

ImportResult import_text(EffectInstance& instance, int map, const char* text, size_t size)
{
    ReadStatus status;
    std::vector<Gradient> read;
    if (!read_map_text(reinterpret_cast<const uint8_t*>(text), size, std::string(), read, status))
        return refused("The text on the clipboard is no map: " + status.message() + ".\n\nPaste reads " +
                       kMapTextForms + ", spread evenly from 0 to 255.");
    return load_points(instance, map, StepKind::Paste, read.front().points, nullptr, std::string());
}

ImportResult import_map_bytes(EffectInstance& instance, int map, const unsigned char* bytes, size_t size)
{
    DecodedMap decoded;
    if (!decode_map_file(bytes, size, decoded))
        return refused("The map on the clipboard is damaged: nothing was pasted.");
    return loaded(instance, map, StepKind::Paste, decoded, nullptr);
}

std::string map_as_text(const MapSlot& slot)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(static_cast<size_t>(slot.point_count) * 14);
    for (int32_t j = 0; j < slot.point_count; ++j) {
        const MapPoint& p = slot.points[j];
        out += std::to_string(p.position);
        out += " #";
        for (int shift = 20; shift >= 0; shift -= 4)
            out += kHex[(p.color >> shift) & 0xF];
        out += "\r\n";
    }
    return out;
}

std::string map_as_bytes(const MapSlot& slot)
{
    std::string out(map_file_size(slot.point_count), '\0');
    encode_map_file(slot.points, slot.point_count, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}
