// huegrade: brings gradients from other tools into map files, fits them to
// the module's integer bake, previews and applies them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include <CLI/CLI.hpp>

#ifdef _WIN32
#include <io.h>
// Whether standard error is a terminal decides if Progress draws its bar; the Windows runtime
// spells the call with an underscore.
#define HG_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define HG_ISATTY(fd) isatty(fd)
#endif

#include "render/mode_names.h"
#include "render/pixel_pipeline.h"
#include "gradients/fit.h"
#include "gradients/map_text.h"
#include "gradients/picture.h"
#include "gradients/picture_map.h"
#include "tools/huegrade/inputs.h"
#include "tools/huegrade/sheet.h"
#include "tools/huegrade/writers.h"

namespace fs = std::filesystem;

namespace {

// Exit codes, documented in --help.
constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;
constexpr int kExitWriteFailed = 3;

// Used as the footer of the main help and of each of the five subcommands' help.
const char* const kExitCodes =
    "Exit codes: 0 success; 1 an input could not be read or is no valid gradient (the other inputs are still\n"
    "processed); 2 wrong usage; 3 an output could not be written.";

// Thrown for wrong options or wrong combinations of them found after parsing; main prints it after
// "huegrade: " and returns kExitUsage.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Gathers one exit code over many files: fail keeps the largest code passed, so a write failure
// (3) outranks a bad input (1), and neither is lost when later files succeed.
struct Status {
    int code = kExitOk;
    void fail(int c) { code = std::max(code, c); }
};

// Prints "huegrade: FILE: WHERE: WHAT" on standard error, leaving out the WHERE part when it is
// empty (ReadStatus supplies offsets there).
void report(const std::string& file, const std::string& where, const std::string& what)
{
    std::cerr << "huegrade: " << file << ": " << (where.empty() ? "" : where + ": ") << what << "\n";
}

// Reads a whole file into out, refusing it before any read when its size cannot be learnt or
// exceeds limit; each failure is reported and marks a bad input, and callers just skip the file.
bool read_file(const std::string& path, std::vector<uint8_t>& out, Status& status, size_t limit = kMaxInputBytes)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) {
        report(path, "", "cannot read: " + ec.message());
        status.fail(kExitBadInput);
        return false;
    }
    if (size > limit) {
        // limit >> 20 gives whole MiB, rounding down: a limit of 16777216 bytes prints 16.
        report(path, "", "larger than " + std::to_string(limit >> 20) + " MiB");
        status.fail(kExitBadInput);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    // The buffer is sized from file_size, so a file that shrank since then makes the read come up
    // short and fail.
    out.resize(static_cast<size_t>(size));
    if (!in || !in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()))) {
        report(path, "", "cannot read");
        status.fail(kExitBadInput);
        return false;
    }
    return true;
}

// Creates or truncates path and writes bytes; the stream is checked only after close so that a
// failed flush counts too, and a failure records kExitWriteFailed without stopping the caller's
// loop.
bool write_file(const std::string& path, const std::string& bytes, Status& status)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        report(path, "", "cannot write");
        status.fail(kExitWriteFailed);
        return false;
    }
    return true;
}

// One gradient with the input path it came from, kept for messages; one file may yield several of
// these.
struct Loaded {
    std::string file;
    Gradient gradient;
};

// Reads the inputs in order, choosing the reader by extension; unknown extensions, unreadable
// files and rejected contents are reported and skipped, so the result may be empty while status
// holds kExitBadInput.
std::vector<Loaded> load_all(const std::vector<std::string>& inputs, Status& status)
{
    std::vector<Loaded> out;
    for (const std::string& path : inputs) {
        // ".txt" is tested first and wins: such a file goes to the paste reader even if
        // format_from_path also knows it.
        const bool text = text_input(path);
        const auto format = format_from_path(path);
        if (!text && !format) {
            report(path, "", "unknown extension: reads .hgd .ggr .svg .cpt .map .pal .act .css .png .txt (pictures: huegrade palette)");
            status.fail(kExitBadInput);
            continue;
        }
        std::vector<uint8_t> bytes;
        if (!read_file(path, bytes, status))
            continue;
        std::vector<Gradient> read;
        ReadStatus read_status;
        // The stem ("sunset" for "maps/sunset.ggr") goes to the reader; read_hgd uses it as the
        // gradient's name.
        const std::string stem = fs::path(path).stem().string();
        if (!(text ? read_map_text(bytes.data(), bytes.size(), stem, read, read_status)
                   : read_input(*format, bytes.data(), bytes.size(), stem, read, read_status))) {
            report(path, read_status.where, read_status.what);
            status.fail(kExitBadInput);
            continue;
        }
        for (Gradient& g : read)
            out.push_back({path, std::move(g)});
    }
    return out;
}

