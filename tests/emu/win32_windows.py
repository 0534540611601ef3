"""A small window system for the emulated process: USER32, GDI32, COMDLG32
and SHELL32 stand-ins with enough state for a settings dialog to live in.

Windows exist as Python records. A window whose procedure is the module's is
called the way Windows calls it: stdcall, four arguments, from the rig's
stack, with ESP and the callee-saved registers checked when it returns
(Emulator.call). The system's own controls (button, static, combo box, edit,
the host's trackbar) and the dialog manager are Python procedures behind stub
addresses, so GetWindowLongA(GWLP_WNDPROC) hands out an address that
CallWindowProcA and a subclass procedure can pass around.

Modal loops (message boxes, the color and file dialogs, popup menus,
DialogBoxParamA) do not wait for a user: each takes the next answer a test
queued, and a loop with no answer queued fails the run, as a hung dialog
would. An answer may be a function that runs inside the loop first, as the
host's own messages do in a real one (closing the dialog, destroying the
instance). Drawing is recorded, not rendered; GDI objects are counted so that a
leak or a deleted-while-selected object shows.
"""

import struct
from dataclasses import dataclass, field

import pefile
from unicorn.x86_const import UC_X86_REG_ESP

from pe_emulator import EmulationError
from win32_stubs import StubGroup, _format, stand_in

# Messages.
WM_CREATE, WM_DESTROY, WM_SETTEXT, WM_GETTEXT, WM_GETTEXTLENGTH = 0x0001, 0x0002, 0x000C, 0x000D, 0x000E
WM_PAINT, WM_CLOSE, WM_CANCELMODE, WM_NCDESTROY = 0x000F, 0x0010, 0x001F, 0x0082
WM_INITDIALOG, WM_COMMAND, WM_TIMER, WM_HSCROLL = 0x0110, 0x0111, 0x0113, 0x0114
WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK = 0x0200, 0x0201, 0x0202, 0x0203
WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MBUTTONDOWN, WM_MBUTTONUP = 0x0204, 0x0205, 0x0207, 0x0208
WM_CAPTURECHANGED, WM_PRINTCLIENT, WM_KEYDOWN = 0x0215, 0x0318, 0x0100
BM_GETCHECK, BM_SETCHECK = 0x00F0, 0x00F1
CB_ADDSTRING, CB_GETCOUNT, CB_GETCURSEL, CB_GETLBTEXT, CB_RESETCONTENT, CB_SETCURSEL = \
    0x0143, 0x0146, 0x0147, 0x0148, 0x014B, 0x014E
EM_SETSEL = 0x00B1
TBM_GETPOS, TBM_GETRANGEMIN, TBM_GETRANGEMAX, TBM_SETPOS, TBM_SETRANGE = 0x0400, 0x0401, 0x0402, 0x0405, 0x0406
CBN_SELCHANGE, BN_CLICKED, EN_UPDATE = 1, 0, 0x0400
GWLP_WNDPROC, GWLP_HINSTANCE, GWL_STYLE, GWLP_ID, GWLP_USERDATA, DWLP_DLGPROC = -4, -6, -16, -12, -21, 4
WS_VISIBLE, WS_DISABLED = 0x10000000, 0x08000000
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7
MB_TYPEMASK = 0x0F

MESSAGE_NAMES = {v: k for k, v in dict(globals()).items() if k.startswith("WM_") and isinstance(v, int)}

# Windows's predefined classes in dialog templates, by ordinal.
TEMPLATE_CLASSES = {0x80: "button", 0x81: "edit", 0x82: "static", 0x83: "listbox", 0x84: "scrollbar",
                    0x85: "combobox"}
# Classes the system (and, for the trackbar, the host) has registered.
SYSTEM_CLASSES = ("button", "static", "combobox", "edit", "msctls_trackbar32", "#32770")

# MS Sans Serif 8 at 96 dpi: dialog base units.
BASE_X, BASE_Y = 6, 13
HOST_ORIGIN = (200, 150)     # the host's configuration window on the screen

IDC_ARROW, IDC_HAND = 32512, 32649
CURSORS = {IDC_ARROW: 0x00010003, IDC_HAND: 0x00010005}

STOCK_BASE = 0x01900000
WHITE_BRUSH, BLACK_PEN, WHITE_PEN, SYSTEM_FONT, DEFAULT_GUI_FONT = 0, 7, 6, 13, 17
STOCK_KINDS = {0: "brush", 1: "brush", 2: "brush", 3: "brush", 4: "brush", 5: "brush", 6: "pen", 7: "pen",
               8: "pen", 10: "font", 11: "font", 12: "font", 13: "font", 14: "font", 15: "palette", 16: "font",
               17: "font", 18: "brush", 19: "pen"}
DEFAULT_BITMAP = STOCK_BASE + 0x100
SYS_COLORS = {15: 0x00C0C0C0, 16: 0x00808080, 20: 0x00FFFFFF}   # BTNFACE, BTNSHADOW, BTNHIGHLIGHT


def dialog_units(x, y):
    return x * BASE_X // 4, y * BASE_Y // 8


def _s32(value):
    return value - (1 << 32) if value & 0x80000000 else value


def _s16(value):
    return value - (1 << 16) if value & 0x8000 else value


# ---------------------------------------------------------------------------
# Dialog templates (DLGTEMPLATE and DLGTEMPLATEEX) from the module's resources.

@dataclass
class TemplateItem:
    id: int
    cls: str
    text: str
    style: int
    rect: tuple     # x, y, cx, cy in dialog units


@dataclass
class DialogTemplate:
    style: int
    rect: tuple
    title: str
    items: list


def _sz_or_ord(data, at):
    first = struct.unpack_from("<H", data, at)[0]
    if first == 0:
        return "", at + 2
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, at + 2)[0], at + 4
    end = at
    while struct.unpack_from("<H", data, end)[0]:
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def parse_dialog(data):
    extended = struct.unpack_from("<HH", data, 0) == (1, 0xFFFF)
    if extended:
        _, _, _, _, style, count, x, y, cx, cy = struct.unpack_from("<HHIIIHhhhh", data, 0)
        at = 26
    else:
        style, _, count, x, y, cx, cy = struct.unpack_from("<IIHhhhh", data, 0)
        at = 18
    _, at = _sz_or_ord(data, at)        # menu
    _, at = _sz_or_ord(data, at)        # class
    title, at = _sz_or_ord(data, at)
    if style & 0x40:                    # DS_SETFONT
        at += 6 if extended else 2
        _, at = _sz_or_ord(data, at)
    items = []
    for _ in range(count):
        at = (at + 3) & ~3
        if extended:
            _, _, istyle, ix, iy, icx, icy, ident = struct.unpack_from("<IIIhhhhI", data, at)
            at += 24
        else:
            istyle, _, ix, iy, icx, icy, ident = struct.unpack_from("<IIhhhhH", data, at)
            at += 18
        cls, at = _sz_or_ord(data, at)
        text, at = _sz_or_ord(data, at)
        extra = struct.unpack_from("<H", data, at)[0]
        at += 2 + extra
        if isinstance(cls, int):
            cls = TEMPLATE_CLASSES[cls]
        ident = ident & 0xFFFF
        items.append(TemplateItem(ident - 0x10000 if ident & 0x8000 else ident, cls.lower(),
                                  text if isinstance(text, str) else "", istyle, (ix, iy, icx, icy)))
    return DialogTemplate(style, (x, y, cx, cy), title if isinstance(title, str) else "", items)


def dialog_template(path, ident):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in resources.entries if resources else ():
        if kind.id != 5:     # RT_DIALOG
            continue
        for entry in kind.directory.entries:
            if entry.id == ident:
                lang = entry.directory.entries[0].data.struct
                return parse_dialog(pe.get_data(lang.OffsetToData, lang.Size))
    return None


# ---------------------------------------------------------------------------
# Windows.

@dataclass
class Window:
    hwnd: int
    cls: str
    parent: int
    id: int
    style: int
    rect: tuple         # x, y, width, height in the parent's client pixels
    proc: int
    instance: int
    text: bytes = b""
    userdata: int = 0
    dlgproc: int = 0
    children: list = field(default_factory=list)
    items: list = field(default_factory=list)       # combo box
    cursel: int = -1
    check: int = 0
    range: tuple = (0, 100)                          # trackbar
    pos: int = 0
    invalid: bool = False
    ended: bool = False
    result: int = 0
    received: list = field(default_factory=list)    # messages the system's procedure got
    answered: list = field(default_factory=list)    # (message, result) of a dialog procedure

    @property
    def enabled(self):
        return not self.style & WS_DISABLED


class WindowSystem:
    """Windows, menus, timers, capture, GDI objects and the queued answers
    of modal dialogs."""

    def __init__(self, stubs):
        self.stubs = stubs
        self.emu = stubs.emu
        self.windows = {}
        self.next_handle = 0x00030000
        self.capture = 0
        self.focus = 0
        self.cursor = 0
        self.cursor_pos = (0, 0)
        self.timers = {}                # (hwnd, id) -> milliseconds
        self.menus = {}                 # handle -> [(flags, id, text)]
        self.answers = {"message_box": [], "choose_color": [], "open_file": [], "save_file": [],
                        "popup_menu": [], "dialog": []}
        self.log = []                   # (what, details) of everything a user would see
        self.gdi = Gdi(self)
        self._system_procs = {}
        self.host_window = self.create_host_window()

    # -- handles and lookup -------------------------------------------------

    def new_handle(self):
        self.next_handle += 4
        return self.next_handle

    def window(self, hwnd):
        return self.windows.get(hwnd)

    def child(self, parent, ident):
        w = self.windows.get(parent)
        if not w:
            return None
        return next((self.windows[c] for c in w.children if self.windows[c].id == _s32(ident)), None)

    def origin(self, hwnd):
        """Screen position of a window's client area."""
        x, y = HOST_ORIGIN
        chain = []
        while hwnd and hwnd in self.windows:
            chain.append(self.windows[hwnd])
            hwnd = self.windows[hwnd].parent
        for w in chain:
            if w.parent:
                x += w.rect[0]
                y += w.rect[1]
        return x, y

    def system_proc(self, cls):
        if cls not in self._system_procs:
            handler = (lambda h, m, w, l, cls=cls: self.system_message(cls, h, m, w, l))
            self._system_procs[cls] = self.emu.add_stub("user32.dll", f"<{cls} procedure>", handler, 4, 16)
        return self._system_procs[cls]

    def module_class(self, instance, name):
        key = (instance, name.lower())
        if key in self.stubs.classes:
            return self.stubs.classes[key][1]
        return next((fields for (inst, n), (_, fields) in self.stubs.classes.items() if n == name.lower()), None)

    # -- calling procedures ---------------------------------------------

    def call_proc(self, proc, hwnd, message, wparam, lparam, kind="window procedure"):
        for cls, address in self._system_procs.items():
            if address == proc:
                return self.system_message(cls, hwnd, message, wparam, lparam)
        if not any(m.contains(proc) for m in self.emu.modules):
            raise EmulationError(f"a message was to go to {proc:#x}, which is no procedure")
        w = self.windows.get(hwnd)
        what = f"'{w.cls}' {w.id}" if w else f"{hwnd:#x}"
        name = MESSAGE_NAMES.get(message, f"message {message:#x}")
        return self.emu.call(proc, (hwnd, message, wparam, lparam), "stdcall",
                             label=f"{kind} of {what} ({self.emu.describe_address(proc)}) for {name}")

    def send(self, hwnd, message, wparam=0, lparam=0):
        """SendMessage: the window's procedure, as Windows would call it."""
        w = self.windows.get(hwnd)
        if not w:
            self.stubs.last_error = 1400
            return 0
        return self.call_proc(w.proc, hwnd, message, wparam, lparam) & 0xFFFFFFFF

    def system_message(self, cls, hwnd, message, wparam, lparam):
        """The procedures of the system's classes."""
        w = self.windows.get(hwnd)
        if w is None:
            return 0
        w.received.append((message, wparam, lparam))
        if cls == "#32770":
            return self.dialog_message(w, message, wparam, lparam)
        if message == WM_SETTEXT:
            w.text = self.emu.read_cstr(lparam) if lparam else b""
            return 1
        if message == WM_GETTEXT:
            if not wparam:
                return 0
            data = w.text[:wparam - 1]
            self.emu.write_bytes(lparam, data + b"\0")
            return len(data)
        if message == WM_GETTEXTLENGTH:
            return len(w.text)
        if cls == "combobox":
            return self.combo_message(w, message, wparam, lparam)
        if cls == "button" and message == BM_GETCHECK:
            return w.check
        if cls == "button" and message == BM_SETCHECK:
            w.check = wparam
            return 0
        if cls == "msctls_trackbar32":
            return self.trackbar_message(w, message, wparam, lparam)
        return 0

    def combo_message(self, w, message, wparam, lparam):
        if message == CB_ADDSTRING:
            w.items.append(self.emu.read_cstr(lparam).decode("latin-1"))
            return len(w.items) - 1
        if message == CB_SETCURSEL:
            index = _s32(wparam)
            w.cursel = index if 0 <= index < len(w.items) else -1
            return w.cursel & 0xFFFFFFFF
        if message == CB_GETCURSEL:
            return w.cursel & 0xFFFFFFFF
        if message == CB_GETCOUNT:
            return len(w.items)
        if message == CB_RESETCONTENT:
            w.items, w.cursel = [], -1
            return 1
        return 0

    def trackbar_message(self, w, message, wparam, lparam):
        if message == TBM_SETRANGE:
            w.range = (_s16(lparam & 0xFFFF), _s16(lparam >> 16))
            w.pos = min(max(w.pos, w.range[0]), w.range[1])
            return 0
        if message == TBM_SETPOS:
            w.pos = min(max(_s32(lparam), w.range[0]), w.range[1])
            return 0
        if message == TBM_GETPOS:
            return w.pos & 0xFFFFFFFF
        if message == TBM_GETRANGEMIN:
            return w.range[0] & 0xFFFFFFFF
        if message == TBM_GETRANGEMAX:
            return w.range[1] & 0xFFFFFFFF
        return 0

    def dialog_message(self, w, message, wparam, lparam):
        """The dialog manager's procedure: the module's dialog procedure first."""
        if not w.dlgproc:
            return 0
        result = self.call_proc(w.dlgproc, w.hwnd, message, wparam, lparam, kind="dialog procedure")
        w.answered.append((message, result))
        return result

    # -- creating and destroying -----------------------------------------

    def create_host_window(self):
        hwnd = self.new_handle()
        self.windows[hwnd] = Window(hwnd, "host", 0, 0, WS_VISIBLE, (0, 0, 640, 480), 0, 0)
        return hwnd

    def create(self, cls, text, style, rect, parent, ident, instance, param=0):
        """CreateWindowEx: 0 when the class is unknown or WM_CREATE refused."""
        fields = self.module_class(instance, cls)
        if fields is not None:
            proc = fields[2]
        elif cls.lower() in SYSTEM_CLASSES:
            proc = self.system_proc(cls.lower())
        else:
            self.stubs.last_error = 1407    # ERROR_CANNOT_FIND_WND_CLASS
            return 0
        hwnd = self.new_handle()
        w = Window(hwnd, cls if fields is not None else cls.lower(), parent, ident, style, rect, proc, instance,
                   text.encode("latin-1") if isinstance(text, str) else text)
        self.windows[hwnd] = w
        if parent in self.windows:
            self.windows[parent].children.append(hwnd)
        if fields is not None:
            host = self.emu.host
            name = host.alloc(w.text + b"\0")
            class_name = host.alloc(cls.encode("latin-1") + b"\0")
            x, y, width, height = rect
            create = host.alloc(struct.pack("<12I", param, instance, ident & 0xFFFFFFFF, parent, height, width,
                                            y & 0xFFFFFFFF, x & 0xFFFFFFFF, style, name, class_name, 0))
            try:
                result = self.send(hwnd, WM_CREATE, 0, create)
            finally:
                for block in (create, class_name, name):
                    host.release(block)
            if _s32(result) == -1:
                self.destroy(hwnd)
                return 0
        return hwnd

    def destroy(self, hwnd):
        """DestroyWindow: WM_DESTROY to the window, then to its children."""
        w = self.windows.get(hwnd)
        if not w:
            return 0
        self.send(hwnd, WM_DESTROY)
        for child in list(w.children):
            self.destroy(child)
        self.send(hwnd, WM_NCDESTROY)
        if self.capture == hwnd:
            self.capture = 0    # the system's clean-up of a window that kept it
        for key in [k for k in self.timers if k[0] == hwnd]:
            del self.timers[key]
        parent = self.windows.get(w.parent)
        if parent and hwnd in parent.children:
            parent.children.remove(hwnd)
        del self.windows[hwnd]
        return 1

    def create_dialog(self, instance, template, parent, dlgproc, param):
        """What CreateDialogParamA and DialogBoxParamA share: the dialog and its
        controls, then WM_INITDIALOG."""
        module = next((m for m in self.emu.modules if m.base == instance), None)
        if module is None or template >= 0x10000:
            raise EmulationError(f"dialog template {template:#x} of module {instance:#x}: only resource ids "
                                 f"of a loaded module are supported")
        parsed = dialog_template(module.path, template)
        if parsed is None:
            self.stubs.last_error = 1814    # ERROR_RESOURCE_NAME_NOT_FOUND
            return 0
        x, y = dialog_units(*parsed.rect[:2])
        size = dialog_units(*parsed.rect[2:])
        hwnd = self.new_handle()
        dialog = Window(hwnd, "#32770", parent, template, parsed.style, (x, y) + size,
                        self.system_proc("#32770"), instance, parsed.title.encode("latin-1"), dlgproc=dlgproc)
        self.windows[hwnd] = dialog
        if parent in self.windows:
            self.windows[parent].children.append(hwnd)
        for item in parsed.items:
            rect = dialog_units(*item.rect[:2]) + dialog_units(*item.rect[2:])
            if not self.create(item.cls, item.text, item.style, rect, hwnd, item.id, instance):
                self.destroy(hwnd)
                return 0
        first = next((c for c in dialog.children if self.windows[c].style & 0x00010000), 0)  # WS_TABSTOP
        self.send(hwnd, WM_INITDIALOG, first, param)
        return hwnd

    # -- modal loops --------------------------------------------------------

    def answer(self, kind, default=None, required=False):
        """The next answer queued for a modal loop of `kind`. A callable runs
        inside the loop (as the host's own messages would) and gives the answer."""
        queue = self.answers[kind]
        if queue:
            choice = queue.pop(0)
            return choice() if callable(choice) and kind not in ("dialog", "popup_menu") else choice
        if required:
            raise EmulationError(f"a modal {kind.replace('_', ' ')} opened and no answer was prepared: "
                                 f"a user would have to close it")
        return default


class Gdi:
    """Device contexts and objects, with what was drawn."""

    def __init__(self, windows):
        self.windows = windows
        self.objects = {}       # handle -> (kind, details)
        self.dcs = {}           # handle -> {kind: selected handle, "window": hwnd or 0}
        self.drawn = []         # (operation, dc, details)

    def live(self, kind=None):
        return {h: o for h, o in self.objects.items() if kind is None or o[0] == kind}

    def new_object(self, kind, details):
        handle = self.windows.new_handle()
        self.objects[handle] = (kind, details)
        return handle

    def kind_of(self, handle):
        if handle == DEFAULT_BITMAP:
            return "bitmap"
        if STOCK_BASE <= handle < STOCK_BASE + 0x40:
            return STOCK_KINDS.get(handle - STOCK_BASE)
        return self.objects[handle][0] if handle in self.objects else None

    def new_dc(self, window=0, memory=False):
        handle = self.windows.new_handle()
        self.dcs[handle] = {"brush": STOCK_BASE + WHITE_BRUSH, "pen": STOCK_BASE + BLACK_PEN,
                            "font": STOCK_BASE + SYSTEM_FONT, "bitmap": DEFAULT_BITMAP if memory else 0,
                            "window": window, "position": (0, 0)}
        return handle

    def dc(self, handle):
        if handle not in self.dcs:
            raise EmulationError(f"drawing on {handle:#x}, which is no device context")
        return self.dcs[handle]

    def selected_in(self, handle):
        return [dc for dc, state in self.dcs.items() if handle in (state["brush"], state["pen"], state["bitmap"])]

    def color_of(self, brush):
        if STOCK_BASE <= brush < STOCK_BASE + 0x40:
            return ("stock", brush - STOCK_BASE)
        if brush not in self.objects or self.objects[brush][0] != "brush":
            raise EmulationError(f"drawing with {brush:#x}, which is no live brush")
        return self.objects[brush][1]


# ---------------------------------------------------------------------------
# The stand-ins.

class User32(StubGroup):
    dll = "user32.dll"

    WNDCLASSEXA_SIZE = 48

    @property
    def ws(self):
        return self.stubs.windows

    # -- classes and windows ----------------------------------------------

    @stand_in
    def RegisterClassExA(self, wndclass):
        fields = struct.unpack("<12I", self.emu.read_bytes(wndclass, self.WNDCLASSEXA_SIZE))
        if fields[0] != self.WNDCLASSEXA_SIZE:
            self.stubs.last_error = 87      # ERROR_INVALID_PARAMETER
            return 0
        instance, name = fields[5], self.emu.read_cstr(fields[10]).decode("latin-1")
        key = (instance, name.lower())
        if key in self.stubs.classes:
            self.stubs.last_error = 1410    # ERROR_CLASS_ALREADY_EXISTS
            return 0
        atom = 0xC000 + len(self.stubs.classes)
        self.stubs.classes[key] = (atom, fields)
        return atom

    @stand_in
    def GetClassInfoExA(self, instance, name, wndclass):
        key = (instance, self.emu.read_cstr(name).decode("latin-1").lower())
        if key not in self.stubs.classes:
            self.stubs.last_error = 1411    # ERROR_CLASS_DOES_NOT_EXIST
            return 0
        atom, fields = self.stubs.classes[key]
        self.emu.write_bytes(wndclass, struct.pack("<12I", *fields))
        return atom

    @stand_in
    def CreateWindowExA(self, ex_style, cls, text, style, x, y, width, height, parent, menu, instance, param):
        name = self.emu.read_cstr(cls).decode("latin-1") if cls >= 0x10000 else f"#{cls}"
        caption = self.emu.read_cstr(text) if text else b""
        return self.ws.create(name, caption, style, (_s32(x), _s32(y), _s32(width), _s32(height)), parent,
                              menu, instance, param)

    @stand_in
    def CreateDialogParamA(self, instance, template, parent, procedure, param):
        return self.ws.create_dialog(instance, template, parent, procedure, param)

    @stand_in
    def DialogBoxParamA(self, instance, template, parent, procedure, param):
        ws = self.ws
        script = ws.answer("dialog", required=True)
        hwnd = ws.create_dialog(instance, template, parent, procedure, param)
        if not hwnd:
            return 0xFFFFFFFF
        ws.log.append(("dialog", template))
        script(ws, hwnd)
        dialog = ws.window(hwnd)
        if not dialog or not dialog.ended:
            raise EmulationError(f"modal dialog {template} did not end: the host would hang in its loop")
        result = dialog.result
        ws.destroy(hwnd)
        return result

    @stand_in
    def EndDialog(self, dialog, result):
        w = self.ws.window(dialog)
        if not w:
            return 0
        w.ended, w.result = True, result
        return 1

    @stand_in
    def IsWindow(self, hwnd):
        return 1 if hwnd in self.ws.windows else 0

    @stand_in
    def GetParent(self, hwnd):
        w = self.ws.window(hwnd)
        return w.parent if w else 0

    @stand_in
    def GetDlgItem(self, dialog, ident):
        w = self.ws.child(dialog, ident)
        return w.hwnd if w else 0

    @stand_in
    def GetClientRect(self, hwnd, rect):
        w = self.ws.window(hwnd)
        if not w:
            return 0
        self.emu.write_bytes(rect, struct.pack("<4i", 0, 0, w.rect[2], w.rect[3]))
        return 1

    @stand_in
    def GetWindowLongA(self, hwnd, index):
        w = self.ws.window(hwnd)
        if not w:
            return 0
        index = _s32(index)
        table = {GWLP_WNDPROC: w.proc, GWLP_USERDATA: w.userdata, GWL_STYLE: w.style, GWLP_ID: w.id,
                 GWLP_HINSTANCE: w.instance}
        if w.cls == "#32770":
            table[DWLP_DLGPROC] = w.dlgproc
        if index not in table:
            raise EmulationError(f"GetWindowLongA index {index} is not supported")
        return table[index] & 0xFFFFFFFF

    @stand_in
    def SetWindowLongA(self, hwnd, index, value):
        previous = self.GetWindowLongA(hwnd, index)
        w = self.ws.window(hwnd)
        if not w:
            return 0
        index = _s32(index)
        if index == GWLP_WNDPROC:
            w.proc = value
        elif index == GWLP_USERDATA:
            w.userdata = value
        elif index == GWL_STYLE:
            w.style = value
        else:
            raise EmulationError(f"SetWindowLongA index {index} is not supported")
        return previous

    @stand_in
    def EnableWindow(self, hwnd, enable):
        w = self.ws.window(hwnd)
        if not w:
            return 0
        was_disabled = not w.enabled
        w.style = (w.style & ~WS_DISABLED) if enable else (w.style | WS_DISABLED)
        return 1 if was_disabled else 0

    @stand_in
    def SetFocus(self, hwnd):
        previous, self.ws.focus = self.ws.focus, hwnd
        return previous

    # -- messages -------------------------------------------------------

    @stand_in
    def SendMessageA(self, hwnd, message, wparam, lparam):
        return self.ws.send(hwnd, message, wparam, lparam)

    @stand_in
    def SendDlgItemMessageA(self, dialog, ident, message, wparam, lparam):
        w = self.ws.child(dialog, ident)
        return self.ws.send(w.hwnd, message, wparam, lparam) if w else 0

    @stand_in
    def CallWindowProcA(self, proc, hwnd, message, wparam, lparam):
        return self.ws.call_proc(proc, hwnd, message, wparam, lparam)

    @stand_in
    def DefWindowProcA(self, hwnd, message, wparam, lparam):
        w = self.ws.window(hwnd)
        if w:
            w.received.append((message, wparam, lparam))
        return 0

    @stand_in
    def SetDlgItemTextA(self, dialog, ident, text):
        w = self.ws.child(dialog, ident)
        return 1 if w and self.ws.send(w.hwnd, WM_SETTEXT, 0, text) else 0

    @stand_in
    def GetWindowTextA(self, hwnd, buffer, size):
        # Within the process GetWindowText asks the window itself.
        return self.ws.send(hwnd, WM_GETTEXT, size, buffer)

    @stand_in
    def CheckDlgButton(self, dialog, ident, state):
        w = self.ws.child(dialog, ident)
        if not w:
            return 0
        self.ws.send(w.hwnd, BM_SETCHECK, state, 0)
        return 1

    @stand_in
    def IsDlgButtonChecked(self, dialog, ident):
        w = self.ws.child(dialog, ident)
        return self.ws.send(w.hwnd, BM_GETCHECK, 0, 0) if w else 0

    # -- painting -------------------------------------------------------

    @stand_in
    def InvalidateRect(self, hwnd, rect, erase):
        w = self.ws.window(hwnd)
        if not w:
            return 0
        w.invalid = True
        self.ws.log.append(("invalidate", hwnd, erase))
        return 1

    @stand_in
    def UpdateWindow(self, hwnd):
        w = self.ws.window(hwnd)
        if not w:
            return 0
        if w.invalid:
            self.ws.send(hwnd, WM_PAINT)
        return 1

    @stand_in
    def BeginPaint(self, hwnd, paint):
        w = self.ws.window(hwnd)
        dc = self.ws.gdi.new_dc(hwnd)
        w.invalid = False
        self.emu.write_bytes(paint, struct.pack("<II4i", dc, 0, 0, 0, w.rect[2], w.rect[3]) + bytes(40))
        return dc

    @stand_in
    def EndPaint(self, hwnd, paint):
        dc = self.emu.read_u32(paint)
        self.ws.gdi.dc(dc)
        del self.ws.gdi.dcs[dc]
        return 1

    @stand_in
    def GetDC(self, hwnd):
        return self.ws.gdi.new_dc(hwnd)

    @stand_in
    def ReleaseDC(self, hwnd, dc):
        self.ws.gdi.dc(dc)
        del self.ws.gdi.dcs[dc]
        return 1

    @stand_in
    def FillRect(self, dc, rect, brush):
        self.ws.gdi.dc(dc)
        self.ws.gdi.drawn.append(("fill", dc, struct.unpack("<4i", self.emu.read_bytes(rect, 16)),
                                  self.ws.gdi.color_of(brush)))
        return 1

    @stand_in
    def DrawTextA(self, dc, text, count, rect, flags):
        self.ws.gdi.dc(dc)
        data = self.emu.read_cstr(text) if _s32(count) < 0 else self.emu.read_bytes(text, count)
        self.ws.gdi.drawn.append(("text", dc, data, flags))
        return 13

    @stand_in
    def GetSysColor(self, index):
        return SYS_COLORS.get(index, 0x00808080)

    # -- mouse, cursor, timers ------------------------------------------

    @stand_in
    def SetCapture(self, hwnd):
        previous, self.ws.capture = self.ws.capture, hwnd
        if previous and previous != hwnd:
            self.ws.send(previous, WM_CAPTURECHANGED, 0, hwnd)
        return previous

    @stand_in
    def GetCapture(self):
        return self.ws.capture

    @stand_in
    def ReleaseCapture(self):
        previous, self.ws.capture = self.ws.capture, 0
        if previous:
            self.ws.send(previous, WM_CAPTURECHANGED, 0, 0)
        return 1

    @stand_in
    def LoadCursorA(self, instance, name):
        return CURSORS.get(name, 0x00010003) if not instance else 0

    @stand_in
    def SetCursor(self, cursor):
        previous, self.ws.cursor = self.ws.cursor, cursor
        return previous

    @stand_in
    def GetCursorPos(self, point):
        self.emu.write_bytes(point, struct.pack("<2i", *self.ws.cursor_pos))
        return 1

    @stand_in
    def ScreenToClient(self, hwnd, point):
        x, y = struct.unpack("<2i", self.emu.read_bytes(point, 8))
        ox, oy = self.ws.origin(hwnd)
        self.emu.write_bytes(point, struct.pack("<2i", x - ox, y - oy))
        return 1

    @stand_in
    def ClientToScreen(self, hwnd, point):
        x, y = struct.unpack("<2i", self.emu.read_bytes(point, 8))
        ox, oy = self.ws.origin(hwnd)
        self.emu.write_bytes(point, struct.pack("<2i", x + ox, y + oy))
        return 1

    @stand_in
    def SetTimer(self, hwnd, ident, milliseconds, procedure):
        if procedure:
            raise EmulationError("timer procedures are not supported by the rig")
        self.ws.timers[(hwnd, ident)] = milliseconds
        return ident or 1

    @stand_in
    def KillTimer(self, hwnd, ident):
        return 1 if self.ws.timers.pop((hwnd, ident), None) is not None else 0

    # -- modal windows --------------------------------------------------

    @stand_in
    def MessageBoxA(self, owner, text, caption, style):
        details = (owner, self.emu.read_cstr(text).decode("latin-1"),
                   self.emu.read_cstr(caption).decode("latin-1") if caption else "Error", style)
        self.ws.log.append(("message_box",) + details)
        # A box with one button has one answer; anything else is the test's to give.
        if style & MB_TYPEMASK == 0:
            return self.ws.answer("message_box", IDOK)
        return self.ws.answer("message_box", required=True)

    @stand_in
    def CreatePopupMenu(self):
        handle = self.ws.new_handle()
        self.ws.menus[handle] = []
        return handle

    @stand_in
    def AppendMenuA(self, menu, flags, ident, text):
        if menu not in self.ws.menus:
            return 0
        self.ws.menus[menu].append((flags, ident, self.emu.read_cstr(text).decode("latin-1") if text else None))
        return 1

    @stand_in
    def DestroyMenu(self, menu):
        return 1 if self.ws.menus.pop(menu, None) is not None else 0

    @stand_in
    def TrackPopupMenuEx(self, menu, flags, x, y, owner, params):
        items = list(self.ws.menus[menu])
        self.ws.log.append(("popup_menu", items, _s32(x), _s32(y), owner, flags))
        choice = self.ws.answer("popup_menu", required=True)
        return choice(items) if callable(choice) else choice

    @stand_in
    def wsprintfA(self, buffer, fmt):
        # cdecl with variable arguments: they follow the two named ones.
        args = self.emu.uc.reg_read(UC_X86_REG_ESP) + 12
        text = _format(self.emu, self.emu.read_cstr(fmt), args)
        self.emu.write_bytes(buffer, text + b"\0")
        return len(text)


class Gdi32(StubGroup):
    dll = "gdi32.dll"

    @property
    def gdi(self):
        return self.stubs.windows.gdi

    @stand_in
    def CreateCompatibleDC(self, dc):
        return self.gdi.new_dc(memory=True)

    @stand_in
    def CreateCompatibleBitmap(self, dc, width, height):
        self.gdi.dc(dc)
        return self.gdi.new_object("bitmap", (_s32(width), _s32(height)))

    @stand_in
    def CreateSolidBrush(self, color):
        return self.gdi.new_object("brush", color)

    @stand_in
    def CreatePen(self, style, width, color):
        return self.gdi.new_object("pen", (style, width, color))

    @stand_in
    def GetStockObject(self, index):
        return STOCK_BASE + index if index in STOCK_KINDS else 0

    @stand_in
    def SelectObject(self, dc, handle):
        state = self.gdi.dc(dc)
        kind = self.gdi.kind_of(handle)
        if kind not in ("brush", "pen", "font", "bitmap"):
            raise EmulationError(f"SelectObject of {handle:#x}, which is no live GDI object")
        previous, state[kind] = state[kind], handle
        return previous

    @stand_in
    def DeleteObject(self, handle):
        if STOCK_BASE <= handle <= DEFAULT_BITMAP:
            return 1
        if handle not in self.gdi.objects:
            raise EmulationError(f"DeleteObject of {handle:#x}, which is no live GDI object")
        if self.gdi.selected_in(handle):
            raise EmulationError(f"DeleteObject of {handle:#x} while it is selected into a device context")
        del self.gdi.objects[handle]
        return 1

    @stand_in
    def DeleteDC(self, dc):
        self.gdi.dc(dc)
        del self.gdi.dcs[dc]
        return 1

    @stand_in
    def SetTextColor(self, dc, color):
        self.gdi.dc(dc)
        return 0

    @stand_in
    def SetBkMode(self, dc, mode):
        self.gdi.dc(dc)
        return 2

    @stand_in
    def GetTextExtentPoint32A(self, dc, text, count, size):
        self.gdi.dc(dc)
        self.emu.write_bytes(size, struct.pack("<2i", 6 * count, 13))
        return 1

    @stand_in
    def MoveToEx(self, dc, x, y, previous):
        state = self.gdi.dc(dc)
        if previous:
            self.emu.write_bytes(previous, struct.pack("<2i", *state["position"]))
        state["position"] = (_s32(x), _s32(y))
        return 1

    @stand_in
    def LineTo(self, dc, x, y):
        state = self.gdi.dc(dc)
        self.gdi.drawn.append(("line", dc, state["position"], (_s32(x), _s32(y)), state["pen"]))
        state["position"] = (_s32(x), _s32(y))
        return 1

    @stand_in
    def Polygon(self, dc, points, count):
        state = self.gdi.dc(dc)
        vertices = [tuple(struct.unpack_from("<2i", self.emu.read_bytes(points + 8 * i, 8))) for i in range(count)]
        self.gdi.drawn.append(("polygon", dc, vertices, self.gdi.color_of(state["brush"]), state["pen"]))
        return 1

    @stand_in
    def BitBlt(self, dc, x, y, width, height, source, sx, sy, rop):
        self.gdi.dc(dc)
        self.gdi.dc(source)
        self.gdi.drawn.append(("blit", dc, (_s32(x), _s32(y), _s32(width), _s32(height)), source, rop))
        return 1


