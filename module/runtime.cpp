// The module's side of the C++ runtime. It is built without exceptions, yet
// the static runtime's operator new and its container faults throw, and a
// throw drags in the unwinder, the terminate handler and its demangler
// (more than the rest of the module together). Here an allocation that
// fails, or a container misused, ends the process at once, which is what an
// uncaught throw would have done; the readers of outside data check sizes
// before they allocate, so neither happens on their account.
#include <cstdarg>
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void fault()
{
    std::abort();
}

void* allocate(std::size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p)
        fault();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace std {
void __throw_bad_alloc() { fault(); }
void __throw_bad_array_new_length() { fault(); }
void __throw_length_error(const char*) { fault(); }
void __throw_logic_error(const char*) { fault(); }
void __throw_out_of_range(const char*) { fault(); }
void __throw_out_of_range_fmt(const char*, ...) { fault(); }
void __throw_invalid_argument(const char*) { fault(); }
void __throw_bad_optional_access() { fault(); }
}  // namespace std
