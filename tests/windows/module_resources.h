// What the module takes from Windows and the C runtime, counted through its
// import table: Wine's GetGuiResources answers 0 and its private-bytes figure
// is not real, so the module's own calls are the only honest count.
//
// watch_resources(module) swaps the module's imports of the functions that
// create and release GDI objects, DCs, menus, windows, timers, files and heap
// blocks for wrappers that keep a register of what is live; counts() reads it.
// On 32-bit x86 the heap wrappers also hand out every block 8 bytes past a
// 16-byte boundary, the worst alignment msvcrt and HeapAlloc may give there:
// an aligned SSE load on heap data then faults (qemu faults on a misaligned
// movaps as the processor does) instead of passing by luck.
//
// Call it after check_procedures_of(): the wrappers of CreateDialogParamA
// then go on to the checking ones. Blocks the module took before (its
// runtime's start-up) are not counted and go back to the real functions.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/windows/call_check.h"

namespace resources {

// One slot per kind of resource the register counts, with kKinds as their number and the size of
// every array indexed by them. same_handles compares only the slots before HeapBlocks, so
// HeapBlocks and HeapBytes must stay the last two.
enum Kind { Pens, Brushes, Bitmaps, Dcs, Fonts, Regions, OtherGdi, Menus, Windows, Timers, Files, GlobalBlocks,
            OpenClipboards, HeapBlocks, HeapBytes, kKinds };
// Names printed by describe() and difference(), indexed by Kind, so they must keep the enum's
// order and its fifteen entries.
inline const char* const kKindNames[kKinds] = {"pens",  "brushes", "bitmaps", "DCs",   "fonts",       "regions",    "other GDI",
                                               "menus", "windows", "timers",  "files", "global blocks", "open clipboards",
                                               "heap blocks", "heap bytes"};

// A snapshot of what the module holds, as counts() returns it; tests compare one taken before an
// action with one taken after.
struct Counts {
    // Every kind starts at zero, so a kind nothing touched compares equal.
    long long n[kKinds] = {};
    // A plain array of long long has no padding, so a byte comparison is an exact comparison of
    // all fifteen numbers.
    bool operator==(const Counts& o) const { return std::memcmp(n, o.n, sizeof n) == 0; }
    bool operator!=(const Counts& o) const { return !(*this == o); }
    // Equal in everything but the heap.
    bool same_handles(const Counts& o) const { return std::memcmp(n, o.n, sizeof(long long) * HeapBlocks) == 0; }
    // Every kind with its number, in enum order, as "pens 0, brushes 1, ..." with no separator
    // before the first.
    std::string describe() const
    {
        std::string s;
        for (int k = 0; k < kKinds; ++k)
            s += std::string(k ? ", " : "") + kKindNames[k] + " " + std::to_string(n[k]);
        return s;
    }
    // What differs from `base`, as "pens 3 (was 2)".
    std::string difference(const Counts& base) const
    {
        // Only kinds that changed appear: with pens 3 against a base of 2 and all else equal the
        // result is "pens 3 (was 2)", and two equal snapshots give an empty string.
        std::string s;
        for (int k = 0; k < kKinds; ++k)
            if (n[k] != base.n[k])
                s += std::string(s.empty() ? "" : ", ") + kKindNames[k] + " " + std::to_string(n[k]) + " (was " +
                     std::to_string(base.n[k]) + ")";
        return s;
    }
};

namespace detail {

// The record of one allocation made while watched, stored under the pointer the module was given.
struct Block {
    // Differs from the module's pointer when blocks are misaligned; the real free and HeapFree
    // must get this one back.
    void* raw;           // what the real allocator returned
    size_t size;         // what the module asked for
    // w_heap_free frees through this stored heap, not through the handle the module passes.
    HANDLE heap;         // null for msvcrt's allocator
    // A return address; blocks_since prints it as an offset from the module's base.
    const void* caller;  // where in the module it was asked for
    // Taken from Register::serial, so the first watched block gets 1 and later ones larger
    // numbers.
    unsigned long long serial;
};

// One process-wide record shared by every wrapper. The mutex is recursive because w_realloc and
// w_heap_realloc call refused(), which locks again, while they already hold it.
struct Register {
    std::recursive_mutex lock;
    // The kind is fixed when the object is made, so counting never has to ask GDI about handles
    // again.
    std::map<HGDIOBJ, Kind> gdi;               // pens, brushes, bitmaps, fonts, regions, memory DCs
    // Only the number of entries is counted, added to the DCs found in gdi.
    std::map<HDC, HWND> window_dcs;            // GetDC and BeginPaint
    std::set<HMENU> menus;
    std::set<HWND> windows;
    // A window's timer is known by the id passed in, a windowless one by the id SetTimer returned.
    std::set<std::pair<HWND, UINT_PTR>> timers;
    std::set<HANDLE> files;
    // C streams, counted together with file handles under Files.
    std::set<FILE*> streams;
    std::set<HGLOBAL> globals;                 // GlobalAlloc'd, not yet freed or handed to the clipboard
    int clipboard_opens = 0;                   // OpenClipboard without its CloseClipboard yet
    // Keyed by the pointer handed to the module, which is what free, realloc and their heap forms
    // are called with.
    std::map<void*, Block> blocks;
    // The sum of the sizes asked for, without the slack added for misalignment.
    long long bytes = 0;
    // The last serial given out; next_block() answers one more.
    unsigned long long serial = 0;
    // Turned on only on 32-bit x86, by watch_resources.
    bool misalign = false;
    std::vector<std::string> faults;           // releases of what the module never took
    // Counts every allocation request, granted or refused; fail_allocation reads and resets it.
    long long asked = 0;                       // allocations the module asked for
    long long fail_at = 0;                     // the one that gets nothing; 0: none
};
// A function-local static is built on first use, so a wrapper called before any other code of this
// header still finds the register ready.
inline Register& reg()
{
    static Register r;
    return r;
}

// ExtCreatePen's pens count with ordinary pens, and memory DCs with other DCs; any other object
// type lands in OtherGdi.
inline Kind kind_of(HGDIOBJ object)
{
    switch (GetObjectType(object)) {
    case OBJ_PEN:
    case OBJ_EXTPEN: return Pens;
    case OBJ_BRUSH: return Brushes;
    case OBJ_BITMAP: return Bitmaps;
    case OBJ_FONT: return Fonts;
    case OBJ_REGION: return Regions;
    case OBJ_MEMDC:
    case OBJ_DC: return Dcs;
    default: return OtherGdi;
    }
}
// A failed creation returns null and is not recorded.
inline void took(HGDIOBJ object)
{
    if (!object)
        return;
    std::lock_guard<std::recursive_mutex> hold(reg().lock);
    // Plain assignment: a handle value GDI hands out again after a deletion just overwrites its
    // old entry.
    reg().gdi[object] = kind_of(object);
}
// Removing an unknown handle is recorded in faults only while GDI still reports a type for it; a
// handle GetObjectType answers 0 for passes silently.
inline void released(HGDIOBJ object, const char* how)
{
    std::lock_guard<std::recursive_mutex> hold(reg().lock);
    if (!reg().gdi.erase(object) && GetObjectType(object) != 0)
        reg().faults.push_back(std::string(how) + " of a GDI object the module did not make");
}

// ---- The heap ----

inline void* place(void* raw, size_t size, HANDLE heap, const void* caller)
{
    // A failed real allocation records nothing and gives the module null.
    if (!raw)
        return nullptr;
    // The shifted pointer lies 16 to 31 bytes past raw: raw 0x1000 gives ((0x1000 + 23) & ~15) + 8
    // = 0x1018, raw 0x1009 gives 0x1028. Either way its low four bits are 8.
    uintptr_t at = reinterpret_cast<uintptr_t>(raw);
    if (reg().misalign)
        at = ((at + 8 + 15) & ~uintptr_t(15)) + 8;  // 8 past a 16-byte boundary
    void* user = reinterpret_cast<void*>(at);
    std::lock_guard<std::recursive_mutex> hold(reg().lock);
    // Pre-increment, so serials start at 1 and next_block() can predict the next one.
    reg().blocks[user] = {raw, size, heap, caller, ++reg().serial};
    // Only the size asked for is added, matching what take_out subtracts.
    reg().bytes += static_cast<long long>(size);
    return user;
}
// The block's record, taken out of the register; false for blocks taken
// before the watch began.
inline bool take_out(void* user, Block& block)
{
    // Removing the record here is what makes counts() stop counting the block.
    std::lock_guard<std::recursive_mutex> hold(reg().lock);
    auto it = reg().blocks.find(user);
    // Blocks from before the watch have no record; the callers then hand the pointer to the real
    // function as it is.
    if (it == reg().blocks.end())
        return false;
    block = it->second;
    reg().bytes -= static_cast<long long>(block.size);
    reg().blocks.erase(it);
    return true;
}
// With misalignment the pointer moves up to 31 bytes into the block, so 32 extra bytes keep the
// asked-for size inside what the real allocator gave.
inline size_t slack() { return reg().misalign ? 32 : 0; }
// Counts an allocation; true for the one that is to fail.
inline bool refused()
{
    // Every request advances asked, so exactly one request matches fail_at: with fail_at 3 the
    // third returns true and the fourth onwards pass again. With fail_at 0 none match, since asked
    // is at least 1 after the increment.
    std::lock_guard<std::recursive_mutex> hold(reg().lock);
    return ++reg().asked == reg().fail_at;
}

// Filled by patch_import with the address the import held before, so the wrappers reach the real
// functions.
inline void* (__cdecl* real_malloc)(size_t);
inline void* (__cdecl* real_calloc)(size_t, size_t);
inline void* (__cdecl* real_realloc)(void*, size_t);
inline void(__cdecl* real_free)(void*);
inline size_t(__cdecl* real_msize)(void*);
inline char* (__cdecl* real_strdup)(const char*);

// A refused request never reaches the real allocator; the module just sees null, as from a heap
// without room.
inline void* __cdecl w_malloc(size_t n)
{
    if (refused())
        return nullptr;
    return place(real_malloc(n + slack()), n, nullptr, __builtin_return_address(0));
}
// The bound keeps count * size plus the slack from overflowing. Asking for the whole product as
// one element zeroes the slack too: count 2, size 8 requests 16 + 32 bytes and records 16.
inline void* __cdecl w_calloc(size_t count, size_t size)
{
    if (refused() || (size && count > (SIZE_MAX - 64) / size))
        return nullptr;
    return place(real_calloc(count * size + slack(), 1), count * size, nullptr, __builtin_return_address(0));
}
// Null is a no-op; a block with no record goes to the real free unchanged, a recorded one by its
// raw pointer.
inline void __cdecl w_free(void* p)
{
    Block b;
    if (!p)
        return;
    real_free(take_out(p, b) ? b.raw : p);
}
// Null behaves as malloc; a block from before the watch is resized by the real realloc, which only
// a nonzero size counts as a request.
inline void* __cdecl w_realloc(void* p, size_t n)
{
    Block b;
    if (!p)
        return w_malloc(n);
    {
        std::lock_guard<std::recursive_mutex> hold(reg().lock);
        auto it = reg().blocks.find(p);
        if (it == reg().blocks.end())
            return n && refused() ? nullptr : real_realloc(p, n);  // taken before the watch
        b = it->second;
    }
    // A zero size frees the watched block and gives null.
    if (n == 0) {
        w_free(p);
        return nullptr;
    }
    // A watched block always moves to a new one, so the result is misaligned like any other, gets
    // a fresh serial, and the move counts as one more request through w_malloc.
    void* moved = w_malloc(n);
    if (!moved)
        return nullptr;  // the old block stays, as realloc leaves it
    // Copies the smaller of the new size and the recorded old size: growing 16 bytes to 40 copies
    // 16.
    std::memcpy(moved, p, n < b.size ? n : b.size);
    w_free(p);
    return moved;
}
// Answers the size asked for, not the larger block the real allocator gave, so the slack stays
// hidden.
inline size_t __cdecl w_msize(void* p)
{
    std::lock_guard<std::recursive_mutex> hold(reg().lock);
    auto it = reg().blocks.find(p);
    return it != reg().blocks.end() ? it->second.size : real_msize(p);
}
// Going through w_malloc makes the copy counted, misaligned and refusable like any other block.
inline char* __cdecl w_strdup(const char* s)
{
    const size_t n = std::strlen(s) + 1;
    char* copy = static_cast<char*>(w_malloc(n));
    if (copy)
        std::memcpy(copy, s, n);
    return copy;
}

inline decltype(&HeapAlloc) real_heap_alloc;
inline decltype(&HeapFree) real_heap_free;
inline decltype(&HeapReAlloc) real_heap_realloc;
inline decltype(&HeapSize) real_heap_size;

// Flags are passed on unchanged, so HEAP_ZERO_MEMORY also zeroes the slack.
inline LPVOID WINAPI w_heap_alloc(HANDLE heap, DWORD flags, SIZE_T n)
{
    if (refused())
        return nullptr;
    return place(real_heap_alloc(heap, flags, n + slack()), n, heap, __builtin_return_address(0));
}
// A watched block is freed from the heap it was taken from, whatever handle the module passes now.
inline BOOL WINAPI w_heap_free(HANDLE heap, DWORD flags, LPVOID p)
{
    Block b;
    if (p && take_out(p, b))
        return real_heap_free(b.heap, flags, b.raw);
    return real_heap_free(heap, flags, p);
}
// A block from before the watch goes to the real HeapReAlloc, which counts as a request whatever
// the size.
inline LPVOID WINAPI w_heap_realloc(HANDLE heap, DWORD flags, LPVOID p, SIZE_T n)
{
    Block b;
    {
        std::lock_guard<std::recursive_mutex> hold(reg().lock);
        auto it = reg().blocks.find(p);
        if (it == reg().blocks.end())
            return refused() ? nullptr : real_heap_realloc(heap, flags, p, n);
        b = it->second;
    }
    // The wrapper always moves a watched block, so an in-place-only request gets null, as when the
    // heap cannot resize in place.
    if (flags & HEAP_REALLOC_IN_PLACE_ONLY)
        return nullptr;
    // The new block is taken from the heap the module names, with its other flags kept.
    void* moved = w_heap_alloc(heap, flags & ~HEAP_REALLOC_IN_PLACE_ONLY, n);
    if (!moved)
        return nullptr;
    std::memcpy(moved, p, n < b.size ? n : b.size);
    // Frees the old block through its recorded heap.
    w_heap_free(heap, 0, p);
    return moved;
}
// Like w_msize: the asked-for size for watched blocks, the real answer for any other.
inline SIZE_T WINAPI w_heap_size(HANDLE heap, DWORD flags, LPCVOID p)
{
    std::lock_guard<std::recursive_mutex> hold(reg().lock);
    auto it = reg().blocks.find(const_cast<void*>(p));
    return it != reg().blocks.end() ? it->second.size : real_heap_size(heap, flags, p);
}

// ---- GDI ----

inline decltype(&CreatePen) real_create_pen;
inline decltype(&CreatePenIndirect) real_create_pen_indirect;
inline decltype(&ExtCreatePen) real_ext_create_pen;
inline decltype(&CreateSolidBrush) real_create_solid_brush;
inline decltype(&CreateBrushIndirect) real_create_brush_indirect;
inline decltype(&CreateHatchBrush) real_create_hatch_brush;
inline decltype(&CreatePatternBrush) real_create_pattern_brush;
inline decltype(&CreateCompatibleBitmap) real_create_compatible_bitmap;
inline decltype(&CreateBitmap) real_create_bitmap;
inline decltype(&CreateDIBSection) real_create_dib_section;
inline decltype(&CreateDIBitmap) real_create_dibitmap;
inline decltype(&CreateCompatibleDC) real_create_compatible_dc;
inline decltype(&CreateDCA) real_create_dc;
inline decltype(&CreateFontA) real_create_font;
inline decltype(&CreateFontIndirectA) real_create_font_indirect;
inline decltype(&CreateRectRgn) real_create_rect_rgn;
inline decltype(&CreateRectRgnIndirect) real_create_rect_rgn_indirect;
inline decltype(&CreateEllipticRgn) real_create_elliptic_rgn;
inline decltype(&CreateRoundRectRgn) real_create_round_rect_rgn;
// The two releases of GDI objects; every creation above goes through made().
inline decltype(&DeleteObject) real_delete_object;
inline decltype(&DeleteDC) real_delete_dc;

// A template, so each wrapper hands back its own handle type unchanged after recording it.
template <class T>
T made(T object)
{
    took(object);
    return object;
}
// Each creation wrapper calls the real function and records the result; the kind comes from
// kind_of, not from which function made it.
inline HPEN WINAPI w_create_pen(int style, int width, COLORREF c) { return made(real_create_pen(style, width, c)); }
inline HPEN WINAPI w_create_pen_indirect(const LOGPEN* p) { return made(real_create_pen_indirect(p)); }
inline HPEN WINAPI w_ext_create_pen(DWORD style, DWORD width, const LOGBRUSH* b, DWORD n, const DWORD* s)
{
    return made(real_ext_create_pen(style, width, b, n, s));
}
inline HBRUSH WINAPI w_create_solid_brush(COLORREF c) { return made(real_create_solid_brush(c)); }
inline HBRUSH WINAPI w_create_brush_indirect(const LOGBRUSH* b) { return made(real_create_brush_indirect(b)); }
inline HBRUSH WINAPI w_create_hatch_brush(int h, COLORREF c) { return made(real_create_hatch_brush(h, c)); }
inline HBRUSH WINAPI w_create_pattern_brush(HBITMAP b) { return made(real_create_pattern_brush(b)); }
inline HBITMAP WINAPI w_create_compatible_bitmap(HDC dc, int w, int h)
{
    return made(real_create_compatible_bitmap(dc, w, h));
}
inline HBITMAP WINAPI w_create_bitmap(int w, int h, UINT planes, UINT bits, const void* data)
{
    return made(real_create_bitmap(w, h, planes, bits, data));
}
inline HBITMAP WINAPI w_create_dib_section(HDC dc, const BITMAPINFO* bi, UINT usage, void** bits, HANDLE s, DWORD o)
{
    return made(real_create_dib_section(dc, bi, usage, bits, s, o));
}
inline HBITMAP WINAPI w_create_dibitmap(HDC dc, const BITMAPINFOHEADER* h, DWORD init, const void* b,
                                        const BITMAPINFO* bi, UINT usage)
{
    return made(real_create_dibitmap(dc, h, init, b, bi, usage));
}
// DCs made here go to the gdi map, unlike the window DCs of GetDC and BeginPaint, which ReleaseDC
// and EndPaint give back.
inline HDC WINAPI w_create_compatible_dc(HDC dc) { return made(real_create_compatible_dc(dc)); }
inline HDC WINAPI w_create_dc(LPCSTR d, LPCSTR dev, LPCSTR o, const DEVMODEA* m) { return made(real_create_dc(d, dev, o, m)); }
inline HFONT WINAPI w_create_font(int h, int w, int e, int o, int wt, DWORD i, DWORD u, DWORD s, DWORD cs, DWORD op,
                                  DWORD cp, DWORD q, DWORD pf, LPCSTR face)
{
    return made(real_create_font(h, w, e, o, wt, i, u, s, cs, op, cp, q, pf, face));
}
inline HFONT WINAPI w_create_font_indirect(const LOGFONTA* f) { return made(real_create_font_indirect(f)); }
inline HRGN WINAPI w_create_rect_rgn(int a, int b, int c, int d) { return made(real_create_rect_rgn(a, b, c, d)); }
inline HRGN WINAPI w_create_rect_rgn_indirect(const RECT* r) { return made(real_create_rect_rgn_indirect(r)); }
inline HRGN WINAPI w_create_elliptic_rgn(int a, int b, int c, int d) { return made(real_create_elliptic_rgn(a, b, c, d)); }
inline HRGN WINAPI w_create_round_rect_rgn(int a, int b, int c, int d, int e, int f)
{
    return made(real_create_round_rect_rgn(a, b, c, d, e, f));
}
// Only a delete that succeeded removes the record; a failed one leaves the object counted as live.
inline BOOL WINAPI w_delete_object(HGDIOBJ object)
{
    const BOOL deleted = real_delete_object(object);
    if (deleted)
        released(object, "DeleteObject");
    return deleted;
}
// The record is removed before the real call, whatever that call then returns.
inline BOOL WINAPI w_delete_dc(HDC dc)
{
    released(dc, "DeleteDC");
    return real_delete_dc(dc);
}

// ---- USER32: window DCs, menus, windows, timers ----

inline decltype(&GetDC) real_get_dc;
inline decltype(&GetDCEx) real_get_dc_ex;
inline decltype(&GetWindowDC) real_get_window_dc;
inline decltype(&ReleaseDC) real_release_dc;
inline decltype(&BeginPaint) real_begin_paint;
inline decltype(&EndPaint) real_end_paint;
inline decltype(&CreateMenu) real_create_menu;
inline decltype(&CreatePopupMenu) real_create_popup_menu;
inline decltype(&LoadMenuA) real_load_menu;
inline decltype(&DestroyMenu) real_destroy_menu;
inline decltype(&CreateWindowExA) real_create_window;
inline decltype(&CreateDialogParamA) real_create_dialog;
inline decltype(&SetTimer) real_set_timer;
inline decltype(&KillTimer) real_kill_timer;

// A null DC from a failed call is not recorded.
inline HDC window_dc(HDC dc, HWND w)
{
    if (dc) {
        std::lock_guard<std::recursive_mutex> hold(reg().lock);
        reg().window_dcs[dc] = w;
    }
    return dc;
}
// Entries are matched by DC alone, so a DC from GetDC, GetDCEx, GetWindowDC or BeginPaint can be
// given back by ReleaseDC or EndPaint.
inline void window_dc_back(HDC dc, const char* how)
{
    std::lock_guard<std::recursive_mutex> hold(reg().lock);
    if (!reg().window_dcs.erase(dc))
        reg().faults.push_back(std::string(how) + " of a DC the module did not get");
}
inline HDC WINAPI w_get_dc(HWND w) { return window_dc(real_get_dc(w), w); }
inline HDC WINAPI w_get_dc_ex(HWND w, HRGN clip, DWORD flags) { return window_dc(real_get_dc_ex(w, clip, flags), w); }
inline HDC WINAPI w_get_window_dc(HWND w) { return window_dc(real_get_window_dc(w), w); }
inline int WINAPI w_release_dc(HWND w, HDC dc)
{
    window_dc_back(dc, "ReleaseDC");
    return real_release_dc(w, dc);
}
inline HDC WINAPI w_begin_paint(HWND w, PAINTSTRUCT* ps) { return window_dc(real_begin_paint(w, ps), w); }
inline BOOL WINAPI w_end_paint(HWND w, const PAINTSTRUCT* ps)
{
    // EndPaint names its DC only through the PAINTSTRUCT that BeginPaint filled.
    window_dc_back(ps->hdc, "EndPaint");
    return real_end_paint(w, ps);
}
// Menus from CreateMenu, CreatePopupMenu and LoadMenuA share one set.
inline HMENU menu_made(HMENU m)
{
    if (m) {
        std::lock_guard<std::recursive_mutex> hold(reg().lock);
        reg().menus.insert(m);
    }
    return m;
}
inline HMENU WINAPI w_create_menu() { return menu_made(real_create_menu()); }
inline HMENU WINAPI w_create_popup_menu() { return menu_made(real_create_popup_menu()); }
inline HMENU WINAPI w_load_menu(HINSTANCE i, LPCSTR name) { return menu_made(real_load_menu(i, name)); }
// An unknown menu is recorded in faults, yet the real DestroyMenu still runs.
inline BOOL WINAPI w_destroy_menu(HMENU m)
{
    {
        std::lock_guard<std::recursive_mutex> hold(reg().lock);
        if (!reg().menus.erase(m))
            reg().faults.push_back("DestroyMenu of a menu the module did not make");
    }
    return real_destroy_menu(m);
}
// Closed windows are never removed here; counts() drops those IsWindow no longer knows.
inline HWND window_made(HWND w)
{
    if (w) {
        std::lock_guard<std::recursive_mutex> hold(reg().lock);
        reg().windows.insert(w);
    }
    return w;
}
inline HWND WINAPI w_create_window(DWORD ex, LPCSTR cls, LPCSTR name, DWORD style, int x, int y, int cx, int cy,
                                   HWND parent, HMENU menu, HINSTANCE inst, LPVOID param)
{
    return window_made(real_create_window(ex, cls, name, style, x, y, cx, cy, parent, menu, inst, param));
}
// Dialogs made by CreateDialogParamA are counted as windows like any other.
inline HWND WINAPI w_create_dialog(HINSTANCE inst, LPCSTR name, HWND parent, DLGPROC proc, LPARAM init)
{
    return window_made(real_create_dialog(inst, name, parent, proc, init));
}
// SetTimer(nullptr, 0, ...) answering 7 records {null, 7}, which a later KillTimer(nullptr, 7)
// removes; for a window the id passed in is kept.
inline UINT_PTR WINAPI w_set_timer(HWND w, UINT_PTR id, UINT ms, TIMERPROC proc)
{
    const UINT_PTR made_id = real_set_timer(w, id, ms, proc);
    if (made_id) {
        std::lock_guard<std::recursive_mutex> hold(reg().lock);
        reg().timers.insert({w, w ? id : made_id});
    }
    return made_id;
}
// The entry goes whether or not the real KillTimer succeeds, and an unknown pair is ignored
// without a fault.
inline BOOL WINAPI w_kill_timer(HWND w, UINT_PTR id)
{
    {
        std::lock_guard<std::recursive_mutex> hold(reg().lock);
        reg().timers.erase({w, id});
    }
    return real_kill_timer(w, id);
}

// ---- Files ----

inline decltype(&CreateFileA) real_create_file;
inline decltype(&CloseHandle) real_close_handle;
inline FILE* (__cdecl* real_fopen)(const char*, const char*);
inline int(__cdecl* real_fclose)(FILE*);

inline HANDLE WINAPI w_create_file(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD how,
                                   DWORD flags, HANDLE tmpl)
{
    // CreateFileA reports failure with INVALID_HANDLE_VALUE, not null, so that is the value left
    // unrecorded.
    HANDLE f = real_create_file(name, access, share, sa, how, flags, tmpl);
    if (f != INVALID_HANDLE_VALUE) {
        std::lock_guard<std::recursive_mutex> hold(reg().lock);
        reg().files.insert(f);
    }
    return f;
}
// CloseHandle closes handles of many kinds, so an unknown one is no fault; only a recorded file is
// removed.
inline BOOL WINAPI w_close_handle(HANDLE h)
{
    {
        std::lock_guard<std::recursive_mutex> hold(reg().lock);
        reg().files.erase(h);
    }
    return real_close_handle(h);
}
// A null stream from a failed fopen is not recorded.
inline FILE* __cdecl w_fopen(const char* name, const char* mode)
{
    FILE* f = real_fopen(name, mode);
    if (f) {
        std::lock_guard<std::recursive_mutex> hold(reg().lock);
        reg().streams.insert(f);
    }
    return f;
}
inline int __cdecl w_fclose(FILE* f)
{
    {
        std::lock_guard<std::recursive_mutex> hold(reg().lock);
        reg().streams.erase(f);
    }
    return real_fclose(f);
}

// ---- Global memory and the clipboard ----

inline decltype(&GlobalAlloc) real_global_alloc;
inline decltype(&GlobalFree) real_global_free;
inline decltype(&SetClipboardData) real_set_clipboard_data;
inline decltype(&OpenClipboard) real_open_clipboard;
inline decltype(&CloseClipboard) real_close_clipboard;

// A block here stays counted until GlobalFree or a successful SetClipboardData.
inline HGLOBAL WINAPI w_global_alloc(UINT flags, SIZE_T size)
{
    HGLOBAL memory = real_global_alloc(flags, size);
    if (memory) {
        std::lock_guard<std::recursive_mutex> hold(reg().lock);
        reg().globals.insert(memory);
    }
    return memory;
}
// Null goes to the real GlobalFree without a fault; any other unknown block is recorded in faults.
inline HGLOBAL WINAPI w_global_free(HGLOBAL memory)
{
    {
        std::lock_guard<std::recursive_mutex> hold(reg().lock);
        if (memory && !reg().globals.erase(memory))
            reg().faults.push_back("GlobalFree of a block the module did not allocate (or gave the clipboard)");
    }
    return real_global_free(memory);
}
// A block the clipboard takes is the clipboard's from then on.
inline HANDLE WINAPI w_set_clipboard_data(UINT format, HANDLE memory)
{
    // Only a call that succeeded hands the block over; after a failed one it is still the module's
    // to free.
    HANDLE taken = real_set_clipboard_data(format, memory);
    if (taken) {
        std::lock_guard<std::recursive_mutex> hold(reg().lock);
        reg().globals.erase(memory);
    }
    return taken;
}
// Each successful open adds one, so nested opens are counted separately.
inline BOOL WINAPI w_open_clipboard(HWND owner)
{
    const BOOL opened = real_open_clipboard(owner);
    if (opened) {
        std::lock_guard<std::recursive_mutex> hold(reg().lock);
        ++reg().clipboard_opens;
    }
    return opened;
}
// The count is decremented before it is tested: from 0 it would go to -1, so it is put back to 0
// and the unmatched close recorded in faults.
inline BOOL WINAPI w_close_clipboard()
{
    {
        std::lock_guard<std::recursive_mutex> hold(reg().lock);
        if (reg().clipboard_opens-- <= 0) {
            reg().clipboard_opens = 0;
            reg().faults.push_back("CloseClipboard without an OpenClipboard of the module");
        }
    }
    return real_close_clipboard();
}

// One import to patch: the DLL and function it names, the wrapper put in its place, and where the
// address it held is stored.
struct Hook {
    const char* dll;
    const char* name;
    void* wrapper;
    void** real;
};

// Wrapper and real pointer share the type F, so a wrapper whose signature differs from its real
// pointer does not compile.
template <class F>
Hook hook(const char* dll, const char* name, F wrapper, F* real)
{
    return {dll, name, reinterpret_cast<void*>(wrapper), reinterpret_cast<void**>(real)};
}

// _strdup and strdup share one wrapper and one real pointer, whichever of the two the module
// imports.
inline std::vector<Hook> hooks()
{
    return {
        hook("msvcrt.dll", "malloc", &w_malloc, &real_malloc),
        hook("msvcrt.dll", "calloc", &w_calloc, &real_calloc),
        hook("msvcrt.dll", "realloc", &w_realloc, &real_realloc),
        hook("msvcrt.dll", "free", &w_free, &real_free),
        hook("msvcrt.dll", "_msize", &w_msize, &real_msize),
        hook("msvcrt.dll", "_strdup", &w_strdup, &real_strdup),
        hook("msvcrt.dll", "strdup", &w_strdup, &real_strdup),
        hook("msvcrt.dll", "fopen", &w_fopen, &real_fopen),
        hook("msvcrt.dll", "fclose", &w_fclose, &real_fclose),
        hook("KERNEL32.dll", "HeapAlloc", &w_heap_alloc, &real_heap_alloc),
        hook("KERNEL32.dll", "HeapFree", &w_heap_free, &real_heap_free),
        hook("KERNEL32.dll", "HeapReAlloc", &w_heap_realloc, &real_heap_realloc),
        hook("KERNEL32.dll", "HeapSize", &w_heap_size, &real_heap_size),
        hook("KERNEL32.dll", "CreateFileA", &w_create_file, &real_create_file),
        hook("KERNEL32.dll", "CloseHandle", &w_close_handle, &real_close_handle),
        hook("KERNEL32.dll", "GlobalAlloc", &w_global_alloc, &real_global_alloc),
        hook("KERNEL32.dll", "GlobalFree", &w_global_free, &real_global_free),
        hook("USER32.dll", "SetClipboardData", &w_set_clipboard_data, &real_set_clipboard_data),
        hook("USER32.dll", "OpenClipboard", &w_open_clipboard, &real_open_clipboard),
        hook("USER32.dll", "CloseClipboard", &w_close_clipboard, &real_close_clipboard),
        hook("GDI32.dll", "CreatePen", &w_create_pen, &real_create_pen),
        hook("GDI32.dll", "CreatePenIndirect", &w_create_pen_indirect, &real_create_pen_indirect),
        hook("GDI32.dll", "ExtCreatePen", &w_ext_create_pen, &real_ext_create_pen),
        hook("GDI32.dll", "CreateSolidBrush", &w_create_solid_brush, &real_create_solid_brush),
        hook("GDI32.dll", "CreateBrushIndirect", &w_create_brush_indirect, &real_create_brush_indirect),
        hook("GDI32.dll", "CreateHatchBrush", &w_create_hatch_brush, &real_create_hatch_brush),
        hook("GDI32.dll", "CreatePatternBrush", &w_create_pattern_brush, &real_create_pattern_brush),
        hook("GDI32.dll", "CreateCompatibleBitmap", &w_create_compatible_bitmap, &real_create_compatible_bitmap),
        hook("GDI32.dll", "CreateBitmap", &w_create_bitmap, &real_create_bitmap),
        hook("GDI32.dll", "CreateDIBSection", &w_create_dib_section, &real_create_dib_section),
        hook("GDI32.dll", "CreateDIBitmap", &w_create_dibitmap, &real_create_dibitmap),
        hook("GDI32.dll", "CreateCompatibleDC", &w_create_compatible_dc, &real_create_compatible_dc),
        hook("GDI32.dll", "CreateDCA", &w_create_dc, &real_create_dc),
        hook("GDI32.dll", "CreateFontA", &w_create_font, &real_create_font),
        hook("GDI32.dll", "CreateFontIndirectA", &w_create_font_indirect, &real_create_font_indirect),
        hook("GDI32.dll", "CreateRectRgn", &w_create_rect_rgn, &real_create_rect_rgn),
        hook("GDI32.dll", "CreateRectRgnIndirect", &w_create_rect_rgn_indirect, &real_create_rect_rgn_indirect),
        hook("GDI32.dll", "CreateEllipticRgn", &w_create_elliptic_rgn, &real_create_elliptic_rgn),
        hook("GDI32.dll", "CreateRoundRectRgn", &w_create_round_rect_rgn, &real_create_round_rect_rgn),
        hook("GDI32.dll", "DeleteObject", &w_delete_object, &real_delete_object),
        hook("GDI32.dll", "DeleteDC", &w_delete_dc, &real_delete_dc),
        hook("USER32.dll", "GetDC", &w_get_dc, &real_get_dc),
        hook("USER32.dll", "GetDCEx", &w_get_dc_ex, &real_get_dc_ex),
        hook("USER32.dll", "GetWindowDC", &w_get_window_dc, &real_get_window_dc),
        hook("USER32.dll", "ReleaseDC", &w_release_dc, &real_release_dc),
        hook("USER32.dll", "BeginPaint", &w_begin_paint, &real_begin_paint),
        hook("USER32.dll", "EndPaint", &w_end_paint, &real_end_paint),
        hook("USER32.dll", "CreateMenu", &w_create_menu, &real_create_menu),
        hook("USER32.dll", "CreatePopupMenu", &w_create_popup_menu, &real_create_popup_menu),
        hook("USER32.dll", "LoadMenuA", &w_load_menu, &real_load_menu),
        hook("USER32.dll", "DestroyMenu", &w_destroy_menu, &real_destroy_menu),
        hook("USER32.dll", "CreateWindowExA", &w_create_window, &real_create_window),
        hook("USER32.dll", "CreateDialogParamA", &w_create_dialog, &real_create_dialog),
        hook("USER32.dll", "SetTimer", &w_set_timer, &real_set_timer),
        hook("USER32.dll", "KillTimer", &w_kill_timer, &real_kill_timer),
    };
}

// Imports that take something the register would have to count, by their
// name: a new one of these in the module must get a wrapper above first.
inline bool takes_something(const std::string& name)
{
    // Case-sensitive substring tests: "HeapReAlloc" and "GlobalAlloc" match "Alloc", "malloc"
    // matches "alloc", "_strdup" matches "dup". A match only flags the name; watch_resources then
    // excludes the wrapped and harmless ones.
    static const char* const stems[] = {"Create", "Alloc", "alloc", "Open", "open", "Load", "GetDC", "GetWindowDC",
                                        "BeginPaint", "SetTimer", "dup", "Duplicate"};
    for (const char* stem : stems)
        if (name.find(stem) != std::string::npos)
            return true;
    return false;
}

}  // namespace detail

// Every import of `module` as "DLL!name".
inline std::vector<std::string> imports_of(HMODULE module)
{
    // Walks the import directory of the image as it lies in memory, where every field is an
    // address relative to the module's base.
    std::vector<std::string> names;
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        // The name table is read when present, since FirstThunk holds bound addresses once the
        // loader has filled it.
        auto* thunk = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        // Imports by ordinal carry no name and are left out.
        for (; thunk->u1.AddressOfData; ++thunk)
            if (!IMAGE_SNAP_BY_ORDINAL(thunk->u1.Ordinal))
                names.push_back(std::string(reinterpret_cast<const char*>(base + d->Name)) + "!" +
                                reinterpret_cast<const char*>(
                                    reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + thunk->u1.AddressOfData)->Name));
    }
    return names;
}

