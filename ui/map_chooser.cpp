// The chooser of maps in the gradient editor's menu. Its items are owner
// drawn (a strip of the map's baked table, then its name) and also carry the
// name as their text, so that screen readers and the menu's letter search
// see it. The items stand in columns (MF_MENUBARBREAK) short enough for a
// screen 768 pixels high.
//
// Everything the menu needs is made when it opens: the list (which reads the
// user's files once), one table per map baked as the effect bakes it, the
// items' size. Highlighting an item then reads no file and keeps nothing:
// the preview replaces the map's points as every edit does. The tables are
// drawn straight from memory (StretchDIBits), so the chooser holds no
// bitmap or DC of its own; the font that measures the names lives only
// while they are measured.
#include "ui/map_chooser.h"

#include <cstring>

#include "edits/map_preview.h"
#include "instance/recovery.h"
#include "maps/map_point.h"
#include "persist/map_list.h"
#include "ui/map_folders.h"
#include "ui/resource.h"
#include "ui/ui.h"

namespace {

constexpr int kStripWidth = 64;
constexpr int kStripHeight = 12;
constexpr int kPad = 3;             // around the strip, and between strip and name
constexpr int kScreenHeight = 768;  // the columns fit a screen this high
constexpr int kMenuFrame = 8;       // the popup's frame and margins, top and bottom

struct Chooser {
    bool open;
    HWND control;
    HWND dialog;
    EffectInstance* instance;
    int map;
    HMENU menu;     // the editor's menu, which holds the submenu as its last item
    HMENU submenu;
    MapList list;
    MapTable* tables;  // one per listed map, or null (items without strips)
    int item_width;
    int item_height;
    int highlighted;   // the listed map under the highlight, or -1
    bool previewing;   // the preview began (memory allowed it)
};

Chooser g_chooser;

// A listed map's position in the submenu: the ready maps, a separator, the
// user's maps.
int menu_position(int index)
{
    return index < g_chooser.list.ready_count ? index : index + 1;
}

int listed_index(UINT command)
{
    const int index = static_cast<int>(command) - IDM_LISTED_MAP_FIRST;
    return index >= 0 && index < g_chooser.list.count ? index : -1;
}

// The edit the menu was opened on is still the open one.
bool edit_still_open()
{
    return g_chooser.instance && edited_instance(g_chooser.dialog) == g_chooser.instance &&
           IsWindow(g_chooser.dialog);
}

void bake_tables()
{
    const int32_t count = g_chooser.list.count;
    g_chooser.tables = static_cast<MapTable*>(try_allocate(sizeof(MapTable) * static_cast<size_t>(count)));
    if (!g_chooser.tables)
        return;  // the items go without strips
    for (int32_t i = 0; i < count; ++i)
        bake_listed_map(g_chooser.list.maps[i], g_chooser.tables[i]);
}

// The widest name in the menu's font decides the items' width; the strip or
// the font's height their height.
void measure_items(HWND control)
{
    NONCLIENTMETRICSA metrics = {};
    metrics.cbSize = sizeof metrics;
    HFONT font = SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)
                     ? CreateFontIndirectA(&metrics.lfMenuFont)
                     : nullptr;
    HDC dc = GetDC(control);
    HGDIOBJ previous = font ? SelectObject(dc, font) : nullptr;
    TEXTMETRICA text = {};
    GetTextMetricsA(dc, &text);
    int widest = 0;
    for (int32_t i = 0; i < g_chooser.list.count; ++i) {
        const char* name = g_chooser.list.maps[i].name;
        SIZE size = {};
        GetTextExtentPoint32A(dc, name, static_cast<int>(std::strlen(name)), &size);
        if (size.cx > widest)
            widest = size.cx;
    }
    if (previous)
        SelectObject(dc, previous);
    ReleaseDC(control, dc);
    if (font)
        DeleteObject(font);
    g_chooser.item_width = kPad + kStripWidth + 2 * kPad + widest + kPad;
    const int text_height = static_cast<int>(text.tmHeight) + 2;
    g_chooser.item_height = text_height > kStripHeight + 2 * kPad ? text_height : kStripHeight + 2 * kPad;
}

// The items, with a column break wherever a column would pass the screen's
// height; the columns share the rows evenly.
void fill_submenu()
{
    const int32_t count = g_chooser.list.count;
    const int32_t rows = count + (count > g_chooser.list.ready_count ? 1 : 0);
    const int work_height = GetSystemMetrics(SM_CYSCREEN);
    const int height = (work_height > 0 && work_height < kScreenHeight ? work_height : kScreenHeight) - kMenuFrame;
    const int32_t fit = height / g_chooser.item_height > 1 ? height / g_chooser.item_height : 1;
    const int32_t columns = (rows + fit - 1) / fit;
    const int32_t per_column = columns > 0 ? (rows + columns - 1) / columns : rows;

    int32_t row = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (i == g_chooser.list.ready_count) {
            AppendMenuA(g_chooser.submenu, MF_SEPARATOR | (row % per_column || !row ? 0 : MF_MENUBARBREAK), 0, nullptr);
            ++row;
        }
        // The name as the item's text: a '&' in it is doubled, so that it
        // reads as itself and makes no mnemonic.
        char text[kMaxMapPathSize * 2];
        size_t at = 0;
        for (const char* c = g_chooser.list.maps[i].name; *c && at + 2 < sizeof text; ++c) {
            if (*c == '&')
                text[at++] = '&';
            text[at++] = *c;
        }
        text[at] = '\0';
        MENUITEMINFOA item = {};
        item.cbSize = sizeof item;
        item.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
        item.fType = MFT_OWNERDRAW | (row && row % per_column == 0 ? MFT_MENUBARBREAK : 0);
        item.wID = IDM_LISTED_MAP_FIRST + static_cast<UINT>(i);
        item.dwTypeData = text;
        InsertMenuItemA(g_chooser.submenu, static_cast<UINT>(menu_position(i)), TRUE, &item);
        ++row;
    }
}

