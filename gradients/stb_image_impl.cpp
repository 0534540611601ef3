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

// Each block carries its size and its links to the budget's other blocks in
// front, 32 bytes to keep the alignment. The blocks come from the module's
// heap, so that a recovering region frees the decoder's too
// (instance/recovery.h).
struct Block {
    StbBudget::Links links;  // both null: no budget's
    size_t size;
};
constexpr size_t kHeader = 32;
static_assert(sizeof(Block) <= kHeader);

Block* block_of(void* p)
{
    return reinterpret_cast<Block*>(static_cast<unsigned char*>(p) - kHeader);
}

void* user_part(Block* block)
{
    return reinterpret_cast<unsigned char*>(block) + kHeader;
}

void link(Block* block, StbBudget* b)
{
    StbBudget::Links& ring = b->held;
    block->links.prev = &ring;
    block->links.next = ring.next;
    ring.next->prev = &block->links;
    ring.next = &block->links;
}

void unlink(Block* block)
{
    if (block->links.prev) {
        block->links.prev->next = block->links.next;
        block->links.next->prev = block->links.prev;
        block->links.prev = block->links.next = nullptr;
    }
}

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
    auto* block = static_cast<Block*>(try_allocate_zeroed(size + kHeader));
    if (!block) {
        b->short_of_memory = true;
        return nullptr;
    }
    block->size = size;
    link(block, b);
    b->in_use += size;
    return user_part(block);
}

void budget_free(void* p)
{
    if (!p)
        return;
    Block* block = block_of(p);
    if (block->links.prev) {
        if (StbBudget* b = budget())
            b->in_use -= block->size < b->in_use ? block->size : b->in_use;
        unlink(block);
    }
    release_block(block);
}

void* budget_realloc(void* p, size_t size)
{
    if (!p)
        return budget_malloc(size);
    Block* block = block_of(p);
    const size_t old = block->size;
    StbBudget* b = budget();
    if (!b || (size > old && !fits(b, size - old)))
        return nullptr;
    auto* grown = static_cast<Block*>(try_reallocate(block, size + kHeader));
    if (!grown) {
        b->short_of_memory = true;
        return nullptr;
    }
    if (grown->links.prev) {  // its neighbours still name the old place
        grown->links.prev->next = &grown->links;
        grown->links.next->prev = &grown->links;
    }
    grown->size = size;
    b->in_use = b->in_use - (old < b->in_use ? old : b->in_use) + size;
    return user_part(grown);
}

}  // namespace

StbBudget::StbBudget(size_t bytes_) : bytes(bytes_), outer(thread_word(ThreadWord::StbBudget))
{
    held.prev = held.next = &held;
    set_thread_word(ThreadWord::StbBudget, reinterpret_cast<uintptr_t>(this));
}

StbBudget::~StbBudget()
{
    while (held.next != &held) {
        Block* left = reinterpret_cast<Block*>(held.next);
        unlink(left);
        release_block(left);
    }
    set_thread_word(ThreadWord::StbBudget, outer);
}

void StbBudget::keep(void* block)
{
    if (block)
        unlink(block_of(block));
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
