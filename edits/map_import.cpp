#include "edits/map_import.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

#include "edits/instance_edits.h"
#include "gradients/css_gradient.h"
#include "gradients/fit.h"
#include "gradients/map_text.h"
#include "gradients/picture_map.h"
#include "gradients/readers.h"
#include "instance/float_state.h"
#include "instance/recovery.h"
#include "persist/map_file.h"

// Reading and fitting run in a recovering region (instance/recovery.h): a
// host short of memory gets a refusal, not the end of its process. What the
// region finds leaves it in plain storage; the map is changed after it, by
// edits that report their own failures.

namespace {

// Gradients of other tools are fitted as `huegrade convert` fits them.
constexpr int kImportTolerance = 2;

void put_text(char* out, size_t capacity, std::initializer_list<const char*> parts)
{
    size_t used = 0;
    for (const char* part : parts)
        for (; *part && used + 1 < capacity; ++part)
            out[used++] = *part;
    out[used] = '\0';
}

// The part of a path after its last backslash.
const char* name_of(const char* path)
{
    const char* slash = std::strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

// What reading found, written inside the region and read after it.
struct Reading {
    DecodedMap map;
    bool named = false;              // the map takes `name`; else it keeps its own
    char name[kFileNameSize + 16] = "";
    char message[sizeof(ImportResult::message)] = "";  // a refusal; empty when the map came through
    const char* doing = "read it";   // the work under way, named when memory runs out
};

void refuse(Reading& out, const std::string& message)
{
    put_text(out.message, sizeof out.message, {message.c_str()});
}

// Read or fitted points into the reading; `refusal` when there are none or too many.
void take_points(Reading& out, const std::vector<MapPoint>& points, const std::string& refusal)
{
    if (points.empty() || points.size() > static_cast<size_t>(kMaxMapPoints)) {
        refuse(out, refusal);
        return;
    }
    out.map.point_count = static_cast<int32_t>(points.size());
    std::copy(points.begin(), points.end(), out.map.points);
}

void name_map(Reading& out, const std::string& stem)
{
    out.named = true;
    put_text(out.name, sizeof out.name, {stem.c_str(), ".hgd"});
}

// Whoever gave the bytes decides whether they go back early. Made outside
// the region, so that its release runs even when the region is left early.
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

void read_map_file(Reading& out, const char* path, const unsigned char* bytes, size_t size)
{
    if (!decode_map_file(bytes, size, out.map)) {
        refuse(out, "Invalid HGD file!");
        return;
    }
    out.named = true;
    put_text(out.name, sizeof out.name, {name_of(path)});
}

void read_picture(Reading& out, Format format, const std::string& name, const std::string& stem, Bytes& bytes)
{
    // The file's bytes go back as soon as the pixels are out, the pixels as
    // soon as their colours are: a host holds one of them at a time beside
    // the other.
    out.doing = "decode the picture";
    ReadStatus status;
    DecodedPicture pic;
    const bool decoded = decode_picture(bytes.data, bytes.size, kMaxHostPicturePixels, pic, status);
    bytes.release();
    if (!decoded) {
        refuse(out, name + ": " + status.message());
        return;
    }
    FitResult fit;
    if (format == Format::Png && columns_uniform(pic)) {
        out.doing = "fit a map to the gradient";
        fit = fit_targets(sample_targets(middle_row_gradient(pic, stem), std::nullopt), kImportTolerance);
    } else {
        // What `huegrade palette` makes with its defaults.
        out.doing = "read the colours of the picture";
        Targets targets;
        const bool read = picture_targets(pic, targets);
        pic.release();
        if (!read) {
            refuse(out, name + ": not enough memory to read the colours of a picture of " + std::to_string(pic.width) +
                            " x " + std::to_string(pic.height) + " pixels");
            return;
        }
        out.doing = "fit a map to the picture";
        int tolerance = 0;
        fit = fit_within_points(targets, kDefaultPicturePoints, tolerance);
    }
    take_points(out, fit.points, name + ": no map fits this gradient");
    name_map(out, stem);
}

void read_bytes(Reading& out, const char* path, Bytes& bytes)
{
    const std::string name = name_of(path);
    const std::optional<Format> format = format_from_path(name);
    if (!format) {
        refuse(out, name + ": unknown extension: reads .hgd .ggr .svg .cpt .map .pal .act .css .png .jpg .jpeg .bmp .gif .tga");
        return;
    }
    if (*format == Format::Hgd) {
        read_map_file(out, path, bytes.data, bytes.size);
        return;
    }
    // The file's name without its extension names the gradient, and with
    // ".hgd" in its place the map, so that a later Save proposes that.
    const std::string stem = name.substr(0, name.rfind('.'));
    if (photo_format(*format) || *format == Format::Png) {
        read_picture(out, *format, name, stem, bytes);
        return;
    }
    out.doing = "read the gradient";
    ReadStatus status;
    std::vector<Gradient> gradients;
    const bool read = read_gradients(*format, bytes.data, bytes.size, stem, gradients, status);
    bytes.release();
    if (!read) {
        refuse(out, name + ": " + status.message());
        return;
    }
    // A file of several gradients (SVG) gives its first, as `huegrade
    // convert` names them; the fit is the tool's default.
    out.doing = "fit a map to the gradient";
    const FitResult fit = fit_targets(sample_targets(gradients.front(), std::nullopt), kImportTolerance);
    take_points(out, fit.points, name + ": no map fits this gradient");
    name_map(out, stem);
}

// Runs `read` in a region, then puts what it found into the map as one step
// of `kind`, or says why not. `what` names the source in a memory refusal.
template <typename Read>
ImportResult import_reading(EffectInstance& instance, int map, StepKind kind, const char* what, Read&& read)
{
    Reading out;
    ImportResult result;
    // The floating-point state is set around the region, never inside it:
    // leaving a region early skips the destructors between.
    const FloatStateGuard float_state;
    if (!run_recovering([&] { read(out); }))
        put_text(result.message, sizeof result.message, {what, ": not enough memory to ", out.doing});
    else if (out.message[0])
        put_text(result.message, sizeof result.message, {out.message});
    else if (!load_map(instance, map, out.map, out.named ? out.name : nullptr, kind))
        put_text(result.message, sizeof result.message, {what, ": not enough memory for the map's points"});
    else
        result.changed = true;
    return result;
}

ImportResult import_bytes(EffectInstance& instance, int map, StepKind kind, const char* path, Bytes& bytes)
{
    return import_reading(instance, map, kind, name_of(path), [&](Reading& out) { read_bytes(out, path, bytes); });
}

}  // namespace

ImportResult import_refusal(const char* text)
{
    ImportResult result;
    put_text(result.message, sizeof result.message, {text});
    return result;
}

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

ImportResult import_too_large(const char* path)
{
    // Printed by hand: std::to_string takes the heap, which a refusal must
    // not need, and the C library's formatting adds some 29 KB to the module.
    char megabytes[16];
    char* end = megabytes + sizeof megabytes;
    *--end = '\0';
    for (size_t n = import_size_limit(path) >> 20; n > 0 || end == megabytes + sizeof megabytes - 1; n /= 10)
        *--end = static_cast<char>('0' + n % 10);
    ImportResult result;
    put_text(result.message, sizeof result.message, {name_of(path), ": larger than ", end, " MiB"});
    return result;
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
    return import_reading(instance, map, kind, name_of(path),
                          [&](Reading& out) { read_map_file(out, path, bytes, size); });
}

ImportResult import_text(EffectInstance& instance, int map, const char* text, size_t size)
{
    return import_reading(instance, map, StepKind::Paste, "The text on the clipboard", [&](Reading& out) {
        ReadStatus status;
        std::vector<Gradient> read;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
        if (!read_map_text(bytes, size, std::string(), read, status)) {
            if (holds_css_gradient(bytes, size))
                refuse(out, "The CSS gradient on the clipboard was not read: " + status.message() + ".");
            else
                refuse(out, "The text on the clipboard is no map: " + status.message() + ".\n\nPaste reads " +
                                kMapTextForms + ", spread evenly from 0 to 255.");
            return;
        }
        if (read.front().kind == Gradient::Kind::Points) {
            take_points(out, read.front().points, std::string());
            return;
        }
        // A CSS gradient, fitted as a dropped .css file is.
        out.doing = "fit a map to the gradient";
        const FitResult fit = fit_targets(sample_targets(read.front(), std::nullopt), kImportTolerance);
        take_points(out, fit.points, "The CSS gradient on the clipboard: no map fits it");
    });
}

ImportResult import_map_bytes(EffectInstance& instance, int map, const unsigned char* bytes, size_t size)
{
    return import_reading(instance, map, StepKind::Paste, "The map on the clipboard", [&](Reading& out) {
        if (!decode_map_file(bytes, size, out.map))
            refuse(out, "The map on the clipboard is damaged: nothing was pasted.");
    });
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
