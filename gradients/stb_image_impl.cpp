// stb_image's decoders of the picture formats read here (PNG, JPEG, BMP, GIF,
// TGA), with their allocations counted against a budget that the caller sets
// from the picture's header before decoding: a small file that inflates to
// gigabytes fails instead. Plain C paths only (no SIMD): every build decodes
// to the same bytes, and the module stays small.
#include <cstring>

#include "gradients/stb_budget.h"
#include "instance/recovery.h"
#include "instance/thread_words.h"

namespace {

StbBudget* budget()
{
    return reinterpret_cast<StbBudget*>(thread_word(ThreadWord::StbBudget));
}

// Each block carries its size in front, 16 bytes to keep the alignment. The
// blocks come from the module's heap, so that a recovering region frees
// the decoder's too (instance/recovery.h).
constexpr size_t kHeader = 16;

// Whether `more` bytes fit the thread's budget; records the refusal.
bool fits(StbBudget* b, size_t more)
{
    if (b && b->in_use <= b->bytes && more <= b->bytes - b->in_use)
        return true;
    if (b)
        b->refused = true;
    return false;
}

void* budget_malloc(size_t size)
{
    StbBudget* b = budget();
    if (!fits(b, size))
        return nullptr;
    // Zeroed: stb_image 2.27 leaves a progressive JPEG's coefficients as
    // allocated where its scans do not reach, and a picture must decode to
    // the same pixels every time.
    auto* block = static_cast<unsigned char*>(try_allocate_zeroed(size + kHeader));
    if (!block) {
        b->short_of_memory = true;
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    b->in_use += size;
    return block + kHeader;
}

// A block of an earlier budget may come back under this one; it gives back
// no more than this one lent.
void budget_free(void* p)
{
    if (!p)
        return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    if (StbBudget* b = budget())
        b->in_use -= size < b->in_use ? size : b->in_use;
    release_block(block);
}

void* budget_realloc(void* p, size_t size)
{
    if (!p)
        return budget_malloc(size);
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    size_t old;
    std::memcpy(&old, block, sizeof old);
    StbBudget* b = budget();
    if (!b || (size > old && !fits(b, size - old)))
        return nullptr;
    auto* grown = static_cast<unsigned char*>(try_reallocate(block, size + kHeader));
    if (!grown) {
        b->short_of_memory = true;
        return nullptr;
    }
    std::memcpy(grown, &size, sizeof size);
    b->in_use = b->in_use - (old < b->in_use ? old : b->in_use) + size;
    return grown + kHeader;
}

}  // namespace

StbBudget::StbBudget(size_t bytes_) : bytes(bytes_), outer(thread_word(ThreadWord::StbBudget))
{
    set_thread_word(ThreadWord::StbBudget, reinterpret_cast<uintptr_t>(this));
}

StbBudget::~StbBudget()
{
    set_thread_word(ThreadWord::StbBudget, outer);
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
// Its failure reason is a plain variable then, not a thread-local one: on
// Windows those are emulated with a block per thread that is allocated at
// first use and ends the process when that fails (instance/thread_words.h).
// Threads that decode at once may see each other's reason.
#ifdef _WIN32
#define STBI_NO_THREAD_LOCALS
#endif
#include <stb_image.h>
