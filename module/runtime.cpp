// The module's side of the C++ runtime. It is built without exceptions, yet
// the static runtime's container faults throw, and a throw drags in the
// unwinder, the terminate handler and its demangler (more than the rest of
// the module together). Here a container misused ends the process at once,
// which is what an uncaught throw would have done. Failed allocations, and
// containers asked to grow past any size, are memory running out: inside a
// recovering region they return to its start (module/memory.cpp).
#include <cstdlib>

#include "module/memory.h"

namespace {

[[noreturn]] void fault()
{
    std::abort();
}

}  // namespace

namespace std {
void __throw_bad_alloc() { out_of_memory(); }
void __throw_bad_array_new_length() { out_of_memory(); }
void __throw_length_error(const char*) { out_of_memory(); }
void __throw_logic_error(const char*) { fault(); }
void __throw_out_of_range(const char*) { fault(); }
void __throw_out_of_range_fmt(const char*, ...) { fault(); }
void __throw_invalid_argument(const char*) { fault(); }
void __throw_bad_optional_access() { fault(); }
}  // namespace std
