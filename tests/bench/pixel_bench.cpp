// Speed of the pixel stage: every (key mode, output mode) pair on each path
// this processor runs and on the path the module's own choice kept for it
// ("chosen", after a trial on 1920x1080 frames), at three frame sizes, beside a memcpy of the same frame in
// the same run, a naive loop with the mode switch inside, and (when built
// with OpenCV) OpenCV's nearest job: BGRA to gray, a 256-entry user colour
// map, back to BGRA. The processor, whether its gathers are fast, and the
// path chosen per pair go into the output's context ("processor",
// "gathers", "chosen").
//
// Each round copies a frame of random pixels into the work frame (timed: the
// memcpy reference) and then renders it (timed: the figure), so the two
// alternate through the run and every render sees random pixels. Reported per
// benchmark, as medians over the rounds:
//   Mpixel/s   pixels per second of the render, in millions
//   x_memcpy   render time / memcpy time
//   cyc/px     time-stamp-counter ticks per pixel (128x64, cache-resident)
//
//   pixel_bench [--benchmark_filter=...]   (plain Google Benchmark options)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "render/pixel_ops.h"
#include "render/pixel_path_choice.h"
#include "render/pixel_pipeline.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>

#include "tools/processor_name.h"
#endif

#if defined(HUEGRADE_BENCH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

const char* const kKeyNames[] = {"Red", "Green", "Blue", "HalfSum", "MaxChannel", "ThirdSum"};
const char* const kOutputNames[] = {"Replace",      "Additive",     "Maximum",  "Minimum", "Half",
                                    "Subtractive1", "Subtractive2", "Multiply", "Xor",     "Adjustable"};
constexpr uint32_t kLevel = 77;

struct Size {
    int32_t width, height;
    int rounds;
};
const Size kSizes[] = {{640, 480, 15}, {1920, 1080, 15}, {3840, 2160, 7}};
const Size kResident = {128, 64, 2000};

MapTable random_table()
{
    std::mt19937 rng(2);
    MapTable table;
    for (uint32_t& entry : table.entry)
        entry = static_cast<uint32_t>(rng()) & 0x00FFFFFFu;
    return table;
}

const MapTable& bench_table()
{
    static const MapTable table = random_table();
    return table;
}

template <PixelPath path>
PixelLoop path_loop(int32_t key_mode, int32_t output_mode)
{
    return pixel_loop(path, key_mode, output_mode);
}

// The loop of the path the module's choice kept for the pair in this process.
PixelLoop chosen_loop(int32_t key_mode, int32_t output_mode)
{
    return pixel_loop(pair_pixel_path(key_mode, output_mode), key_mode, output_mode);
}

// Random pixels, top byte included, one frame per size for the whole run.
const std::vector<uint32_t>& source_frame(size_t pixels)
{
    static std::map<size_t, std::vector<uint32_t>> frames;
    std::vector<uint32_t>& frame = frames[pixels];
    if (frame.empty()) {
        std::mt19937 rng(1);
        frame.resize(pixels);
        for (uint32_t& p : frame)
            p = static_cast<uint32_t>(rng());
    }
    return frame;
}

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

uint64_t ticks()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return 0;
#endif
}

// The rounds of one benchmark; `render(frame)` recolors the work frame.
template <class Render>
void measure(benchmark::State& state, const Size& size, Render render)
{
    const size_t pixels = static_cast<size_t>(size.width) * size.height;
    const std::vector<uint32_t>& source = source_frame(pixels);
    std::vector<uint32_t> frame(pixels);
    std::vector<double> copy_seconds, render_seconds, render_ticks;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto c0 = Clock::now();
        std::memcpy(frame.data(), source.data(), pixels * sizeof(uint32_t));
        benchmark::ClobberMemory();
        const auto c1 = Clock::now();
        const uint64_t t0 = ticks();
        render(frame.data(), static_cast<int32_t>(pixels));
        benchmark::ClobberMemory();
        const uint64_t t1 = ticks();
        const auto c2 = Clock::now();
        const double seconds = std::chrono::duration<double>(c2 - c1).count();
        state.SetIterationTime(seconds);
        copy_seconds.push_back(std::chrono::duration<double>(c1 - c0).count());
        render_seconds.push_back(seconds);
        render_ticks.push_back(static_cast<double>(t1 - t0));
    }
    const double render_median = median(render_seconds);
    state.counters["Mpixel/s"] = static_cast<double>(pixels) / render_median / 1e6;
    state.counters["x_memcpy"] = render_median / median(copy_seconds);
    if (size.width == kResident.width && size.height == kResident.height)
        state.counters["cyc/px"] = median(render_ticks) / static_cast<double>(pixels);
}

