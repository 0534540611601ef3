// Any byte string as a preset blob: loading must stay inside the blob, saving
// inside the largest blob, and the saved form must load back to the same
// state. Then a few frames render through whatever was loaded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/effect_instance.h"

namespace {

constexpr size_t kLargestBlob = 496 + 12 * 8 * 256;  // 25072

struct InstanceDeleter {
    void operator()(EffectInstance* instance) const { instance->deleting_destructor(1); }
};
using InstancePtr = std::unique_ptr<EffectInstance, InstanceDeleter>;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Saves into a buffer of exactly the largest blob's size: ASan reports any
// write past it.
size_t save(EffectInstance& instance, unsigned char* buffer)
{
    const int32_t written = instance.save_config(buffer);
    check(written >= 496 && static_cast<size_t>(written) <= kLargestBlob);
    return static_cast<size_t>(written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFF)
        return 0;
    InstancePtr first(EffectInstance::create());
    check(first != nullptr);
    first->load_config(data, static_cast<int32_t>(size));

    std::unique_ptr<unsigned char[]> saved(new unsigned char[kLargestBlob]);
    const size_t saved_size = save(*first, saved.get());

    // Loading the saved blob gives the same header and tables. Point order
    // may differ only among points equal in position and color, which no
    // table shows.
    InstancePtr second(EffectInstance::create());
    check(second != nullptr);
    second->load_config(saved.get(), static_cast<int32_t>(saved_size));
    std::unique_ptr<unsigned char[]> resaved(new unsigned char[kLargestBlob]);
    check(save(*second, resaved.get()) == saved_size);
    check(std::memcmp(saved.get(), resaved.get(), 496) == 0);
    check(std::memcmp(first->map_tables, second->map_tables, sizeof first->map_tables) == 0);
    check(first->current_map == second->current_map && first->next_map == second->next_map);

    uint32_t frame[7 * 5];
    for (size_t i = 0; i < std::size(frame); ++i)
        frame[i] = static_cast<uint32_t>(i * 0x9E3779B9u) ^ (size > i ? data[i] : 0u);
    for (int32_t beat : {1, 0, 0, 1, 0})
        check(second->render(nullptr, beat, frame, nullptr, 7, 5) == 0);
    return 0;
}