// Starts counting `module`'s resources. Returns the imports that take
// something without a wrapper here (to be empty), so that nothing goes uncounted.
inline std::vector<std::string> watch_resources(HMODULE module)
{
#if defined(__i386__)
    // Set before any hook is installed, so every watched block is misaligned from the first.
    detail::reg().misalign = true;
#endif
    std::set<std::string> wrapped;
    // Only names whose patch succeeded count as wrapped; a function the module does not import
    // simply fails to patch.
    for (const detail::Hook& h : detail::hooks())
        if (patch_import(module, h.dll, h.name, h.wrapper, h.real))
            wrapped.insert(h.name);
    // Imports the module only reads with, that hand out shared objects, or
    // that its runtime's start-up and locks take once.
    static const std::set<std::string> harmless = {"CreateSemaphoreW", "CreateSemaphoreA", "CreateMutexA", "CreateEventA",
        "CreateDialogParamA", "DialogBoxParamA", "GetOpenFileNameA", "GetSaveFileNameA", "LoadCursorA", "LoadIconA", "LoadImageA", "GetStockObject",
        "_open_osfhandle", "__dllonexit", "_initterm", "LoadLibraryA", "LoadLibraryW", "GetProcAddress",
        "RtlCaptureContext", "TlsAlloc", "VirtualAlloc"};
    std::vector<std::string> uncounted;
    for (const std::string& full : imports_of(module)) {
        // Only the function name is compared; the DLL part is kept for the report.
        const std::string name = full.substr(full.find('!') + 1);
        // An import is reported when its name looks like it takes something yet has neither a
        // wrapper nor a place in harmless.
        if (detail::takes_something(name) && !wrapped.count(name) && !harmless.count(name))
            uncounted.push_back(full);
    }
    return uncounted;
}