// Empty --over text yields nullopt, so sample_targets gets no colour; any text parse_color_option
// rejects is a usage error.
std::optional<Rgba> over_color(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    auto c = parse_color_option(text);
    if (!c)
        throw UsageError("--over: not a colour: \"" + text + "\" (#rrggbb, #rgb, r,g,b or a name)");
    return c;
}

// The points that stand for a gradient: a map file's own, the fit, or one
// point per target entry.
FitResult map_points(const Gradient& g, const Targets& targets, bool fit, int tolerance)
{
    // Without fitting, a map file keeps its points sorted by compare_points, and any other
    // gradient gets kMapTableSize points, one per index k, each built from k and its target.
    if (!fit) {
        FitResult r{{}, {0, 0, 0}};
        if (g.kind == Gradient::Kind::Points) {
            r.points = g.points;
            std::sort(r.points.begin(), r.points.end(), [](const MapPoint& a, const MapPoint& b) { return compare_points(a, b) < 0; });
        } else {
            for (int k = 0; k < kMapTableSize; ++k)
                r.points.push_back({k, targets[k], k});
        }
        // Baking the points and comparing them with the targets gives the largest per-channel
        // error, so even unfitted points report how far they stray.
        const MapTable table = baked_table(r.points);
        r.max_error = largest_error(table.entry, targets.data(), kMapTableSize);
        return r;
    }
    // fit_targets is trusted when it returns points; an empty result falls back to the unfitted
    // path below.
    FitResult fitted = fit_targets(targets, tolerance);
    if (fitted.points.empty())
        return map_points(g, targets, false, tolerance);  // never expected: one point per entry always fits
    return fitted;
}

