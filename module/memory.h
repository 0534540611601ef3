// The module's side of its heap (module/memory.cpp).
#pragma once

// Taken by the export before anything else runs: the system's thread slots
// that hold the thread words.
void allocate_thread_words();

// An allocation that cannot report failure failed (operator new, a container
// grown past its size): back to the start of the thread's recovering region,
// or, outside any, the end of the process, as an uncaught throw would be.
[[noreturn]] void out_of_memory();
