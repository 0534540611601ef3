// A stand-in host: loads the effect module as the visualization host would,
// feeds it a picture through the instance's render slot in several modes and
// over a run of beats, and writes what came back as PNG files.
//
//   apehost [--ape FILE] [--out DIR] [--image FILE] [--size WxH]
//   apehost --bench [--ape FILE] [--size WxH] [--first N] [--rounds N] [--caps LIST] [--map FILE]
//
// With --bench it writes no pictures: it renders frames of random pixels
// through the render slot for every (key mode, output mode) pair and prints,
// per pair, Mpixel/s and the render time over the time of a memcpy of the
// same frame in this process, medians over interleaved rounds. --caps names
// HUEGRADE_SIMD values (e.g. auto,sse2,avx2): the module is loaded once per
// value, from a copy of its own, with the variable set to it for its first
// frames, and the rounds interleave all copies, so that the paths compare
// within one process. The first --first rounds (30) are the pairs' first
// frames, where the module tries its paths unless a cap forces one: they are
// timed apart (the first frame, and what the first rounds cost beyond as many
// later ones), and the figures come from the --rounds rounds after them.
// With --map (the module's linker map) it also reads, from each copy, the
// path it keeps for each pair and after how many frames it kept it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ape_module.h"
#include "picture.h"
#include "preset.h"
#include "settings_shot.h"
#include "tools/processor_name.h"

namespace {

// Texts as the settings dialog lists them, with a file-name form each.
struct Mode {
    const char* text;
    const char* file;
};

const Mode kKeyModes[] = {
    {"Red Channel", "red-channel"},
    {"Green Channel", "green-channel"},
    {"Blue Channel", "blue-channel"},
    {"(R+G+B)/2", "rgb-sum-half"},
    {"Maximal Channel", "maximal-channel"},
    {"(R+G+B)/3", "rgb-average"},
};
constexpr int kKeyMaximal = 4;
constexpr int kKeyAverage = 5;

const Mode kOutputModes[] = {
    {"Replace", "replace"},
    {"Additive", "additive"},
    {"Maximum", "maximum"},
    {"Minimum", "minimum"},
    {"50/50", "50-50"},
    {"Subtractive 1", "subtractive-1"},
    {"Subtractive 2", "subtractive-2"},
    {"Multiply", "multiply"},
    {"XOR", "xor"},
    {"Adjustable", "adjustable"},
};
constexpr int kOutputReplace = 0;
constexpr int kOutputAdjustable = 9;

constexpr int kCycleSequential = 2;

// Indices into preset::gallery().
constexpr int kFire = 0, kOcean = 1, kSepia = 2, kRainbow = 3, kThermal = 4;

// Large pictures are shrunk first: the cycling run keeps a few dozen frames.
constexpr int kMaxWidth = 960, kMaxHeight = 720;

struct Options {
    std::string ape;
    std::string out = "out";
    std::string image;
    int width = 480;
    int height = 360;
    bool size_given = false;
    bool bench = false;
    int first = 30;
    int rounds = 15;
    std::vector<std::string> caps;  // HUEGRADE_SIMD per copy of the module
    std::string map;
};

std::string folder_of_exe()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s = path;
    const size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : s.substr(0, slash);
}

bool file_exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A module beside the program wins; otherwise the 64-bit build's output as
// seen from the project root.
std::string default_ape()
{
    const std::string beside = folder_of_exe() + "\\huegrade.ape";
    return file_exists(beside) ? beside : "dist\\x64\\huegrade.ape";
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--ape" && has_value)
            o.ape = argv[++i];
        else if (arg == "--out" && has_value)
            o.out = argv[++i];
        else if (arg == "--image" && has_value)
            o.image = argv[++i];
        else if (arg == "--bench")
            o.bench = true;
        else if (arg == "--caps" && has_value) {
            std::stringstream list(argv[++i]);
            for (std::string cap; std::getline(list, cap, ',');)
                if (!cap.empty())
                    o.caps.push_back(cap);
        } else if (arg == "--map" && has_value)
            o.map = argv[++i];
        else if (arg == "--rounds" && has_value) {
            o.rounds = std::atoi(argv[++i]);
            if (o.rounds < 1 || o.rounds > 1000)
                return false;
        } else if (arg == "--first" && has_value) {
            o.first = std::atoi(argv[++i]);
            if (o.first < 1 || o.first > 1000)
                return false;
        }
        else if (arg == "--size" && has_value) {
            o.size_given = true;
            if (std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2 || o.width < 16 || o.height < 16 ||
                o.width > 8192 || o.height > 8192)
                return false;
        } else
            return false;
    }
    if (o.bench && !o.size_given)
        o.width = 1920, o.height = 1080;
    if (o.ape.empty())
        o.ape = default_ape();
    // LoadLibrary wants backslashes; a Unix-style absolute path then names
    // the same file on Wine's root drive.
    for (std::string* path : {&o.ape, &o.out, &o.image, &o.map})
        std::replace(path->begin(), path->end(), '/', '\\');
    return true;
}

// Under Wine the user knows the files by their Unix names; elsewhere the
// full Windows path is the best we can show.
std::string shown_path(const std::string& path)
{
    char full[MAX_PATH * 2] = {};
    if (!GetFullPathNameA(path.c_str(), sizeof full, full, nullptr))
        return path;
    using UnixNameFn = char*(CDECL*)(const WCHAR*);
    static const auto unix_name = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!unix_name)
        return full;
    WCHAR wide[MAX_PATH * 2] = {};
    if (!MultiByteToWideChar(CP_ACP, 0, full, -1, wide, MAX_PATH * 2))
        return full;
    char* name = unix_name(wide);
    if (!name)
        return full;
    std::string result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Creates every missing folder on the way; ancestors that cannot be created
// (drive roots, shares, protected folders) only matter if they are missing.
bool make_folder(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '\\')
            CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

class Demo {
public:
    Demo(const ape::Module& module, const Options& options, const Picture& picture)
        : module_(module), folder_(options.out), picture_(picture)
    {
    }

    bool ok() const { return ok_; }

    void write(const std::string& name, const Picture& picture)
    {
        const std::string path = folder_ + "\\" + name;
        if (save_png(path, picture)) {
            std::printf("  %s\n", shown_path(path).c_str());
        } else {
            std::printf("  FAILED to write %s\n", shown_path(path).c_str());
            ok_ = false;
        }
    }

    // The blob the cycling run loads must come back from save_config with the
    // same maps and settings.
    void preset_round_trip()
    {
        const std::vector<unsigned char> blob = cycling_blob();
        auto instance = new_instance(blob);
        if (!instance)
            return;
        // The host does not tell the instance the buffer's size; give plenty.
        std::vector<unsigned char> saved(1 << 16);
        const int32_t length = instance->save_config(saved.data());
        saved.resize(length > 0 && length <= static_cast<int32_t>(saved.size()) ? length : 0);
        const bool same = preset::same_content(blob, saved);
        std::printf("preset       %zu bytes (496 + 12 x %zu points) in, %d bytes out of save_config: %s\n",
                    blob.size(), (blob.size() - preset::kHeaderSize) / preset::kPointSize, static_cast<int>(length),
                    same ? "same maps and settings" : "DIFFERENT");
        if (!same)
            ok_ = false;
    }

    // One instance with one map shown, one render of a fresh copy of `source`.
    Picture render_once(const Picture& source, const preset::Gradient& map, int key_mode, int output_mode,
                        int adjust_level = 0)
    {
        preset::Settings settings{key_mode, output_mode, 0, adjust_level};
        const std::vector<unsigned char> blob = preset::build(settings, {{&map, true}});
        Picture frame = source;
        if (auto instance = new_instance(blob))
            check_render(instance->render(0, frame.pixels.data(), frame.width, frame.height));
        return frame;
    }

