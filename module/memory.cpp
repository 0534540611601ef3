// The module's heap, its recovering regions (instance/recovery.h) and the
// thread words (instance/thread_words.h).
//
// Every block the module hands out, through operator new or try_allocate,
// carries a header of two links in front. A block taken while a region is
// active on the thread is linked into that region's ring, and unlinked when
// it is freed; when an allocation fails in a region, everything still in the
// ring is freed and the thread returns to the region's start with
// __builtin_longjmp, which restores only the registers the start saved. No
// destructor runs on the way: the region's rules (recovery.h) leave none that
// would matter.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "instance/recovery.h"
#include "instance/thread_words.h"
#include "module/memory.h"

namespace {

// ---- Thread words ----

// Taken by the export (allocate_thread_words); a process without a free slot
// keeps that word in g_shared, one for all threads.
LONG g_slots[kThreadWords] = {static_cast<LONG>(TLS_OUT_OF_INDEXES), static_cast<LONG>(TLS_OUT_OF_INDEXES),
                              static_cast<LONG>(TLS_OUT_OF_INDEXES)};
uintptr_t g_shared[kThreadWords];

// ---- Blocks and regions ----

struct Links {
    Links* prev;  // both null: the block belongs to no region
    Links* next;
};
// Twice the links on 32-bit code: blocks keep the heap's own alignment.
constexpr size_t kHeader = 16;
static_assert(sizeof(Links) <= kHeader);

struct Region {
    Links ring;  // the blocks taken inside, around this sentinel
    void* jump[5];
    uintptr_t saved[2];  // the thread's region and decoder budget on entry
};

Region* active_region()
{
    return reinterpret_cast<Region*>(thread_word(ThreadWord::Region));
}

void link(Links* block, Links* ring)
{
    block->prev = ring;
    block->next = ring->next;
    ring->next->prev = block;
    ring->next = block;
}

void unlink(Links* block)
{
    if (block->prev) {
        block->prev->next = block->next;
        block->next->prev = block->prev;
    }
}

void* user_part(Links* block)
{
    if (!block)
        return nullptr;
    if (Region* region = active_region())
        link(block, &region->ring);
    else
        block->prev = block->next = nullptr;
    return reinterpret_cast<unsigned char*>(block) + kHeader;
}

Links* header_of(void* user)
{
    return reinterpret_cast<Links*>(static_cast<unsigned char*>(user) - kHeader);
}

void* allocate_or_leave(size_t size)
{
    void* p = try_allocate(size);
    if (!p)
        out_of_memory();
    return p;
}

// Leaves the region: on a normal exit its remaining blocks go to the region
// around it, or to none; after a failure they are freed.
void leave(Region& region, bool failed)
{
    set_thread_word(ThreadWord::Region, region.saved[0]);
    if (failed)
        set_thread_word(ThreadWord::StbBudget, region.saved[1]);
    Region* outer = active_region();
    Links* ring = &region.ring;
    for (Links* block = ring->next; block != ring;) {
        Links* next = block->next;
        if (failed)
            std::free(block);
        else if (outer)
            link(block, &outer->ring);
        else
            block->prev = block->next = nullptr;
        block = next;
    }
}

}  // namespace

void out_of_memory()
{
    if (Region* region = active_region())
        __builtin_longjmp(region->jump, 1);
    std::abort();
}

void allocate_thread_words()
{
    for (LONG& slot : g_slots) {
        if (slot != static_cast<LONG>(TLS_OUT_OF_INDEXES))
            continue;
        const DWORD taken = TlsAlloc();
        if (taken != TLS_OUT_OF_INDEXES &&
            InterlockedCompareExchange(&slot, static_cast<LONG>(taken), static_cast<LONG>(TLS_OUT_OF_INDEXES)) !=
                static_cast<LONG>(TLS_OUT_OF_INDEXES))
            TlsFree(taken);  // another thread was first
    }
}

// The slots go back one by one; a word read after this (a static destructor
// of the runtime freeing a block) falls back to the shared one, as in a
// process without free slots.
void release_thread_words()
{
    for (LONG& slot : g_slots) {
        const LONG taken = InterlockedExchange(&slot, static_cast<LONG>(TLS_OUT_OF_INDEXES));
        if (taken != static_cast<LONG>(TLS_OUT_OF_INDEXES))
            TlsFree(static_cast<DWORD>(taken));
    }
}

// The host's last error stays as it was: TlsGetValue clears it.
uintptr_t thread_word(ThreadWord which)
{
    const DWORD slot = static_cast<DWORD>(g_slots[static_cast<int>(which)]);
    if (slot == TLS_OUT_OF_INDEXES)
        return g_shared[static_cast<int>(which)];
    const DWORD error = GetLastError();
    const uintptr_t value = reinterpret_cast<uintptr_t>(TlsGetValue(slot));
    SetLastError(error);
    return value;
}

void set_thread_word(ThreadWord which, uintptr_t value)
{
    const DWORD slot = static_cast<DWORD>(g_slots[static_cast<int>(which)]);
    if (slot == TLS_OUT_OF_INDEXES)
        g_shared[static_cast<int>(which)] = value;
    else
        TlsSetValue(slot, reinterpret_cast<void*>(value));
}

// Not inlined: __builtin_setjmp's function must stay a frame of its own
// below the body's, and the jump comes from another function.
__attribute__((noinline)) bool run_recovering(void (*body)(void*), void* context)
{
    Region region;
    region.ring.prev = region.ring.next = &region.ring;
    region.saved[0] = thread_word(ThreadWord::Region);
    region.saved[1] = thread_word(ThreadWord::StbBudget);
    set_thread_word(ThreadWord::Region, reinterpret_cast<uintptr_t>(&region));
    if (__builtin_setjmp(region.jump)) {
        leave(region, true);
        return false;
    }
    body(context);
    leave(region, false);
    return true;
}

void* try_allocate(size_t size)
{
    if (size > SIZE_MAX - kHeader)
        return nullptr;
    return user_part(static_cast<Links*>(std::malloc(size + kHeader)));
}

void* try_allocate_zeroed(size_t size)
{
    if (size > SIZE_MAX - kHeader)
        return nullptr;
    return user_part(static_cast<Links*>(std::calloc(1, size + kHeader)));
}

void* try_reallocate(void* block, size_t size)
{
    if (!block)
        return try_allocate(size);
    if (size > SIZE_MAX - kHeader)
        return nullptr;
    Links* old = header_of(block);
    Links* moved = static_cast<Links*>(std::realloc(old, size + kHeader));
    if (!moved)
        return nullptr;
    if (moved->prev) {  // its neighbours still name the old place
        moved->prev->next = moved;
        moved->next->prev = moved;
    }
    return reinterpret_cast<unsigned char*>(moved) + kHeader;
}

void release_block(void* block)
{
    if (!block)
        return;
    Links* header = header_of(block);
    unlink(header);
    std::free(header);
}

void* operator new(std::size_t size) { return allocate_or_leave(size ? size : 1); }
void* operator new[](std::size_t size) { return allocate_or_leave(size ? size : 1); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return try_allocate(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return try_allocate(size ? size : 1); }
void operator delete(void* p) noexcept { release_block(p); }
void operator delete[](void* p) noexcept { release_block(p); }
void operator delete(void* p, std::size_t) noexcept { release_block(p); }
void operator delete[](void* p, std::size_t) noexcept { release_block(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release_block(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release_block(p); }
