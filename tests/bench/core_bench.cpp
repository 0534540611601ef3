// Mpixel/s of the pixel loops, the per-frame and per-edit table work, and
// the fit a dropped gradient goes through.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "gradients/fit.h"
#include "gradients/picture_map.h"
#include "instance/effect_instance.h"
#include "render/cycling.h"
#include "render/pixel_pipeline.h"

namespace {

constexpr int32_t kWidth = 640, kHeight = 480;

MapTable random_table(uint32_t seed)
{
    std::mt19937 rng(seed);
    MapTable table;
    for (uint32_t& entry : table.entry)
        entry = static_cast<uint32_t>(rng()) & 0x00FFFFFFu;
    return table;
}

// A frame of varied colors. The loops recolor it in place on every run; their
// cost does not depend on the pixel values (the table stays in L1 whatever
// the keys are).
std::vector<uint32_t> random_frame()
{
    std::mt19937 rng(1);
    std::vector<uint32_t> frame(static_cast<size_t>(kWidth) * kHeight);
    for (uint32_t& p : frame)
        p = static_cast<uint32_t>(rng()) & 0x00FFFFFFu;
    return frame;
}

template <PixelLoop (*Find)(int32_t, int32_t)>
void BM_PixelLoop(benchmark::State& state)
{
    const PixelLoop loop = Find(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    const MapTable table = random_table(2);
    std::vector<uint32_t> frame = random_frame();
    for (auto _ : state) {
        loop(table.entry, frame.data(), static_cast<int32_t>(frame.size()), 77);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}

// (key mode, output mode): Red/Replace, (R+G+B)/2 50/50, Max/Maximum,
// (R+G+B)/3 Subtractive 1, Green/Multiply, Green/Adjustable.
void pairs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"key", "out"});
    for (auto [key, out] : {std::pair{0, 0}, {3, 4}, {4, 2}, {5, 5}, {1, 7}, {1, 9}})
        b->Args({key, out});
}

BENCHMARK(BM_PixelLoop<plain_pixel_loop>)->Name("plain_pixel_loop/640x480")->Apply(pairs);
BENCHMARK(BM_PixelLoop<sse2_pixel_loop>)->Name("sse2_pixel_loop/640x480")->Apply(pairs);

void BM_RecolorPixels(benchmark::State& state)
{
    const MapTable table = random_table(3);
    std::vector<uint32_t> frame = random_frame();
    for (auto _ : state) {
        recolor_pixels(table, frame.data(), static_cast<int32_t>(frame.size()), 3, 4, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_RecolorPixels)->Name("recolor_pixels/640x480/HalfSum_5050");

void BM_Bake(benchmark::State& state)
{
    std::vector<MapPoint> points;
    if (state.range(0) == 2) {
        points.assign(std::begin(kDefaultMap), std::end(kDefaultMap));
    } else {
        std::mt19937 rng(4);
        for (int j = 0; j < state.range(0); ++j)
            points.push_back({static_cast<int32_t>(rng() % 256), static_cast<uint32_t>(rng()) & 0xFFFFFFu, j});
    }
    MapTable table;
    for (auto _ : state) {
        // Shuffled first: a drag re-bakes a map whose order it has just broken.
        std::swap(points.front(), points.back());
        bake_points(points.data(), static_cast<int32_t>(points.size()), table);
        benchmark::DoNotOptimize(table.entry);
    }
}
BENCHMARK(BM_Bake)->Name("bake_points")->ArgName("points")->Arg(2)->Arg(16)->Arg(256);

void BM_Crossfade(benchmark::State& state)
{
    const MapTable from = random_table(5), to = random_table(6);
    MapTable out;
    int32_t weight = 8;
    for (auto _ : state) {
        crossfade_tables(from, to, weight, out);
        benchmark::DoNotOptimize(out.entry);
        weight = weight == 248 ? 8 : weight + 8;
    }
}
BENCHMARK(BM_Crossfade)->Name("crossfade_tables");

// A beat every 32 frames with all maps enabled: 31 of 32 frames crossfade.
void BM_SelectFrameTable(benchmark::State& state)
{
    EffectInstance* instance = EffectInstance::create();
    instance->cycle_mode.store(state.range(0));
    for (MapSlot& slot : instance->maps)
        slot.enabled.store(1);
    for (int i = 0; i < kMapCount; ++i)
        instance->map_tables[i] = random_table(10 + i);
    int frame = 0;
    for (auto _ : state) {
        const MapTable& table = select_frame_table(*instance, frame++ % 32 == 0);
        benchmark::DoNotOptimize(&table);
    }
    instance->deleting_destructor(1);
}
BENCHMARK(BM_SelectFrameTable)->Name("select_frame_table/cycling")->ArgName("cycle_mode")->Arg(1)->Arg(2);

// The fit at the drop's tolerance (2) of a table baked from `points` random
// points (2: a plain ramp), with noise of +-1 on every channel when `noisy`:
// the rounding of a gradient sampled in floating point.
void BM_Fit(benchmark::State& state)
{
    std::mt19937 rng(9);
    std::vector<MapPoint> points;
    for (int j = 0; j < state.range(0); ++j)
        points.push_back({j == 0 ? 0 : j == 1 ? 255 : static_cast<int32_t>(rng() % 256),
                          static_cast<uint32_t>(rng()) & 0xFFFFFFu, j});
    const MapTable table = baked_table(points);
    Targets targets;
    for (int k = 0; k < kMapTableSize; ++k) {
        uint32_t c = table.entry[k];
        if (state.range(1))
            for (int shift = 0; shift < 24; shift += 8) {
                const int v = std::clamp(static_cast<int>(c >> shift & 0xFF) + static_cast<int>(rng() % 3) - 1, 0, 255);
                c = (c & ~(0xFFu << shift)) | static_cast<uint32_t>(v) << shift;
            }
        targets[k] = c;
    }
    size_t found = 0;
    for (auto _ : state)
        found = fit_targets(targets, 2).points.size();
    state.counters["points"] = static_cast<double>(found);
}
BENCHMARK(BM_Fit)->Name("fit_targets/tolerance_2")->ArgNames({"points", "noisy"})
    ->Args({2, 0})->Args({2, 1})->Args({10, 0})->Args({10, 1})->Unit(benchmark::kMillisecond);

// A picture's colours by lightness (the grid, OKLab, the clusters), from a
// decoded picture of `megapixels`: four colours in noisy blocks.
void BM_PictureTargets(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)) * 1000, h = w * 2 / 3;
    std::mt19937 rng(4);
    const uint8_t colours[4][3] = {{10, 20, 90}, {40, 60, 150}, {240, 140, 20}, {250, 240, 220}};
    DecodedPicture pic;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < 3; ++ch)
                pixels[(static_cast<size_t>(y) * w + x) * 3 + ch] = static_cast<uint8_t>(
                    std::clamp(colours[(x / 97 + y / 89) % 4][ch] + static_cast<int>(rng() % 31) - 15, 0, 255));
    pic.width = w, pic.height = h, pic.channels = 3, pic.pixels = pixels.data();
    Targets targets;
    for (auto _ : state)
        benchmark::DoNotOptimize(picture_targets(pic, targets));
    pic.pixels = nullptr;  // not the decoder's memory
    state.counters["megapixels"] = w * static_cast<double>(h) / 1e6;
}
BENCHMARK(BM_PictureTargets)->Name("picture_targets")->ArgName("width_k")->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace
