// The budget of stb_image's allocations (stb_image_impl.cpp). While one
// lives on a thread, the decoder's allocations there count against it; with
// none, the decoder gets nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct StbBudget {
    // The decoder may hold at most `bytes` more from now on.
    explicit StbBudget(size_t bytes);
    // The budget that lived before this one is the thread's again.
    ~StbBudget();
    StbBudget(const StbBudget&) = delete;
    StbBudget& operator=(const StbBudget&) = delete;

    // The block the decoder handed back: it outlives the budget. Every
    // other block still held when the budget ends is freed then: stb_image
    // leaves some behind when an allocation fails (a 16-bit PNG's rows when
    // their 8-bit copy gets no memory).
    void keep(void* block);

    size_t bytes;
    size_t in_use = 0;
    bool refused = false;          // a request went past the budget
    bool short_of_memory = false;  // the heap had nothing for a request within it
    uintptr_t outer;
    struct Links {
        Links* prev;
        Links* next;
    } held;  // the blocks the decoder holds, around this sentinel
};

// Frees what the decoder returned (stbi_image_free goes through the same hook).
void release_stb_memory(void* p);
