// The budget of stb_image's allocations on this thread (stb_image_impl.cpp).
#pragma once

#include <cstddef>

// From now on the decoder may hold at most `bytes` more than it holds now.
void set_stb_budget(size_t bytes);
// Whether an allocation since the last set_stb_budget was refused for the
// budget (rather than by the system's allocator).
bool stb_budget_refused();
// Frees what the decoder returned (stbi_image_free goes through the same hook).
void release_stb_memory(void* p);