// Gives each output a distinct name in dir by appending -2, -3 and so on to the cleaned name. A
// second "Sunset" becomes "Sunset-2", and a later "sunset" becomes "sunset-3" because used holds
// case-folded names. Only names given out in this run are avoided, so used must live across one
// run's whole loop.
std::string unique_path(const fs::path& dir, const std::string& name, const std::string& ext, std::set<std::string>& used)
{
    // Names that differ only in case are one file on Windows: every build
    // keeps them apart, so that all of them write the same names.
    auto folded = [](std::string s) {
        for (char& ch : s)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    const std::string base = safe_file_name(name);
    std::string candidate = base;
    for (int n = 2; used.count(folded(candidate)); ++n)
        candidate = base + "-" + std::to_string(n);
    used.insert(folded(candidate));
    return (dir / (candidate + ext)).string();
}

Format output_format(const std::string& path_or_ext)
{
    // Accepts a bare extension or a path: "svg" is probed as "x.svg", and "maps/a.ggr" as itself.
    // A format that is unknown or cannot be written is a usage error.
    const std::string probe = path_or_ext.find('.') == std::string::npos ? "x." + path_or_ext : path_or_ext;
    const auto f = format_from_path(probe);
    if (!f || !writable(*f))
        throw UsageError("\"" + path_or_ext + "\": writes .hgd .ggr .svg .cpt or .png");
    return *f;
}

// Extension for names made in --out-dir; any format other than the four listed gets ".png".
std::string extension_of(Format f)
{
    switch (f) {
    case Format::Hgd: return ".hgd";
    case Format::Ggr: return ".ggr";
    case Format::Svg: return ".svg";
    case Format::Cpt: return ".cpt";
    default: return ".png";
    }
}

// Options shared by convert and fit; format matters only with --out-dir, because -o takes its
// format from its own extension.
struct ConvertOptions {
    std::vector<std::string> inputs;
    std::string out, out_dir, format = "hgd", over;
    int tolerance = 2;
    bool no_fit = false, quiet = false;
};

// Serves convert (output_required, and it prints only when it writes) and fit (report_fit prints
// every result, and it writes only with -o or --out-dir). Every usage check runs before any input
// is read, except the count check, which needs the loaded gradients but still comes before
// anything is written.
int run_convert(const ConvertOptions& o, bool report_fit, bool output_required)
{
    Status status;
    const auto over = over_color(o.over);
    if (!o.out.empty() && !o.out_dir.empty())
        throw UsageError("give either -o or --out-dir, not both");
    if (output_required && o.out.empty() && o.out_dir.empty())
        throw UsageError("no output: give -o FILE or --out-dir DIR");
    const Format out_format = output_format(o.out.empty() ? o.format : o.out);
    if (!o.out_dir.empty()) {
        std::error_code ec;
        // The error code is ignored and is_directory decides, so a folder that already exists
        // passes.
        fs::create_directories(o.out_dir, ec);
        if (!fs::is_directory(o.out_dir))
            throw UsageError("--out-dir: cannot make the folder \"" + o.out_dir + "\"");
    }
    const std::vector<Loaded> loaded = load_all(o.inputs, status);
    // -o names one file, so several gradients, whether from one input or many, cannot share it.
    if (!o.out.empty() && loaded.size() > 1)
        throw UsageError("the inputs hold " + std::to_string(loaded.size()) + " gradients: give --out-dir DIR for one file each");
    std::set<std::string> used;
    for (const Loaded& l : loaded) {
        // Each gradient is sampled with --over and then fitted unless --no-fit is given. Without
        // -o or --out-dir (fit only), path stays empty and nothing is written.
        const Targets targets = sample_targets(l.gradient, over);
        const FitResult fit = map_points(l.gradient, targets, !o.no_fit, o.tolerance);
        std::string path;
        if (!o.out.empty())
            path = o.out;
        else if (!o.out_dir.empty())
            path = unique_path(o.out_dir, l.gradient.name, extension_of(out_format), used);
        if (!o.quiet && (report_fit || !path.empty())) {
            std::cout << l.file << ": " << l.gradient.name << ": " << l.gradient.source_size() << " source colours -> "
                      << fit.points.size() << " points";
            if (!o.no_fit)
                std::cout << " (tolerance " << o.tolerance << ")";
            std::cout << ", largest error r " << fit.max_error[0] << " g " << fit.max_error[1] << " b " << fit.max_error[2];
            if (!path.empty())
                std::cout << " -> " << path;
            std::cout << "\n";
        }
        // A failed write is recorded in status and the loop goes on with the next gradient.
        if (!path.empty())
            write_file(path, write_map(out_format, l.gradient.name, fit.points), status);
    }
    return status.code;
}

// Draws one labelled strip per loaded gradient on a single PNG; when nothing loads, no sheet is
// written and the exit code is at least kExitBadInput.
int run_preview(const std::vector<std::string>& inputs, const std::string& out, int columns, int tolerance, bool no_fit,
                const std::string& over_text)
{
    Status status;
    const auto over = over_color(over_text);
    // output_format first refuses unknown or unwritable extensions; of the writable ones, only
    // .png is accepted here.
    if (output_format(out) != Format::Png)
        throw UsageError("-o: a contact sheet is a .png");
    std::vector<SheetEntry> entries;
    for (const Loaded& l : load_all(inputs, status)) {
        const Targets targets = sample_targets(l.gradient, over);
        // A map file is shown as it is, anything else as its fit.
        FitResult fit = map_points(l.gradient, targets, !no_fit && l.gradient.kind != Gradient::Kind::Points, tolerance);
        const MapTable table = baked_table(fit.points);
        SheetEntry e;
        e.label = l.gradient.name + "  (" + std::to_string(fit.points.size()) + " points)";
        // The strip shows the table baked from the points rather than the sampled targets, so a
        // fit's error shows in the sheet.
        std::copy(std::begin(table.entry), std::end(table.entry), e.table.begin());
        entries.push_back(std::move(e));
    }
    if (entries.empty()) {
        std::cerr << "huegrade: no map to show\n";
        return std::max(status.code, kExitBadInput);
    }
    const Picture sheet = render_sheet(entries, columns);
    write_file(out, encode_png(sheet.rgba.data(), sheet.width, sheet.height), status);
    return status.code;
}

// Matches text against the names ignoring case, or against an index written exactly as to_string
// writes it. For names {"Replace", "Additive"}, both "additive" and "1" give 1, while "01" matches
// nothing. A miss throws a usage error listing every name.
int name_index(const std::string& text, const char* const* names, int count, const char* what)
{
    auto lower = [](std::string s) {
        for (char& ch : s)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    for (int i = 0; i < count; ++i)
        if (lower(text) == lower(names[i]) || text == std::to_string(i))
            return i;
    std::string list;
    for (int i = 0; i < count; ++i)
        list += std::string(i ? ", " : "") + "\"" + names[i] + "\"";
    throw UsageError(std::string(what) + ": \"" + text + "\" is none of " + list + " (or their numbers 0-" +
                     std::to_string(count - 1) + ")");
}

// Options of palette; the parser checks points to lie in 2..kMaxMapPoints.
struct PaletteOptions {
    std::vector<std::string> inputs;
    std::string out, out_dir;
    int points = kDefaultPicturePoints;
    bool quiet = false;
};

// One map per picture, named after it: in the current folder, in --out-dir,
// or -o for a single picture.
int run_palette(const PaletteOptions& o)
{
    Status status;
    if (!o.out.empty() && !o.out_dir.empty())
        throw UsageError("give either -o or --out-dir, not both");
    if (!o.out.empty() && o.inputs.size() > 1)
        throw UsageError("several pictures: give --out-dir DIR for one map each");
    // Without -o, maps are always .hgd, even in --out-dir; with -o, its extension picks the format
    // and no unique name is made.
    const Format out_format = output_format(o.out.empty() ? "hgd" : o.out);
    if (!o.out_dir.empty()) {
        std::error_code ec;
        fs::create_directories(o.out_dir, ec);
        if (!fs::is_directory(o.out_dir))
            throw UsageError("--out-dir: cannot make the folder \"" + o.out_dir + "\"");
    }
    std::set<std::string> used;
    for (const std::string& path : o.inputs) {
        std::vector<uint8_t> bytes;
        // Pictures are read with their own size limit, kMaxPictureFileBytes, instead of the
        // default one for gradient files.
        if (!read_file(path, bytes, status, kMaxPictureFileBytes))
            continue;
        const std::string name = fs::path(path).stem().string();
        PictureMap map;
        ReadStatus read_status;
        if (!picture_map(bytes.data(), bytes.size(), kMaxPicturePixels, o.points, map, read_status)) {
            report(path, read_status.where, read_status.what);
            status.fail(kExitBadInput);
            continue;
        }
        // Without --out-dir, maps go to the current folder, named after the picture's stem and
        // kept apart by unique_path.
        const std::string target =
            !o.out.empty() ? o.out : unique_path(o.out_dir.empty() ? fs::path(".") : fs::path(o.out_dir), name, ".hgd", used);
        if (!o.quiet)
            std::cout << path << ": " << map.width << " x " << map.height << " pixels -> " << map.fit.points.size()
                      << " points (tolerance " << map.tolerance << "), largest error r " << map.fit.max_error[0] << " g "
                      << map.fit.max_error[1] << " b " << map.fit.max_error[2] << " -> " << target << "\n";
        write_file(target, write_map(out_format, name, map.fit.points), status);
    }
    return status.code;
}

// A one-line bar on standard error, redrawn in place with a carriage return. It is drawn only for
// more than one input and only when standard error is a terminal, so redirected output carries no
// bar.
class Progress {
public:
    explicit Progress(size_t total) : total_(total), shown_(total > 1 && HG_ISATTY(2)) {}
    void step(size_t done, const std::string& name)
    {
        if (!shown_)
            return;
        const int width = 30;
        // The division is reached only when shown_ is set, which needs total above one, so total_
        // is never zero here; it rounds down: 2 of 7 done fills 8 of 30 cells.
        const int filled = static_cast<int>(done * width / total_);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(width, '-');
        // %-40.40s pads or cuts the name to exactly 40 columns, so a short name fully covers a
        // longer one drawn before it.
        std::fprintf(stderr, "\r[%s] %zu/%zu %-40.40s", bar.c_str(), done, total_, name.c_str());
        // A final newline after the last step lets later output start on its own line.
        if (done == total_)
            std::fprintf(stderr, "\n");
        std::fflush(stderr);
    }

private:
    size_t total_;
    bool shown_;
};

// Recolours PNG pictures through one map. Key and output mode names are resolved and all option
// checks are made before the map loads; the map is then baked once and reused for every picture. A
// picture that cannot be read or decoded is reported and skipped, and the progress bar still
// advances for it.
int run_apply(const std::string& map_path, const std::string& key_text, const std::string& output_text, int level,
              const std::vector<std::string>& inputs, const std::string& out, const std::string& out_dir, int tolerance,
              const std::string& over_text)
{
    Status status;
    const int key = name_index(key_text, kKeyModeNames, kKeyModeCount, "--key");
    const int mode = name_index(output_text, kOutputModeNames, kOutputModeCount, "--output");
    const auto over = over_color(over_text);
    // Exactly one of -o and --out-dir: giving both or neither is a usage error.
    if (out.empty() == out_dir.empty())
        throw UsageError("give -o FILE (one picture) or --out-dir DIR");
    if (!out.empty() && inputs.size() > 1)
        throw UsageError("several pictures: give --out-dir DIR");
    // Only ".png" and ".PNG" pass this check; any other spelling of the extension is refused.
    if (!out.empty() && fs::path(out).extension() != ".png" && fs::path(out).extension() != ".PNG")
        throw UsageError("-o: pictures are written as .png");
    std::vector<Loaded> maps = load_all({map_path}, status);
    // The map's read failure has already been reported; its code is returned before any picture is
    // touched.
    if (maps.empty())
        return status.code;
    // A file holding several gradients cannot serve as one map.
    if (maps.size() > 1)
        throw UsageError(map_path + " holds " + std::to_string(maps.size()) + " gradients: convert it and pick one");
    const Gradient& g = maps.front().gradient;
    const Targets targets = sample_targets(g, over);
    // A map file is applied as it is, anything else as its fit.
    FitResult fit = map_points(g, targets, g.kind != Gradient::Kind::Points, tolerance);
    const MapTable table = baked_table(fit.points);
    if (!out_dir.empty()) {
        std::error_code ec;
        fs::create_directories(out_dir, ec);
        if (!fs::is_directory(out_dir))
            throw UsageError("--out-dir: cannot make the folder \"" + out_dir + "\"");
    }
    Progress progress(inputs.size());
    std::set<std::string> used;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& path = inputs[i];
        std::vector<uint8_t> bytes;
        if (read_file(path, bytes, status)) {
            Picture pic;
            ReadStatus read_status;
            if (!decode_png(bytes.data(), bytes.size(), kMaxPicturePixels, pic, read_status)) {
                report(path, read_status.where, read_status.what);
                status.fail(kExitBadInput);
            } else {
                // The count is computed in size_t, not int. Each pixel is packed as 0x00RRGGBB:
                // red 0x12, green 0x34 and blue 0x56 give 0x123456.
                const size_t count = static_cast<size_t>(pic.width) * pic.height;
                std::vector<uint32_t> frame(count);
                for (size_t p = 0; p < count; ++p) {
                    const uint8_t* px = &pic.rgba[4 * p];
                    frame[p] = uint32_t{px[0]} << 16 | uint32_t{px[1]} << 8 | px[2];
                }
                // The module's loops; the picture's alpha stays as it was.
                recolor_pixels(table, frame.data(), static_cast<int32_t>(count), key, mode, level);
                // Only bytes 0 to 2 of each RGBA pixel are written back, from the recoloured
                // frame.
                for (size_t p = 0; p < count; ++p) {
                    uint8_t* px = &pic.rgba[4 * p];
                    px[0] = static_cast<uint8_t>(frame[p] >> 16);
                    px[1] = static_cast<uint8_t>(frame[p] >> 8);
                    px[2] = static_cast<uint8_t>(frame[p]);
                }
                const std::string target = !out.empty() ? out : unique_path(out_dir, fs::path(path).stem().string(), ".png", used);
                write_file(target, encode_png(pic.rgba.data(), pic.width, pic.height), status);
            }
        }
        progress.step(i + 1, fs::path(path).filename().string());
    }
    return status.code;
}

}  // namespace

