// The module's side of its heap (module/memory.cpp).
#pragma once

// Taken by the export before anything else runs: the system's thread slots
// that hold the thread words.
// Taken once per load: a second call of the export finds them taken.
void allocate_thread_words();
// Gives them back when the module is unloaded (module/host_export.cpp's
// DllMain); each load would otherwise keep three of the process's slots for
// good, and a host that reloads its plug-ins runs out of them.
void release_thread_words();

// An allocation that cannot report failure failed (operator new, a container
// grown past its size): back to the start of the thread's recovering region,
// or, outside any, the end of the process, as an uncaught throw would be.
[[noreturn]] void out_of_memory();
