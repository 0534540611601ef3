// Calls into the module as the host and as Windows make them, checked.
//
// On 32-bit x86 every call goes through an assembly thunk (call_check_i686.S)
// that runs the target with the stack 0, 4, 8 or 12 bytes past a 16-byte
// boundary in turn (an MSVC host guarantees only 4) and checks that ESP comes
// back popped as the convention says (thiscall and stdcall: the callee pops
// its stack arguments, cdecl: the caller) and that EBX, ESI, EDI and EBP come
// back as they went in. The window and dialog procedures the module hands to
// Windows are swapped, through its import table, for procedures that call the
// module's own through the same thunk, so Windows' calls are checked too.
// Broken calls are collected in call_faults() rather than crashing the host.
//
// On x86-64 there is one convention: the calls are plain and nothing is hooked.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__i386__)
#define HOST_THISCALL __attribute__((__thiscall__))
#define HOST_CDECL __attribute__((__cdecl__))
#else
#define HOST_THISCALL
#define HOST_CDECL
#endif

// Every fault the thunk saw since the last take_call_faults().
inline std::vector<std::string>& call_faults()
{
    static std::vector<std::string> faults;
    return faults;
}
inline std::mutex& call_faults_lock()
{
    static std::mutex lock;
    return lock;
}
inline std::vector<std::string> take_call_faults()
{
    std::lock_guard<std::mutex> hold(call_faults_lock());
    std::vector<std::string> taken;
    taken.swap(call_faults());
    return taken;
}

#if defined(__i386__)

struct CallRecord {
    const void* target;
    uint32_t nargs, pops, misalign;
    CallRecord* prev;
    uint32_t return_address, entry_esp, ebx, esi, edi, ebp;
    uint32_t call_esp, esp_back, ebx_back, esi_back, edi_back, ebp_back;
};
static_assert(offsetof(CallRecord, prev) == 16 && offsetof(CallRecord, call_esp) == 44 &&
              offsetof(CallRecord, ebp_back) == 64, "the thunk's offsets");

// The TLS slot of each thread's innermost record; the thunk reads it from
// the thread block directly, where the first 64 slots lie.
extern "C" DWORD hg_call_tls;
extern "C" void hg_call_stub();

inline CallRecord* call_top()
{
    static const bool ready = [] {
        hg_call_tls = TlsAlloc();
        if (hg_call_tls >= 64)
            std::abort();
        return true;
    }();
    (void)ready;
    const DWORD error = GetLastError();  // TlsGetValue clears it
    auto* top = static_cast<CallRecord*>(TlsGetValue(hg_call_tls));
    SetLastError(error);
    return top;
}

// 0, 4, 8, 12 in turn; a test may pin one with force_stack_offset.
inline int& forced_stack_offset()
{
    static int forced = -1;
    return forced;
}
inline uint32_t next_stack_offset()
{
    static uint32_t turn = 0;
    return forced_stack_offset() >= 0 ? forced_stack_offset() : 4 * (turn++ % 4);
}

class CheckedCall {
public:
    CheckedCall(const void* target, uint32_t nargs, uint32_t pops, const char* what) : what_(what)
    {
        record_.target = target;
        record_.nargs = nargs;
        record_.pops = pops;
        record_.misalign = next_stack_offset();
        record_.prev = call_top();
        TlsSetValue(hg_call_tls, &record_);
    }
    ~CheckedCall()
    {
        TlsSetValue(hg_call_tls, record_.prev);
        const CallRecord& r = record_;
        std::string fault;
        if (r.call_esp % 16 != r.misalign)
            fault += " (the thunk missed its stack offset)";
        if (r.esp_back != r.call_esp + r.pops)
            fault += " popped " + std::to_string(static_cast<int32_t>(r.esp_back - r.call_esp)) + " bytes, not " +
                     std::to_string(r.pops) + ";";
        const uint32_t back[4] = {r.ebx_back, r.esi_back, r.edi_back, r.ebp_back};
        const char* names[4] = {"EBX", "ESI", "EDI", "EBP"};
        for (int i = 0; i < 4; ++i)
            if (back[i] != 0x5eb10001u + i)
                fault += std::string(" changed ") + names[i] + ";";
        if (!fault.empty()) {
            std::lock_guard<std::mutex> hold(call_faults_lock());
            call_faults().push_back(std::string(what_) + " at stack offset " + std::to_string(r.misalign) + ":" +
                                    fault);
        }
    }
    CheckedCall(const CheckedCall&) = delete;
    CheckedCall& operator=(const CheckedCall&) = delete;

private:
    CallRecord record_{};
    const char* what_;
};

template <class... A>
constexpr uint32_t words_of()
{
    return (((static_cast<uint32_t>(sizeof(A)) + 3) / 4) + ... + 0);
}

// this in ECX, the callee pops the rest.
template <class R, class... A>
R call_thiscall(const void* fn, const char* what, void* self, A... args)
{
    CheckedCall check(fn, words_of<A...>(), 4 * words_of<A...>(), what);
    return reinterpret_cast<R(HOST_THISCALL*)(void*, A...)>(&hg_call_stub)(self, args...);
}
template <class R, class... A>
R call_cdecl(const void* fn, const char* what, A... args)
{
    CheckedCall check(fn, words_of<A...>(), 0, what);
    return reinterpret_cast<R(HOST_CDECL*)(A...)>(&hg_call_stub)(args...);
}
template <class R, class... A>
R call_stdcall(const void* fn, const char* what, A... args)
{
    CheckedCall check(fn, words_of<A...>(), 4 * words_of<A...>(), what);
    return reinterpret_cast<R(WINAPI*)(A...)>(&hg_call_stub)(args...);
}