    void gradients()
    {
        // A ramp whose red channel is the key: rendered with "Red Channel"
        // and "Replace", each row shows the table the module baked.
        Picture ramp(512, 28);
        for (int y = 0; y < ramp.height; ++y)
            for (int x = 0; x < ramp.width; ++x)
                ramp.pixels[static_cast<size_t>(y) * ramp.width + x] = static_cast<uint32_t>(x / 2) << 16;
        std::vector<Picture> bars;
        for (const preset::Gradient& g : preset::gallery())
            bars.push_back(render_once(ramp, g, 0, kOutputReplace));
        std::vector<Tile> tiles;
        for (size_t i = 0; i < bars.size(); ++i)
            tiles.push_back({&bars[i], preset::gallery()[i].name});
        write("gradients.png", contact_sheet(tiles, 1, 512, "Maps, key 0 to 255"));
    }

    void maps()
    {
        std::vector<Picture> shots;
        for (const preset::Gradient& g : preset::gallery()) {
            shots.push_back(render_once(picture_, g, kKeyAverage, kOutputReplace));
            write("map-" + lower(g.name) + ".png", shots.back());
        }
        std::vector<Tile> tiles = {{&picture_, "Original"}};
        for (size_t i = 0; i < shots.size(); ++i)
            tiles.push_back({&shots[i], preset::gallery()[i].name});
        write("sheet-maps.png", contact_sheet(tiles, 3, 240, "Each map, key (R+G+B)/3, output Replace"));
    }

    void key_modes(const preset::Gradient& map)
    {
        std::vector<Picture> shots;
        for (int k = 0; k < 6; ++k) {
            shots.push_back(render_once(picture_, map, k, kOutputReplace));
            write(std::string("key-") + kKeyModes[k].file + ".png", shots.back());
        }
        std::vector<Tile> tiles;
        for (int k = 0; k < 6; ++k)
            tiles.push_back({&shots[k], kKeyModes[k].text});
        write("sheet-keys.png",
              contact_sheet(tiles, 3, 240, "Key modes, map " + map.name + ", output Replace"));
    }

    void output_modes(const preset::Gradient& map, int key_mode)
    {
        constexpr int kAdjust = 128;
        std::vector<Picture> shots;
        for (int m = 0; m < 10; ++m) {
            shots.push_back(render_once(picture_, map, key_mode, m, kAdjust));
            write(std::string("output-") + kOutputModes[m].file + ".png", shots.back());
        }
        std::vector<Tile> tiles;
        for (int m = 0; m < 10; ++m)
            tiles.push_back({&shots[m], m == kOutputAdjustable ? "Adjustable 128" : kOutputModes[m].text});
        write("sheet-outputs.png", contact_sheet(tiles, 5, 200,
                                                 std::string("Output modes, map ") + map.name + ", key " +
                                                     kKeyModes[key_mode].text));
    }