void release_chooser()
{
    // Taken out of the editor's menu and destroyed here, so that the menu
    // handles the module makes are the ones it destroys.
    if (g_chooser.menu)
        RemoveMenu(g_chooser.menu, static_cast<UINT>(GetMenuItemCount(g_chooser.menu) - 1), MF_BYPOSITION);
    if (g_chooser.submenu)
        DestroyMenu(g_chooser.submenu);
    release_block(g_chooser.tables);
    release_map_list(g_chooser.list);
    g_chooser = Chooser{};
}

// Shows the listed map `index` in the edited map, or the map as it was for
// -1, and the editor draws it at once (the menu's loop paints late).
void preview(int index)
{
    if (index == g_chooser.highlighted || !edit_still_open())
        return;
    g_chooser.highlighted = index;
    EffectInstance& instance = *g_chooser.instance;
    if (index >= 0)
        preview_listed_map(instance, g_chooser.map, g_chooser.list.maps[index]);
    else
        preview_original_map(instance, g_chooser.map);
    InvalidateRect(g_chooser.control, nullptr, FALSE);
    UpdateWindow(g_chooser.control);
}

LRESULT on_measure_item(MEASUREITEMSTRUCT& item)
{
    item.itemWidth = static_cast<UINT>(g_chooser.item_width);
    item.itemHeight = static_cast<UINT>(g_chooser.item_height);
    return TRUE;
}

LRESULT on_draw_item(const DRAWITEMSTRUCT& item)
{
    const int index = listed_index(item.itemID);
    if (index < 0)
        return FALSE;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    HDC dc = item.hDC;
    const RECT& r = item.rcItem;
    FillRect(dc, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_MENU));

    const int strip_top = r.top + (r.bottom - r.top - kStripHeight) / 2;
    if (g_chooser.tables) {
        // The table is a row of 256 pixels in the layout a 32-bit DIB has
        // (0x00RRGGBB, little-endian): stretched onto the strip.
        BITMAPINFO bitmap = {};
        bitmap.bmiHeader.biSize = sizeof bitmap.bmiHeader;
        bitmap.bmiHeader.biWidth = kMapTableSize;
        bitmap.bmiHeader.biHeight = 1;
        bitmap.bmiHeader.biPlanes = 1;
        bitmap.bmiHeader.biBitCount = 32;
        bitmap.bmiHeader.biCompression = BI_RGB;
        const int previous_mode = SetStretchBltMode(dc, COLORONCOLOR);
        StretchDIBits(dc, r.left + kPad, strip_top, kStripWidth, kStripHeight, 0, 0, kMapTableSize, 1,
                      g_chooser.tables[index].entry, &bitmap, DIB_RGB_COLORS, SRCCOPY);
        SetStretchBltMode(dc, previous_mode);
    }

    const char* name = g_chooser.list.maps[index].name;
    RECT text = {r.left + kPad + kStripWidth + 2 * kPad, r.top, r.right - kPad, r.bottom};
    const int previous_background = SetBkMode(dc, TRANSPARENT);
    const COLORREF previous_color = SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
    DrawTextA(dc, name, -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    SetTextColor(dc, previous_color);
    SetBkMode(dc, previous_background);
    return TRUE;
}

// The highlight moved: onto one of the maps, or anywhere else (another item
// of the menu, a submenu, nothing). The menu's closing (0xFFFF without a
// menu) changes nothing here: close_map_chooser decides.
LRESULT on_menu_select(WPARAM wparam, LPARAM lparam)
{
    const UINT flags = HIWORD(wparam);
    if (flags == 0xFFFF && !lparam)
        return 0;
    const bool on_map = reinterpret_cast<HMENU>(lparam) == g_chooser.submenu && !(flags & (MF_POPUP | MF_SEPARATOR));
    preview(on_map ? listed_index(LOWORD(wparam)) : -1);
    return 0;
}

// The submenu closed (Escape, Left) while the menu stays open: the highlight
// left the maps, which the menu does not always say with WM_MENUSELECT.
LRESULT on_submenu_closed(WPARAM wparam)
{
    if (reinterpret_cast<HMENU>(wparam) == g_chooser.submenu)
        preview(-1);
    return 0;
}