// What the module holds now. Timers of windows that are gone went with them.
inline Counts counts()
{
    // Pruning happens under the lock, so counting changes the register as well as reading it.
    auto& r = detail::reg();
    std::lock_guard<std::recursive_mutex> hold(r.lock);
    Counts c;
    // Each GDI object adds to its own kind, memory DCs included; window DCs are then added to the
    // same DC slot.
    for (const auto& object : r.gdi)
        ++c.n[object.second];
    c.n[Dcs] += static_cast<long long>(r.window_dcs.size());
    c.n[Menus] = static_cast<long long>(r.menus.size());
    for (auto it = r.windows.begin(); it != r.windows.end();)
        it = IsWindow(*it) ? std::next(it) : r.windows.erase(it);
    c.n[Windows] = static_cast<long long>(r.windows.size());
    for (auto it = r.timers.begin(); it != r.timers.end();)
        it = (!it->first || IsWindow(it->first)) ? std::next(it) : r.timers.erase(it);
    c.n[Timers] = static_cast<long long>(r.timers.size());
    // File handles and C streams are counted as one figure.
    c.n[Files] = static_cast<long long>(r.files.size() + r.streams.size());
    c.n[GlobalBlocks] = static_cast<long long>(r.globals.size());
    c.n[OpenClipboards] = r.clipboard_opens;
    c.n[HeapBlocks] = static_cast<long long>(r.blocks.size());
    c.n[HeapBytes] = r.bytes;
    return c;
}