// The mode switch inside the loop, per pixel: what the table of loops saves.
uint32_t naive_pixel(const uint32_t* table, uint32_t p, int key_mode, int output_mode, uint32_t level)
{
    using namespace pixel_ops;
    uint32_t key = 0;
    switch (key_mode) {
    case 0: key = KeyRed::key(p); break;
    case 1: key = KeyGreen::key(p); break;
    case 2: key = KeyBlue::key(p); break;
    case 3: key = KeyHalfSum::key(p); break;
    case 4: key = KeyMaxChannel::key(p); break;
    default: key = KeyThirdSum::key(p); break;
    }
    const uint32_t t = table[key];
    switch (output_mode) {
    case 0: return OutReplace::combine(t, p, level);
    case 1: return OutAdditive::combine(t, p, level);
    case 2: return OutMaximum::combine(t, p, level);
    case 3: return OutMinimum::combine(t, p, level);
    case 4: return OutHalf::combine(t, p, level);
    case 5: return OutSubtractive1::combine(t, p, level);
    case 6: return OutSubtractive2::combine(t, p, level);
    case 7: return OutMultiply::combine(t, p, level);
    case 8: return OutXor::combine(t, p, level);
    default: return OutAdjustable::combine(t, p, level);
    }
}

std::string size_name(const Size& size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

void register_pairs(const char* path_name, PixelLoop (*find)(int32_t, int32_t), bool naive)
{
    static const MapTable& table = bench_table();
    std::vector<Size> sizes(std::begin(kSizes), std::end(kSizes));
    sizes.push_back(kResident);
    for (const Size& size : sizes) {
        for (int k = 0; k < kKeyModeCount; ++k) {
            for (int o = 0; o < kOutputModeCount; ++o) {
                const std::string name =
                    std::string(path_name) + "/" + size_name(size) + "/" + kKeyNames[k] + "/" + kOutputNames[o];
                benchmark::internal::Benchmark* b;
                if (naive) {
                    b = benchmark::RegisterBenchmark(name.c_str(), [size, k, o](benchmark::State& state) {
                        measure(state, size, [k, o](uint32_t* frame, int32_t count) {
                            for (int32_t i = 0; i < count; ++i)
                                frame[i] = naive_pixel(table.entry, frame[i], k, o, kLevel);
                        });
                    });
                } else {
                    const PixelLoop loop = find(k, o);
                    b = benchmark::RegisterBenchmark(name.c_str(), [size, loop](benchmark::State& state) {
                        measure(state, size, [loop](uint32_t* frame, int32_t count) {
                            loop(table.entry, frame, count, kLevel);
                        });
                    });
                }
                b->UseManualTime()->Iterations(size.rounds)->Unit(benchmark::kMicrosecond);
            }
        }
    }
}

#if defined(HUEGRADE_BENCH_OPENCV)
// BGRA to gray, the user map (256 x 1, three channels), back to BGRA: the
// nearest job OpenCV has, on one thread. Its gray is a weighted sum, not one
// of our keys; the work per pixel is what compares.
void register_opencv()
{
    std::vector<Size> sizes(std::begin(kSizes), std::end(kSizes));
    sizes.push_back(kResident);
    for (const Size& size : sizes) {
        const std::string name = "opencv/" + size_name(size) + "/gray/colormap";
        benchmark::RegisterBenchmark(name.c_str(), [size](benchmark::State& state) {
            cv::setNumThreads(1);
            const MapTable table = random_table();
            cv::Mat user_map(256, 1, CV_8UC3);
            for (int k = 0; k < 256; ++k)
                user_map.at<cv::Vec3b>(k) = cv::Vec3b(pixel_ops::blue(table.entry[k]), pixel_ops::green(table.entry[k]),
                                                      pixel_ops::red(table.entry[k]));
            cv::Mat gray, coloured;
            measure(state, size, [&](uint32_t* frame, int32_t) {
                cv::Mat bgra(size.height, size.width, CV_8UC4, frame);
                cv::cvtColor(bgra, gray, cv::COLOR_BGRA2GRAY);
                cv::applyColorMap(gray, coloured, user_map);
                cv::cvtColor(coloured, bgra, cv::COLOR_BGR2BGRA);
            });
        })->UseManualTime()->Iterations(size.rounds)->Unit(benchmark::kMicrosecond);
    }
}
#endif

#if defined(__x86_64__) || defined(__i386__)

// Ticks per eight table entries, in a loop of independent lookups from a
// cache-resident table: by one gather, or by eight scalar (broadcast) loads
// merged by blends as the avx2-nogather loops do. The fewest ticks of 20 runs.
__attribute__((target("avx2"))) double lookup_ticks(bool gather)
{
    const MapTable& table = bench_table();
    std::vector<uint32_t> keys(8 * 4096);
    std::mt19937 rng(3);
    for (uint32_t& k : keys)
        k = rng() & 0xFF;
    const int* entries = reinterpret_cast<const int*>(table.entry);
    double best = 1e30;
    for (int run = 0; run < 20; ++run) {
        __m256i sum = _mm256_setzero_si256();
        const uint64_t t0 = __rdtsc();
        for (size_t i = 0; i < keys.size(); i += 8) {
            if (gather) {
                const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&keys[i]));
                sum = _mm256_xor_si256(sum, _mm256_i32gather_epi32(entries, k, 4));
            } else {
                const uint32_t* k = &keys[i];
                __m256i t = _mm256_set1_epi32(entries[k[0]]);
                t = _mm256_blend_epi32(t, _mm256_set1_epi32(entries[k[1]]), 0x02);
                t = _mm256_blend_epi32(t, _mm256_set1_epi32(entries[k[2]]), 0x04);
                t = _mm256_blend_epi32(t, _mm256_set1_epi32(entries[k[3]]), 0x08);
                t = _mm256_blend_epi32(t, _mm256_set1_epi32(entries[k[4]]), 0x10);
                t = _mm256_blend_epi32(t, _mm256_set1_epi32(entries[k[5]]), 0x20);
                t = _mm256_blend_epi32(t, _mm256_set1_epi32(entries[k[6]]), 0x40);
                sum = _mm256_xor_si256(sum, _mm256_blend_epi32(t, _mm256_set1_epi32(entries[k[7]]), 0x80));
            }
        }
        const uint64_t t1 = __rdtsc();
        benchmark::DoNotOptimize(sum);
        best = std::min(best, static_cast<double>(t1 - t0) / (keys.size() / 8));
    }
    return best;
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    register_pairs("naive", nullptr, true);
    static PixelLoop (*const finders[])(int32_t, int32_t) = {path_loop<kPathPlain>, path_loop<kPathSse2>,
                                                             path_loop<kPathAvx2NoGather>, path_loop<kPathAvx2>,
                                                             path_loop<kPathAvx512>};
    for (int32_t path = kPathPlain; path <= cpu_pixel_path(); ++path)
        if (pixel_loop(static_cast<PixelPath>(path), 0, 0))
            register_pairs(pixel_path_name(static_cast<PixelPath>(path)), finders[path], false);
    // The module's own choice: each pair's first frames at 1920x1080
    // through recolor_pixels, as a host's would come, until the pair keeps a
    // path; how many frames that took, and their time.
    std::string chosen;
    std::vector<double> trial_frames, trial_ms;
    {
        const std::vector<uint32_t>& source = source_frame(1920 * 1080);
        std::vector<uint32_t> frame(source.size());
        for (int k = 0; k < kKeyModeCount; ++k) {
            for (int o = 0; o < kOutputModeCount; ++o) {
                int frames = 0;
                double ms = 0;
                for (; !g_pair_paths[k][o] && frames < 100; ++frames) {
                    frame = source;
                    const auto start = std::chrono::steady_clock::now();
                    recolor_pixels(bench_table(), frame.data(), static_cast<int32_t>(frame.size()), k, o, kLevel);
                    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                }
                trial_frames.push_back(frames);
                trial_ms.push_back(ms);
                chosen += std::string(chosen.empty() ? "" : " ") + pixel_path_name(pair_pixel_path(k, o));
            }
        }
    }
    register_pairs("chosen", chosen_loop, false);
    benchmark::AddCustomContext("chosen", chosen);
    char cost[160];
    std::snprintf(cost, sizeof cost,
                  "at 1920x1080, per pair: median %.0f frames (worst %.0f) until kept, taking %.1f ms (worst %.1f ms)",
                  median(trial_frames), *std::max_element(trial_frames.begin(), trial_frames.end()), median(trial_ms),
                  *std::max_element(trial_ms.begin(), trial_ms.end()));
    benchmark::AddCustomContext("trial", cost);
#if defined(__x86_64__) || defined(__i386__)
    benchmark::AddCustomContext("processor", processor_name());
    if (cpu_pixel_path() >= kPathAvx2) {
        const double gather = lookup_ticks(true), loads = lookup_ticks(false);
        char text[160];
        std::snprintf(text, sizeof text, "%s: %.1f ticks per 8 entries by one gather, %.1f by 8 scalar loads",
                      gather < loads ? "fast" : "slow", gather, loads);
        benchmark::AddCustomContext("gathers", text);
    }
#endif
#if defined(HUEGRADE_BENCH_OPENCV)
    register_opencv();
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
