// A host that loads, uses and unloads the module again and again, as one that
// rescans its plug-ins does: every load must give back what it took. What is
// counted is the process's free thread-local-storage indexes, all of them:
// the lowest free index says nothing, as the loader frees the module's own
// implicit slot at unload and that gap fills again while indexes above it
// stay taken.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/windows/host_instance.h"
#include "tests/windows/window_helpers.h"

namespace {

using test_host::g_dll;
using test_host::g_factory;
using test_host::HostInstance;
using test_host::RetrFn;

// Takes every free index, then gives them all back.
int free_tls_indexes()
{
    std::vector<DWORD> taken;
    for (DWORD index; (index = TlsAlloc()) != TLS_OUT_OF_INDEXES;)
        taken.push_back(index);
    for (DWORD index : taken)
        TlsFree(index);
    return static_cast<int>(taken.size());
}

std::string module_file() { return test_windows::module_path(HUEGRADE_MODULE_PATH); }

// The base the module's headers ask for, read from the file.
uintptr_t preferred_base()
{
    const std::vector<unsigned char> bytes = test_windows::read_file(module_file());
    if (bytes.size() < 0x40)
        return 0;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
    if (static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS) > bytes.size())
        return 0;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(bytes.data() + dos->e_lfanew);
    return static_cast<uintptr_t>(nt->OptionalHeader.ImageBase);
}

class ModuleUnload : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_BAR_CLASSES};
        InitCommonControlsEx(&icc);
        host_ = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
#if defined(__i386__)
        // The call checks take their own index at their first call.
        (void)call_top();
#endif
    }
    static void TearDownTestSuite() { DestroyWindow(host_); }

    // Loads the module, optionally with its preferred base held by another
    // mapping so the loader relocates it.
    HMODULE load(bool relocated)
    {
        void* blocker = nullptr;
        if (relocated) {
            blocker = VirtualAlloc(reinterpret_cast<void*>(preferred_base()), 0x10000, MEM_RESERVE, PAGE_NOACCESS);
            EXPECT_NE(blocker, nullptr) << "the module's base could not be held";
        }
        HMODULE dll = LoadLibraryA(module_file().c_str());
        if (blocker) {
            EXPECT_NE(reinterpret_cast<uintptr_t>(dll), preferred_base()) << "the module was not relocated";
            VirtualFree(blocker, 0, MEM_RELEASE);
        }
        return dll;
    }

    static bool call_export(HMODULE dll)
    {
        auto retr = reinterpret_cast<RetrFn>(reinterpret_cast<void*>(GetProcAddress(dll, "_AVS_APE_RetrFunc")));
        if (!retr)
            return false;
        const char* id = nullptr;
        g_dll = dll;
        g_factory = nullptr;
        return call_cdecl<int>(reinterpret_cast<const void*>(retr), "the export", HINSTANCE(dll), &id, &g_factory) ==
                   1 &&
               g_factory;
    }

    // One load as a host makes it: the export, an instance rendering a few
    // frames (on a beat too), the settings dialog now and then, then unload.
    void cycle(bool relocated, bool open_dialog)
    {
        HMODULE dll = load(relocated);
        ASSERT_NE(dll, nullptr) << "LoadLibraryA failed: " << GetLastError();
        ASSERT_TRUE(call_export(dll));
        {
            HostInstance instance;
            ASSERT_TRUE(instance.alive());
            std::vector<uint32_t> frame(32 * 16, 0x00804020u);
            for (int beat = 0; beat < 3; ++beat)
                instance.render(beat & 1, frame.data(), 32, 16);
            if (open_dialog) {
                HWND dialog = instance.open_config(host_);
                EXPECT_NE(dialog, nullptr);
                for (MSG msg; PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);)
                    DispatchMessageA(&msg);
                DestroyWindow(dialog);
            }
        }
        g_dll = nullptr;
        g_factory = nullptr;
        ASSERT_TRUE(FreeLibrary(dll));
        EXPECT_EQ(GetModuleHandleA(module_file().c_str()), nullptr) << "the module is still loaded";
    }

    static inline HWND host_ = nullptr;
};

TEST_F(ModuleUnload, ExportTakesItsIndexesOncePerLoad)
{
    cycle(false, false);  // whatever Wine and this program set up lazily
    const int before = free_tls_indexes();
    HMODULE dll = load(false);
    ASSERT_NE(dll, nullptr);
    const int loaded = free_tls_indexes();
    ASSERT_TRUE(call_export(dll));
    const int once = free_tls_indexes();
    EXPECT_EQ(loaded - once, 3) << "the thread words' indexes";
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(call_export(dll));
    EXPECT_EQ(free_tls_indexes(), once) << "a second call of the export took more";
    g_dll = nullptr;
    g_factory = nullptr;
    ASSERT_TRUE(FreeLibrary(dll));
    EXPECT_EQ(free_tls_indexes(), before);
}

TEST_F(ModuleUnload, ThousandLoadsGiveBackEveryIndex)
{
    cycle(false, true);
    cycle(true, true);
    const int before = free_tls_indexes();
    ASSERT_GT(before, 3);
    for (int i = 0; i < 1000; ++i) {
        // Every other load at another base; every 25th opens the dialog.
        cycle(i % 2 == 1, i % 25 == 0);
        if (HasFatalFailure())
            FAIL() << "at load " << i;
        if (i % 100 == 99)
            ASSERT_EQ(free_tls_indexes(), before) << "after " << i + 1 << " loads";
    }
    EXPECT_EQ(free_tls_indexes(), before);
}

}  // namespace