// A letter typed in the submenu: the next map after the highlighted one
// whose name starts with it, round to the first; the menu highlights it
// without choosing it.
LRESULT on_menu_char(WPARAM wparam, LPARAM lparam)
{
    if (reinterpret_cast<HMENU>(lparam) != g_chooser.submenu || g_chooser.list.count == 0)
        return MAKELRESULT(0, MNC_IGNORE);
    char key = static_cast<char>(LOWORD(wparam) & 0xFF);
    if (key >= 'A' && key <= 'Z')
        key = static_cast<char>(key - 'A' + 'a');
    const int32_t count = g_chooser.list.count;
    for (int32_t step = 1; step <= count; ++step) {
        const int32_t i = (g_chooser.highlighted + step + count) % count;
        char first = g_chooser.list.maps[i].name[0];
        if (first >= 'A' && first <= 'Z')
            first = static_cast<char>(first - 'A' + 'a');
        if (first == key)
            return MAKELRESULT(menu_position(i), MNC_SELECT);
    }
    return MAKELRESULT(0, MNC_IGNORE);
}

}  // namespace

void open_map_chooser(HMENU menu, HWND control, EffectInstance& instance, int map)
{
    if (g_chooser.open)
        return;  // a menu of another dialog is still open: this one goes without
    g_chooser.open = true;
    g_chooser.control = control;
    g_chooser.dialog = GetParent(control);
    g_chooser.instance = &instance;
    g_chooser.map = map;
    g_chooser.highlighted = -1;
    list_chooser_maps(g_chooser.list);  // short of memory: the ready maps, or none
    g_chooser.submenu = g_chooser.list.count > 0 ? CreatePopupMenu() : nullptr;
    if (!g_chooser.submenu) {
        release_chooser();
        return;
    }
    bake_tables();
    measure_items(control);
    fill_submenu();
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    if (AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(g_chooser.submenu), "Ready &Maps"))
        g_chooser.menu = menu;
    // Without the map as it was there is no preview: a choice is then taken
    // as Load takes a file.
    g_chooser.previewing = begin_map_preview(instance, map);
}

bool chooser_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result)
{
    if (!g_chooser.open)
        return false;
    switch (message) {
    case WM_MEASUREITEM: {
        auto& item = *reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
        if (item.CtlType != ODT_MENU || listed_index(item.itemID) < 0)
            return false;
        result = on_measure_item(item);
        return true;
    }
    case WM_DRAWITEM: {
        const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
        if (item.CtlType != ODT_MENU)
            return false;
        result = on_draw_item(item);
        return true;
    }
    case WM_MENUSELECT: result = on_menu_select(wparam, lparam); return true;
    case WM_UNINITMENUPOPUP: result = on_submenu_closed(wparam); return true;
    case WM_MENUCHAR: result = on_menu_char(wparam, lparam); return true;
    }
    return false;
}

bool is_chooser_command(int command)
{
    return g_chooser.open && command >= IDM_LISTED_MAP_FIRST && listed_index(static_cast<UINT>(command)) >= 0;
}

void close_map_chooser(int command)
{
    if (!g_chooser.open)
        return;
    const int index = command > 0 ? listed_index(static_cast<UINT>(command)) : -1;
    if (!edit_still_open()) {
        // The same instance edited in a dialog opened again: it is still
        // there, and gets its map back.
        if (g_chooser.instance && g_edit_instance == g_chooser.instance)
            cancel_map_preview(*g_chooser.instance, g_chooser.map);
        release_chooser();
        return;
    }
    EffectInstance& instance = *g_chooser.instance;
    const int map = g_chooser.map;
    const HWND dialog = g_chooser.dialog;
    if (index < 0) {
        cancel_map_preview(instance, map);
        release_chooser();
        show_shown_map(dialog, instance);
        return;
    }
    const ListedMap& listed = g_chooser.list.maps[index];
    const ListedMapCheck check = listed.path ? recheck_chooser_map(listed) : ListedMapCheck::Same;
    if (check != ListedMapCheck::Same) {
        char text[kMaxMapPathSize + 128];
        listed_map_message(check, listed, text, sizeof text);
        cancel_map_preview(instance, map);
        release_chooser();
        show_shown_map(dialog, instance);
        MessageBoxA(dialog, text, "Error", MB_ICONERROR);
        return;
    }
    // A preview that began and is no longer under way was ended by the host
    // loading a preset: the maps are the host's now, and stay so.
    bool taken = true;
    if (map_preview_under_way(instance, map))
        taken = choose_previewed_map(instance, map, listed);
    else if (!g_chooser.previewing)
        taken = take_listed_map(instance, map, listed);
    release_chooser();
    show_shown_map(dialog, instance);
    if (!taken)
        MessageBoxA(dialog, "Not enough memory to load the map: the map is unchanged.", "Error", MB_ICONERROR);
}

void abandon_map_chooser(EffectInstance& instance)
{
    if (!g_chooser.open || g_chooser.instance != &instance)
        return;
    cancel_map_preview(instance, g_chooser.map);
    g_chooser.instance = nullptr;  // the menu's return touches it no more
}
