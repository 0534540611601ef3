// Fields that two threads use at once. The host renders on its own thread
// while the settings dialog edits the same instance on the window thread, and
// nothing locks (the host gives no hook for it). So every field that both
// sides touch (the settings, the enabled flags, the cycling state, the
// tables) is read and written as one relaxed atomic access: a plain move on
// x86, and no data race in C++ terms. A frame may see old and new values side
// by side, never a torn one.
#pragma once

template <class T>
inline T load_shared(const T& field)
{
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

template <class T>
inline void store_shared(T& field, T value)
{
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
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