// Builds five subcommands, and exactly one must be given. Each subcommand fills its own variables,
// so each run function reads only what its subcommand parsed.
int main(int argc, char** argv)
{
    CLI::App app{"huegrade: bring gradients from other tools into Huegrade map files (.hgd), fit them to the\n"
                 "effect's integer bake, preview and apply them.\n\n"
                 "Reads .hgd, .ggr (GIMP), .svg (each linearGradient), .cpt (GMT), .map (Fractint), .pal (JASC),\n"
                 ".act (Adobe), .css (the first CSS gradient, as a browser draws it), .png (the middle row of a\n"
                 "picture of a gradient) and .txt (what the editor pastes: a CSS gradient, points or a list of hex\n"
                 "colours); palette makes maps of pictures.",
                 "huegrade"};
    app.footer(kExitCodes);
    app.require_subcommand(1);

    ConvertOptions conv;
    // convert and fit each get their own ConvertOptions so their values never mix; only convert
    // adds --no-fit, so fit always fits.
    auto add_common = [](CLI::App* sub, ConvertOptions& o) {
        sub->add_option("inputs", o.inputs, "Gradient files")->required();
        sub->add_option("-o,--out", o.out, "Output file; its extension chooses the format");
        sub->add_option("--out-dir", o.out_dir, "Folder for one output per gradient, named after the gradient");
        sub->add_option("--format", o.format, "Format of the files in --out-dir: hgd, ggr, svg, cpt or png")->capture_default_str();
        sub->add_option("--over", o.over, "Compose transparency over this colour instead of dropping it (#rrggbb)");
        // The parser rejects tolerances outside 0..kMaxFitTolerance, so the run functions never
        // see them.
        sub->add_option("-t,--tolerance", o.tolerance, "Largest error per channel of the fitted bake")
            ->check(CLI::Range(0, kMaxFitTolerance))
            ->capture_default_str();
        sub->add_flag("-q,--quiet", o.quiet, "Print nothing but errors");
    };
    CLI::App* convert = app.add_subcommand("convert", "Convert gradients, fitting them to the bake (see fit)");
    add_common(convert, conv);
    convert->add_flag("--no-fit", conv.no_fit, "Keep every sampled colour: one point per entry (a map file keeps its points)");
    convert->footer(kExitCodes);

    ConvertOptions fitopt;
    CLI::App* fit = app.add_subcommand(
        "fit", "Sample each gradient into 256 colours as its own tool shows it, find the fewest points whose\n"
               "bake reproduces every one within the tolerance, print the point count and the largest error\n"
               "per channel; -o or --out-dir also writes the result");
    add_common(fit, fitopt);
    fit->footer(kExitCodes);

    std::vector<std::string> preview_inputs;
    std::string preview_out, preview_over;
    int preview_columns = 2, preview_tolerance = 2;
    bool preview_no_fit = false;
    CLI::App* preview = app.add_subcommand("preview", "Draw the maps as labelled strips on one contact sheet");
    preview->add_option("maps", preview_inputs, "Gradient files")->required();
    preview->add_option("-o,--out", preview_out, "The sheet (.png)")->required();
    // Strips per row are limited to 1..16 before render_sheet sees them.
    preview->add_option("--columns", preview_columns, "Strips per row")->check(CLI::Range(1, 16))->capture_default_str();
    preview->add_option("-t,--tolerance", preview_tolerance, "Tolerance of the fit shown")
        ->check(CLI::Range(0, kMaxFitTolerance))
        ->capture_default_str();
    preview->add_flag("--no-fit", preview_no_fit, "Show the sampled colours instead of the fitted bake");
    preview->add_option("--over", preview_over, "Compose transparency over this colour");
    preview->footer(kExitCodes);

    PaletteOptions pal;
    CLI::App* palette = app.add_subcommand(
        "palette", "A map from each picture (PNG, JPEG, BMP, GIF, TGA): its dark colours on the low keys, its\n"
                   "bright ones on the high keys, at each lightness the colour the picture holds most there;\n"
                   "fitted in at most --points points (the smallest tolerance that allows it)");
    palette->add_option("pictures", pal.inputs, "Picture files")->required();
    palette->add_option("-o,--out", pal.out, "Output file for one picture; its extension chooses the format");
    palette->add_option("--out-dir", pal.out_dir, "Folder for the maps, named after the pictures (default: here)");
    // The parser limits the point count to 2..kMaxMapPoints.
    palette->add_option("--points", pal.points, "Most points of a map")
        ->check(CLI::Range(2, static_cast<int>(kMaxMapPoints)))
        ->capture_default_str();
    palette->add_flag("-q,--quiet", pal.quiet, "Print nothing but errors");
    palette->footer(kExitCodes);

    std::string apply_map, apply_key, apply_output, apply_out, apply_out_dir, apply_over;
    int apply_level = 128, apply_tolerance = 2;
    std::vector<std::string> apply_inputs;
    CLI::App* apply = app.add_subcommand("apply", "Recolour PNG pictures through a map with the effect's own pixel loops");
    apply->add_option("--map", apply_map, "The map (any readable gradient file; others than .hgd are fitted first)")->required();
    apply->add_option("--key", apply_key,
                      "Key as the settings dialog names it: \"Red Channel\", \"Green Channel\", \"Blue Channel\",\n"
                      "\"(R+G+B)/2\", \"Maximal Channel\", \"(R+G+B)/3\" (case ignored; or 0-5)")
        ->required();
    apply->add_option("--output", apply_output,
                      "Output mode as the dialog names it: \"Replace\", \"Additive\", \"Maximum\", \"Minimum\",\n"
                      "\"50/50\", \"Subtractive 1\", \"Subtractive 2\", \"Multiply\", \"XOR\", \"Adjustable\" (or 0-9)")
        ->required();
    // The level matters only to the "Adjustable" mode and is limited to a byte, 0..255.
    apply->add_option("--level", apply_level, "Blend level of \"Adjustable\"")->check(CLI::Range(0, 255))->capture_default_str();
    apply->add_option("pictures", apply_inputs, "PNG pictures")->required();
    apply->add_option("-o,--out", apply_out, "The recoloured picture (.png), for one input");
    apply->add_option("--out-dir", apply_out_dir, "Folder for the recoloured pictures, named as the inputs");
    apply->add_option("-t,--tolerance", apply_tolerance, "Tolerance of the fit of a map that is no .hgd")
        ->check(CLI::Range(0, kMaxFitTolerance))
        ->capture_default_str();
    apply->add_option("--over", apply_over, "Compose the map's transparency over this colour");
    apply->footer(kExitCodes);

    // Help requests return whatever app.exit returns for them; any other parse error is printed by
    // app.exit and mapped to kExitUsage, keeping the documented codes.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }

    // A UsageError raised while running also exits with kExitUsage; no other exception is caught
    // here.
    try {
        if (convert->parsed())
            return run_convert(conv, false, true);
        if (fit->parsed())
            return run_convert(fitopt, true, false);
        if (preview->parsed())
            return run_preview(preview_inputs, preview_out, preview_columns, preview_tolerance, preview_no_fit, preview_over);
        if (palette->parsed())
            return run_palette(pal);
        if (apply->parsed())
            return run_apply(apply_map, apply_key, apply_output, apply_level, apply_inputs, apply_out, apply_out_dir,
                             apply_tolerance, apply_over);
    } catch (const UsageError& e) {
        std::cerr << "huegrade: " << e.what() << "\n";
        return kExitUsage;
    }
    // Reached only if no subcommand reports being parsed, which require_subcommand(1) keeps from
    // happening after a successful parse.
    return kExitUsage;
}