// ---- The procedures the module hands to Windows ----

namespace call_check_detail {

constexpr int kProcs = 24;
inline const void* g_procs[kProcs];
inline int g_proc_count = 0;

template <int I>
LRESULT CALLBACK checked_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return call_stdcall<LRESULT>(g_procs[I], "window procedure", window, message, wparam, lparam);
}
template <int... I>
constexpr std::array<WNDPROC, sizeof...(I)> proc_table(std::integer_sequence<int, I...>)
{
    return {&checked_proc<I>...};
}
inline const std::array<WNDPROC, kProcs> g_checked = proc_table(std::make_integer_sequence<int, kProcs>{});

inline bool in_image(HMODULE module, const void* p)
{
    const auto base = reinterpret_cast<const unsigned char*>(module);
    const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const auto at = static_cast<const unsigned char*>(p);
    return at >= base && at < base + nt->OptionalHeader.SizeOfImage;
}
inline std::vector<HMODULE>& hooked_modules()
{
    static std::vector<HMODULE> modules;
    return modules;
}

// The checking stand-in for a procedure of a hooked module; others pass.
template <class Proc>
Proc checked(Proc proc)
{
    bool ours = false;
    for (HMODULE m : hooked_modules())
        ours = ours || (proc && in_image(m, reinterpret_cast<const void*>(proc)));
    if (!ours)
        return proc;
    for (int i = 0; i < g_proc_count; ++i)
        if (g_procs[i] == reinterpret_cast<const void*>(proc))
            return reinterpret_cast<Proc>(g_checked[i]);
    if (g_proc_count == kProcs)
        return proc;
    g_procs[g_proc_count] = reinterpret_cast<const void*>(proc);
    return reinterpret_cast<Proc>(g_checked[g_proc_count++]);
}

inline decltype(&RegisterClassA) real_register_class;
inline decltype(&RegisterClassExA) real_register_class_ex;
inline decltype(&CreateDialogParamA) real_create_dialog;
inline decltype(&DialogBoxParamA) real_dialog_box;
inline decltype(&SetWindowLongA) real_set_window_long;

inline ATOM WINAPI register_class(const WNDCLASSA* wc)
{
    WNDCLASSA copy = *wc;
    copy.lpfnWndProc = checked(copy.lpfnWndProc);
    return real_register_class(&copy);
}
inline ATOM WINAPI register_class_ex(const WNDCLASSEXA* wc)
{
    WNDCLASSEXA copy = *wc;
    copy.lpfnWndProc = checked(copy.lpfnWndProc);
    return real_register_class_ex(&copy);
}
inline HWND WINAPI create_dialog(HINSTANCE module, LPCSTR name, HWND parent, DLGPROC proc, LPARAM init)
{
    return real_create_dialog(module, name, parent, checked(proc), init);
}
inline INT_PTR WINAPI dialog_box(HINSTANCE module, LPCSTR name, HWND parent, DLGPROC proc, LPARAM init)
{
    return real_dialog_box(module, name, parent, checked(proc), init);
}
inline LONG WINAPI set_window_long(HWND window, int index, LONG value)
{
    if (index == GWL_WNDPROC)
        value = reinterpret_cast<LONG>(checked(reinterpret_cast<WNDPROC>(value)));
    return real_set_window_long(window, index, value);
}

}  // namespace call_check_detail

// How many of the module's procedures Windows now reaches through the thunk.
inline int checked_procedure_count() { return call_check_detail::g_proc_count; }

#else

template <class R, class... A>
R call_thiscall(const void* fn, const char*, void* self, A... args)
{
    return reinterpret_cast<R (*)(void*, A...)>(const_cast<void*>(fn))(self, args...);
}
template <class R, class... A>
R call_cdecl(const void* fn, const char*, A... args)
{
    return reinterpret_cast<R (*)(A...)>(const_cast<void*>(fn))(args...);
}

#endif

// Replaces the module's import of `function` from `dll` with `replacement`.
inline bool patch_import(HMODULE module, const char* dll, const char* function, void* replacement, void** original)
{
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0)
            continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) != 0)
                continue;
            DWORD old;
            VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
            *original = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof(void*), old, &old);
            return true;
        }
    }
    return false;
}

// Routes every window and dialog procedure `module` hands to Windows through
// the checking thunk. Once per module.
inline void check_procedures_of(HMODULE module)
{
#if defined(__i386__)
    using namespace call_check_detail;
    hooked_modules().push_back(module);
    patch_import(module, "USER32.dll", "RegisterClassA", reinterpret_cast<void*>(&register_class),
                 reinterpret_cast<void**>(&real_register_class));
    patch_import(module, "USER32.dll", "RegisterClassExA", reinterpret_cast<void*>(&register_class_ex),
                 reinterpret_cast<void**>(&real_register_class_ex));
    patch_import(module, "USER32.dll", "CreateDialogParamA", reinterpret_cast<void*>(&create_dialog),
                 reinterpret_cast<void**>(&real_create_dialog));
    patch_import(module, "USER32.dll", "DialogBoxParamA", reinterpret_cast<void*>(&dialog_box),
                 reinterpret_cast<void**>(&real_dialog_box));
    patch_import(module, "USER32.dll", "SetWindowLongA", reinterpret_cast<void*>(&set_window_long),
                 reinterpret_cast<void**>(&real_set_window_long));
#else
    (void)module;
#endif
}