// Releases of things the module never took, since the last call.
inline std::vector<std::string> take_faults()
{
    // Swapping leaves the register's list empty, so each fault is returned once.
    std::lock_guard<std::recursive_mutex> hold(detail::reg().lock);
    std::vector<std::string> taken;
    taken.swap(detail::reg().faults);
    return taken;
}

// The serial number the next block will get: blocks_since() lists the
// blocks taken from then on that are still live.
inline unsigned long long next_block()
{
    // Blocks made after this call get this number or a larger one.
    std::lock_guard<std::recursive_mutex> hold(detail::reg().lock);
    return detail::reg().serial + 1;
}
inline std::string blocks_since(unsigned long long first, HMODULE module)
{
    std::lock_guard<std::recursive_mutex> hold(detail::reg().lock);
    std::string s;
    for (const auto& b : detail::reg().blocks) {
        // Blocks older than first are skipped; blocks freed since are no longer in the map.
        if (b.second.serial < first)
            continue;
        char line[160];
        const auto* bytes = static_cast<const unsigned char*>(b.first);
        // The caller is printed as an offset from the module's base, so it can be found in the
        // module's own image.
        std::snprintf(line, sizeof line, "\n  block #%llu of %lu bytes, asked for at module+0x%lx:", b.second.serial,
                      static_cast<unsigned long>(b.second.size),
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(b.second.caller) -
                                                 reinterpret_cast<uintptr_t>(module)));
        s += line;
        // Up to the first 24 bytes of the block's content, read through the pointer the module was
        // given.
        for (size_t i = 0; i < b.second.size && i < 24; ++i) {
            std::snprintf(line, sizeof line, " %02x", bytes[i]);
            s += line;
        }
    }
    return s;
}

// From now on the `n`th allocation the module asks for (malloc, calloc,
// realloc, HeapAlloc, HeapReAlloc, strdup; counted from 1) gets nothing, as
// a heap without room answers; 0 fails none. Returns how many it asked for
// since the last call.
inline long long fail_allocation(long long n)
{
    // Resetting asked makes n count from the next request: after fail_allocation(2), a malloc then
    // a HeapAlloc leaves the HeapAlloc with null. The value returned is how many requests came in
    // since the previous call.
    std::lock_guard<std::recursive_mutex> hold(detail::reg().lock);
    const long long asked = detail::reg().asked;
    detail::reg().asked = 0;
    detail::reg().fail_at = n;
    return asked;
}

// Whether the block at `p` is one the module took while watched.
inline bool is_counted_block(const void* p)
{
    // Blocks from before the watch, or already freed, answer false.
    std::lock_guard<std::recursive_mutex> hold(detail::reg().lock);
    return detail::reg().blocks.count(const_cast<void*>(p)) != 0;
}

}  // namespace resources