    // Four of five maps enabled, sequential cycling, a beat every 40 frames:
    // each sheet row is one crossfade of 32 frames and a few settled ones.
    void cycling()
    {
        constexpr int kBeatEvery = 40, kBeats = 4, kFrames = kBeatEvery * kBeats, kSheetStep = 5;
        auto instance = new_instance(cycling_blob());
        if (!instance)
            return;

        std::vector<Picture> frames;
        std::vector<Tile> tiles;
        double render_seconds = 0;
        for (int f = 0; f < kFrames; ++f) {
            Picture frame = picture_;
            const bool beat = f % kBeatEvery == 0;
            const auto start = std::chrono::steady_clock::now();
            check_render(instance->render(beat ? 1 : 0, frame.pixels.data(), frame.width, frame.height));
            render_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (f >= kBeatEvery && f < 2 * kBeatEvery && (f - kBeatEvery) % 8 == 0) {
                char name[32];
                std::snprintf(name, sizeof name, "cycle-frame-%03d.png", f);
                write(name, frame);
            }
            if (f % kSheetStep == 0)
                frames.push_back(std::move(frame));
        }
        for (size_t i = 0; i < frames.size(); ++i) {
            const int f = static_cast<int>(i) * kSheetStep;
            const bool beat = f % kBeatEvery == 0;
            char label[32];
            std::snprintf(label, sizeof label, "#%d%s", f, beat ? " beat" : "");
            tiles.push_back({&frames[i], label, beat});
        }
        write("cycle-sheet.png",
              contact_sheet(tiles, kBeatEvery / kSheetStep, 150,
                            "On-beat sequential: Fire, Ocean, (Sepia off), Rainbow, Thermal; beat every 40 frames"));
        std::printf("rendered %d frames of %dx%d in %.1f ms (%.2f ms a frame)\n", kFrames, picture_.width,
                    picture_.height, render_seconds * 1e3, render_seconds * 1e3 / kFrames);
    }

    // The settings dialog, opened through slot 2 on a colourful preset and
    // read back from its window.
    void settings_dialog()
    {
        const auto& g = preset::gallery();
        const preset::Settings settings{kKeyMaximal, kOutputAdjustable, kCycleSequential, 160};
        std::vector<unsigned char> blob =
            preset::build(settings, {{&g[kRainbow], true}, {&g[kFire], true}, {&g[kOcean], false}});
        const char name[] = "rainbow.hgd";  // Map 1's file name, at offset 12 of its header
        std::memcpy(&blob[16 + 12], name, sizeof name);
        auto instance = new_instance(blob);
        if (!instance)
            return;
        Picture shot;
        std::string error;
        if (!settings_dialog_picture(*instance, module_.handle(), 128, shot, error)) {
            std::printf("  FAILED: %s\n", error.c_str());
            ok_ = false;
            return;
        }
        write("settings-dialog.png", shot);
        // Again, with the editor's right-click menu open on the same point.
        auto again = new_instance(blob);
        if (!again)
            return;
        if (!settings_menu_picture(*again, module_.handle(), 128, shot, error)) {
            std::printf("  FAILED: %s\n", error.c_str());
            ok_ = false;
            return;
        }
        write("settings-menu.png", shot);
        // Again, with the chooser of maps open and inferno highlighted.
        auto third = new_instance(blob);
        if (!third)
            return;
        if (!settings_chooser_picture(*third, module_.handle(), 25, shot, error)) {
            std::printf("  FAILED: %s\n", error.c_str());
            ok_ = false;
            return;
        }
        write("settings-chooser.png", shot);
    }

private:
    static std::string lower(std::string s)
    {
        for (char& c : s)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return s;
    }

    // A fresh instance holding `blob`; null (and the run failed) if the
    // factory made none.
    std::unique_ptr<ape::Instance> new_instance(const std::vector<unsigned char>& blob)
    {
        void* object = module_.create_instance();
        if (!object) {
            std::printf("  the factory made no instance\n");
            ok_ = false;
            return nullptr;
        }
        auto instance = std::make_unique<ape::Instance>(object);
        instance->load_config(blob.data(), static_cast<int32_t>(blob.size()));
        return instance;
    }

    void check_render(int32_t result)
    {
        if (result != 0 && ok_) {
            std::printf("  render returned %d, expected 0\n", static_cast<int>(result));
            ok_ = false;
        }
    }

    static std::vector<unsigned char> cycling_blob()
    {
        const auto& g = preset::gallery();
        const preset::Settings settings{kKeyAverage, kOutputReplace, kCycleSequential, 0};
        return preset::build(settings, {{&g[kFire], true},
                                        {&g[kOcean], true},
                                        {&g[kSepia], false},
                                        {&g[kRainbow], true},
                                        {&g[kThermal], true}});
    }

