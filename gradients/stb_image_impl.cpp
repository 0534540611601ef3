// stb_image's decoders of the picture formats read here (PNG, JPEG, BMP, GIF,
// TGA), with their allocations counted against a budget that the caller sets
// from the picture's header before decoding: a small file that inflates to
// gigabytes fails instead. Plain C paths only (no SIMD): every build decodes
// to the same bytes, and the module stays small.
#include <cstdlib>
#include <cstring>

#include "gradients/stb_budget.h"

namespace {

thread_local size_t t_budget = 0;  // bytes the decoder may still take
thread_local size_t t_in_use = 0;
thread_local bool t_refused = false;  // a request went past the budget

// Each block carries its size in front, 16 bytes to keep the alignment.
constexpr size_t kHeader = 16;

void* budget_malloc(size_t size)
{
    if (size > t_budget - t_in_use) {
        t_refused = true;
        return nullptr;
    }
    // Zeroed: stb_image 2.27 leaves a progressive JPEG's coefficients as
    // allocated where its scans do not reach, and a picture must decode to
    // the same pixels every time.
    auto* block = static_cast<unsigned char*>(std::calloc(1, size + kHeader));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    t_in_use += size;
    return block + kHeader;
}

void budget_free(void* p)
{
    if (!p)
        return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    t_in_use -= size;
    std::free(block);
}

void* budget_realloc(void* p, size_t size)
{
    if (!p)
        return budget_malloc(size);
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    size_t old;
    std::memcpy(&old, block, sizeof old);
    if (size > old && (size - old > t_budget - t_in_use)) {
        t_refused = true;
        return nullptr;
    }
    auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
    if (!grown)
        return nullptr;
    std::memcpy(grown, &size, sizeof size);
    t_in_use = t_in_use - old + size;
    return grown + kHeader;
}

}  // namespace

void set_stb_budget(size_t bytes)
{
    t_budget = t_in_use + bytes;
    t_refused = false;
}

bool stb_budget_refused()
{
    return t_refused;
}

void release_stb_memory(void* p)
{
    budget_free(p);
}

#define STBI_MALLOC(size) budget_malloc(size)
#define STBI_REALLOC(p, size) budget_realloc(p, size)
#define STBI_FREE(p) budget_free(p)
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_TGA
#define STBI_NO_SIMD
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>
