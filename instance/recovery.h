// Work on outside data or on the user's request runs in a recovering region,
// so that no allocation failure ends the host's process. While a region is
// active on a thread, every block the module allocates there is recorded in
// it; when an allocation that cannot report failure (operator new, and so
// every container) fails, the thread returns at once to the region's start,
// the blocks still recorded are freed, and the region reports that memory
// ran out. Outside any region such a failure still ends the process.
//
// What a region's body may do follows from that: it holds nothing but memory
// across an allocation (no handle, no modal loop, no guard that restores
// state on its way out), and it leaves nothing allocated inside it in an
// object that outlives the region; results go out in plain fixed-size
// storage. Blocks it leaves allocated on a normal exit belong to no region
// afterwards. Regions nest.
//
// Builds other than the module run the body directly: their allocation
// failures stay the runtime's.
#pragma once

#include <cstddef>
#include <type_traits>

// Runs body(context) in a region: true when it ran to its end, false when
// memory ran out inside it.
bool run_recovering(void (*body)(void*), void* context);

template <typename Body>
bool run_recovering(Body&& body)
{
    using Callable = std::remove_reference_t<Body>;
    return run_recovering([](void* context) { (*static_cast<Callable*>(context))(); },
                          const_cast<void*>(static_cast<const void*>(&body)));
}

// Blocks whose failure the caller handles: null when memory is short, inside
// a region too. Recorded in the thread's region like operator new's; every
// one goes back through release_block.
void* try_allocate(size_t size);
void* try_allocate_zeroed(size_t size);
// As realloc: null leaves the block as it was.
void* try_reallocate(void* block, size_t size);
void release_block(void* block);