    const ape::Module& module_;
    std::string folder_;
    const Picture& picture_;
    bool ok_ = true;
};

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

double seconds_since(LARGE_INTEGER start, LARGE_INTEGER end)
{
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    return static_cast<double>(end.QuadPart - start.QuadPart) / frequency;
}


// The address of `symbol` relative to the image base, from a GNU ld map;
// 0 when either is missing.
uintptr_t map_offset(const std::string& map, const std::string& symbol)
{
    std::ifstream in(map);
    uintptr_t base = 0, address = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string at, name, equals;
        if (!(fields >> at >> name) || at.rfind("0x", 0) != 0)
            continue;
        if (name == "__image_base__")
            base = std::stoull(at, nullptr, 16);
        else if (name == symbol && !(fields >> equals))
            address = std::stoull(at, nullptr, 16);
    }
    return base && address > base ? address - base : 0;
}

const char* const kPathNames[] = {"plain", "sse2", "avx2-nogather", "avx2", "avx512"};

// One loaded copy of the module with its 60 instances.
struct Copy {
    std::string cap;  // empty: the environment as it is
    std::unique_ptr<ape::Module> module;
    const int32_t* chosen = nullptr;  // the module's kept path per pair, plus 1
    std::vector<std::unique_ptr<ape::Instance>> instances;
    std::vector<std::vector<double>> first_seconds;  // per pair, the first rounds' renders
    std::vector<int> kept_after;                     // per pair, frames until a path was kept (0: not yet)
    std::vector<std::vector<double>> copy_seconds, render_seconds;
};

void set_cap(const std::string& cap)
{
    _putenv(("HUEGRADE_SIMD=" + cap).c_str());
}

double least(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

// Best, median and worst of the pairs' figures.
void print_spread(const char* label, std::vector<double> v, const char* unit)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    std::printf("%-12s best %.2f%s, median %.2f%s, worst %.2f%s\n", label, v.front(), unit,
                (v[(n - 1) / 2] + v[n / 2]) / 2, unit, v.back(), unit);
}

