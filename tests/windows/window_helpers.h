// What the Windows tests and the soak share to drive the module's windows:
// files of bytes, a dropped file list, clicks, and telling the modal windows
// the module opens apart.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace test_windows {

// The module under test: HUEGRADE_MODULE when set, else the build's own, as a
// Windows path.
inline std::string module_path(const char* built)
{
    const char* override_path = std::getenv("HUEGRADE_MODULE");
    std::string path = override_path ? override_path : built;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

inline std::vector<unsigned char> read_file(const std::string& path)
{
    std::vector<unsigned char> bytes;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(GetFileSize(f, nullptr));
    DWORD n = 0;
    if (!bytes.empty())
        ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(f);
    bytes.resize(n);
    return bytes;
}

// `bytes`: any contiguous container of bytes.
template <class Bytes>
void write_file(const std::string& path, const Bytes& bytes)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(f);
}

// The block WM_DROPFILES carries: the paths, ANSI, dropped at (20, 10).
inline HGLOBAL drop_block(const std::vector<std::string>& paths)
{
    size_t size = sizeof(DROPFILES) + 1;
    for (const std::string& p : paths)
        size += p.size() + 1;
    HGLOBAL memory = GlobalAlloc(GHND, size);
    auto* files = static_cast<DROPFILES*>(GlobalLock(memory));
    files->pFiles = sizeof(DROPFILES);
    files->pt = {20, 10};
    files->fNC = FALSE;
    files->fWide = FALSE;
    char* at = reinterpret_cast<char*>(files + 1);
    for (const std::string& p : paths) {
        std::memcpy(at, p.c_str(), p.size() + 1);
        at += p.size() + 1;
    }
    *at = '\0';
    GlobalUnlock(memory);
    return memory;
}

inline void click(HWND w, int id)
{
    PostMessageA(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(w, id)));
}

inline std::string class_of(HWND w)
{
    char name[64] = {};
    GetClassNameA(w, name, sizeof name);
    return name;
}

enum class Modal { Box, Color, Menu, Prompt, File };

// A modal window of the module's thread, told by what it holds: the color
// dialog's red edit, the position prompt's edit, the file dialogs' name box.
inline Modal kind_of(HWND w)
{
    if (class_of(w) == "#32768")
        return Modal::Menu;
    if (GetDlgItem(w, 706))
        return Modal::Color;
    if (GetDlgItem(w, 1027))
        return Modal::Prompt;
    if (GetDlgItem(w, 0x47C))
        return Modal::File;
    return Modal::Box;
}

inline const char* modal_name(Modal m)
{
    switch (m) {
    case Modal::Box: return "message box";
    case Modal::Color: return "color dialog";
    case Modal::Menu: return "popup menu";
    case Modal::Prompt: return "position prompt";
    case Modal::File: return "file dialog";
    }
    return "?";
}

// The clipboard as another program leaves it: `memory` (or nothing) under
// `format`. False when the clipboard could not be opened.
inline bool set_clipboard(UINT format, HGLOBAL memory)
{
    if (!OpenClipboard(nullptr))
        return false;
    EmptyClipboard();
    if (memory)
        SetClipboardData(format, memory);
    CloseClipboard();
    return true;
}

inline HGLOBAL global_bytes(const void* data, size_t size)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(memory), data, size);
    GlobalUnlock(memory);
    return memory;
}

inline bool set_clipboard_text(const std::string& text)
{
    return set_clipboard(CF_TEXT, global_bytes(text.c_str(), text.size() + 1));
}

}  // namespace test_windows
