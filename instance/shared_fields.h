// Fields that two threads use at once. The host renders on its own thread
// while the settings dialog edits the same instance on the window thread, and
// nothing locks (the host gives no hook for it). So every field that both
// sides touch (the settings, the enabled flags, the cycling state) is a
// Shared<T>: it can only be loaded and stored, each one relaxed atomic access
// (a plain move on x86, and no data race in C++ terms), so a plain read or
// write of it does not compile. A frame may see old and new values side by
// side, never a torn one.
#pragma once

#include <cstdint>

template <class T>
class Shared {
public:
    constexpr Shared() = default;
    constexpr explicit Shared(T value) : value_(value) {}
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    T load() const { return __atomic_load_n(&value_, __ATOMIC_RELAXED); }
    void store(T value) { __atomic_store_n(&value_, value, __ATOMIC_RELAXED); }

private:
    T value_{};
};

static_assert(sizeof(Shared<int32_t>) == sizeof(int32_t), "a shared field is the bare word");

// The table entries stay plain words, since the vector loops read them with
// gathers through a plain pointer; their scalar readers and writers use these.
template <class T>
inline T load_shared(const T& word)
{
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
}

template <class T>
inline void store_shared(T& word, T value)
{
    __atomic_store_n(&word, value, __ATOMIC_RELAXED);
}

// Set in a ThreadSanitizer build, where every shared read must be spelt as
// an atomic one for the sanitizer to see it.
#if defined(__SANITIZE_THREAD__)
#define HG_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HG_THREAD_SANITIZER 1
#endif
#endif
#ifndef HG_THREAD_SANITIZER
#define HG_THREAD_SANITIZER 0
#endif