class Comdlg32(StubGroup):
    """The common dialogs answer what the test queued; unasked, the user cancels."""
    dll = "comdlg32.dll"

    CHOOSECOLORA_SIZE = 36
    OPENFILENAMEA_SIZE = 76     # OPENFILENAME_SIZE_VERSION_400A

    @property
    def ws(self):
        return self.stubs.windows

    @stand_in
    def ChooseColorA(self, info):
        fields = struct.unpack("<9I", self.emu.read_bytes(info, self.CHOOSECOLORA_SIZE))
        if fields[0] != self.CHOOSECOLORA_SIZE:
            return 0
        custom = struct.unpack("<16I", self.emu.read_bytes(fields[4], 64)) if fields[4] else None
        self.ws.log.append(("choose_color", fields[1], fields[3], custom, fields[5]))
        chosen = self.ws.answer("choose_color")
        if chosen is None:
            return 0
        self.emu.write_u32(info + 12, chosen)
        return 1

    def _file_dialog(self, kind, info):
        fields = struct.unpack("<13I", self.emu.read_bytes(info, 52))
        if fields[0] != self.OPENFILENAMEA_SIZE:
            return 0
        buffer, size = fields[7], fields[8]
        flags = self.emu.read_u32(info + 52)
        title = self.emu.read_cstr(fields[12]).decode("latin-1") if fields[12] else None
        folder = self.emu.read_cstr(fields[11]).decode("latin-1") if fields[11] else None
        proposed = self.emu.read_cstr(buffer).decode("latin-1")
        self.ws.log.append((kind, title, folder, proposed, flags))
        path = self.ws.answer(kind)
        if path is None:
            return 0
        data = path.encode("latin-1")
        if len(data) + 1 > size:
            self.stubs.comdlg_error = 0x3003    # FNERR_BUFFERTOOSMALL
            return 0
        self.emu.write_bytes(buffer, data + b"\0")
        return 1

    @stand_in
    def GetOpenFileNameA(self, info):
        return self._file_dialog("open_file", info)

    @stand_in
    def GetSaveFileNameA(self, info):
        return self._file_dialog("save_file", info)

    @stand_in
    def CommDlgExtendedError(self):
        return getattr(self.stubs, "comdlg_error", 0)


class Shell32(StubGroup):
    dll = "shell32.dll"

    @stand_in
    def ShellExecuteA(self, hwnd, verb, file, parameters, folder, show):
        text = (lambda p: self.emu.read_cstr(p).decode("latin-1") if p else None)
        self.stubs.windows.log.append(("shell_execute", hwnd, text(verb), text(file), text(parameters),
                                       text(folder), show))
        return 42   # above 32: success

    @stand_in
    def DragAcceptFiles(self, hwnd, accept):
        # The editor accepts dropped files; nothing here drops any.
        self.stubs.windows.log.append(("drag_accept_files", hwnd, accept))