// Every pair through the render slot, one instance each. A round copies the
// random source into the frame (timed: the memcpy reference) and renders it
// (timed), pair after pair and copy after copy, so slow and fast moments of
// a shared machine fall on all pairs and paths alike.
int bench(const Options& options)
{
    constexpr int kPairs = 60;
    const size_t pixels = static_cast<size_t>(options.width) * options.height;
    std::vector<uint32_t> source(pixels), frame(pixels);
    std::mt19937 rng(1);
    for (uint32_t& p : source)
        p = static_cast<uint32_t>(rng());

    const char* environment_cap = std::getenv("HUEGRADE_SIMD");
    const std::string original_cap = environment_cap ? environment_cap : "";
    std::vector<std::string> caps = options.caps;
    if (caps.empty())
        caps.push_back("");
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const uintptr_t choices = options.map.empty() ? 0 : map_offset(options.map, "g_pair_paths");
    if (!options.map.empty() && !choices)
        std::fprintf(stderr, "apehost: no g_pair_paths in %s: choices not shown\n", options.map.c_str());
    const preset::Gradient& map = preset::gallery()[kRainbow];
    std::vector<Copy> copies(caps.size());
    for (size_t c = 0; c < caps.size(); ++c) {
        Copy& copy = copies[c];
        copy.cap = caps[c];
        std::string path = options.ape;
        if (!options.caps.empty()) {
            // A module loads once per file name: each cap gets a file of its own.
            path = std::string(temp) + "huegrade-bench-" + copy.cap + ".ape";
            if (!CopyFileA(options.ape.c_str(), path.c_str(), FALSE)) {
                std::fprintf(stderr, "apehost: cannot copy %s to %s\n", options.ape.c_str(), path.c_str());
                return 1;
            }
        }
        copy.module = std::make_unique<ape::Module>(path);
        if (!copy.module->error().empty()) {
            std::fprintf(stderr, "apehost: %s\n", copy.module->error().c_str());
            return 1;
        }
        if (choices)
            copy.chosen = reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(copy.module->handle()) +
                                                           choices);
        for (int pair = 0; pair < kPairs; ++pair) {
            void* object = copy.module->create_instance();
            if (!object) {
                std::fprintf(stderr, "apehost: the factory made no instance\n");
                return 1;
            }
            copy.instances.push_back(std::make_unique<ape::Instance>(object));
            const preset::Settings settings{pair / 10, pair % 10, 0, 77};
            const std::vector<unsigned char> blob = preset::build(settings, {{&map, true}});
            copy.instances.back()->load_config(blob.data(), static_cast<int32_t>(blob.size()));
        }
        copy.first_seconds.resize(kPairs);
        copy.kept_after.resize(kPairs);
        copy.copy_seconds.resize(kPairs);
        copy.render_seconds.resize(kPairs);
    }

    // The module reads the variable at its first frame: each copy's first
    // frame of the first pair runs while it holds the copy's cap. The copies
    // take turns at going first, so that none always follows the same one.
    for (int round = 0; round < options.first + options.rounds; ++round) {
        for (int pair = 0; pair < kPairs; ++pair) {
            for (size_t c = 0; c < copies.size(); ++c) {
                Copy& copy = copies[(c + static_cast<size_t>(round)) % copies.size()];
                if (round == 0 && pair == 0 && !options.caps.empty())
                    set_cap(copy.cap);
                LARGE_INTEGER t0, t1, t2;
                QueryPerformanceCounter(&t0);
                std::memcpy(frame.data(), source.data(), pixels * sizeof(uint32_t));
                QueryPerformanceCounter(&t1);
                copy.instances[pair]->render(0, frame.data(), options.width, options.height);
                QueryPerformanceCounter(&t2);
                if (round < options.first) {
                    copy.first_seconds[pair].push_back(seconds_since(t1, t2));
                    if (copy.chosen && !copy.kept_after[pair] && copy.chosen[pair])
                        copy.kept_after[pair] = round + 1;
                } else {
                    copy.copy_seconds[pair].push_back(seconds_since(t0, t1));
                    copy.render_seconds[pair].push_back(seconds_since(t1, t2));
                }
            }
        }
    }
    if (!options.caps.empty())
        set_cap(original_cap);

    std::printf("processor    %s\n", processor_name().c_str());
    std::printf("bench        %dx%d, %d first rounds, then %d rounds, HUEGRADE_SIMD=%s\n", options.width,
                options.height, options.first, options.rounds,
                options.caps.empty() ? (environment_cap ? environment_cap : "(unset)") : "per copy below");
    for (const Copy& copy : copies) {
        const std::string cap = options.caps.empty() ? (environment_cap ? environment_cap : "(unset)") : copy.cap;
        std::printf("cap          %s\n", cap.c_str());
        // x_memcpy from the medians of the rounds, as the goals are set;
        // x_min from the fastest rounds, which a busy machine disturbs less.
        // first_us: the pair's first frame; extra_us: what its first rounds
        // took beyond as many rounds at the median; kept: the frame after
        // which the module had kept a path.
        std::printf("%-16s %-14s %10s %9s %7s %-14s %9s %9s %5s\n", "key", "output", "Mpixel/s", "x_memcpy", "x_min",
                    "path", "first_us", "extra_us", "kept");
        std::vector<double> ratios, fastest, first, extra;
        for (int pair = 0; pair < kPairs; ++pair) {
            const double render = median(copy.render_seconds[pair]);
            ratios.push_back(render / median(copy.copy_seconds[pair]));
            fastest.push_back(least(copy.render_seconds[pair]) / least(copy.copy_seconds[pair]));
            first.push_back(copy.first_seconds[pair][0] * 1e6);
            double over = 0;
            for (double seconds : copy.first_seconds[pair])
                over += seconds - render;
            extra.push_back(over * 1e6);
            const int32_t path = copy.chosen ? copy.chosen[pair] - 1 : -1;
            std::printf("%-16s %-14s %10.1f %9.2f %7.2f %-14s %9.0f %9.0f %5d\n", kKeyModes[pair / 10].file,
                        kOutputModes[pair % 10].file, static_cast<double>(pixels) / render / 1e6, ratios.back(),
                        fastest.back(),
                        path >= 0 && path < static_cast<int32_t>(std::size(kPathNames)) ? kPathNames[path] : "-",
                        first.back(), extra.back(), copy.kept_after[pair]);
        }
        print_spread("x_memcpy", ratios, "");
        print_spread("x_min", fastest, "");
        char label[40];
        std::snprintf(label, sizeof label, "first frame");
        print_spread(label, first, " us");
        std::snprintf(label, sizeof label, "first %d", options.first);
        print_spread(label, extra, " us");
    }
    for (Copy& copy : copies) {
        copy.instances.clear();
        copy.module.reset();
    }
    if (!options.caps.empty())
        for (const std::string& cap : caps)
            DeleteFileA((std::string(temp) + "huegrade-bench-" + cap + ".ape").c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Plain newlines, so the output reads the same in a Unix terminal.
    _setmode(_fileno(stdout), _O_BINARY);
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: apehost [--ape FILE] [--out DIR] [--image FILE] [--size WxH]\n"
                             "       apehost --bench [--ape FILE] [--size WxH] [--first N] [--rounds N] [--caps LIST] [--map FILE]\n");
        return 2;
    }

    const ape::Module module(options.ape);
    if (!module.error().empty()) {
        std::fprintf(stderr, "apehost: %s\n", module.error().c_str());
        return 1;
    }
    std::printf("module       %s\n", shown_path(options.ape).c_str());
    std::printf("identifier   %s\n", module.identifier());
    std::printf("description  %s\n", module.description().c_str());
    {
        void* object = module.create_instance();
        if (!object) {
            std::fprintf(stderr, "apehost: the factory made no instance\n");
            return 1;
        }
        ape::Instance instance(object);
        std::printf("instance     says \"%s\"\n", instance.description());
    }

    if (options.bench)
        return bench(options);

    Picture picture;
    if (options.image.empty()) {
        picture = test_card(options.width, options.height);
        std::printf("picture      test card %dx%d\n", picture.width, picture.height);
    } else {
        std::string error;
        if (!load_picture(options.image, picture, error)) {
            std::fprintf(stderr, "apehost: %s\n", error.c_str());
            return 1;
        }
        std::printf("picture      %s %dx%d\n", shown_path(options.image).c_str(), picture.width, picture.height);
        if (picture.width > kMaxWidth || picture.height > kMaxHeight) {
            const double scale = std::min(double(kMaxWidth) / picture.width, double(kMaxHeight) / picture.height);
            picture = resized(picture, std::max(1, int(picture.width * scale)), std::max(1, int(picture.height * scale)));
            std::printf("             shrunk to %dx%d\n", picture.width, picture.height);
        }
    }

    Demo demo(module, options, picture);
    demo.preset_round_trip();

    if (!make_folder(options.out)) {
        std::fprintf(stderr, "apehost: cannot create %s\n", options.out.c_str());
        return 1;
    }
    std::printf("writing to   %s\n", shown_path(options.out).c_str());

    demo.write("original.png", picture);
    demo.gradients();
    demo.maps();
    const auto& gallery = preset::gallery();
    demo.key_modes(gallery[kThermal]);
    demo.output_modes(gallery[kOcean], kKeyMaximal);
    demo.cycling();
    demo.settings_dialog();
    return demo.ok() ? 0 : 1;
}
