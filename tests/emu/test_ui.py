"""The settings interface of the shipped 32-bit module, driven in the emulator
the way Windows drives it.

Every procedure the module hands to Windows (the settings dialog's, the link
label's subclass procedure, the gradient editor's window procedure, the
position prompt's) is called as Windows calls it: stdcall, four arguments,
from a stack only 4-byte aligned, with ESP and EBX, ESI, EDI, EBP checked on
every return. The effects are read back through the host's interface: the
preset blob and rendered frames.
"""

import struct
import unittest

import reference as ref
from effect_host import EffectModule
from win32_windows import (BN_CLICKED, CBN_SELCHANGE, CURSORS, EN_UPDATE, IDC_ARROW, IDC_HAND, IDCANCEL, IDNO, IDOK,
                           IDYES, WM_CLOSE, WM_COMMAND, WM_DESTROY, WM_HSCROLL, WM_KEYDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN,
                           WM_LBUTTONUP, WM_MOUSEMOVE, WM_PAINT, WM_RBUTTONDOWN, WM_TIMER)

IDC_LINK_LABEL, IDC_HELP, IDC_PALETTE, IDC_KEY_MODE, IDC_LOAD, IDC_SAVE = 1008, 1014, 1015, 1017, 1019, 1020
IDC_OUTPUT_MODE, IDC_FILE_NAME, IDC_MAP_SELECT, IDC_ENABLED, IDC_CYCLE_MODE = 1021, 1022, 1023, 1024, 1025
IDC_LEVEL, IDC_FLIP, IDC_CLEAR, IDC_POSITION_EDIT = 1026, 1029, 1030, 1027
IDM_ADD_COLOR, IDM_EDIT_COLOR, IDM_DELETE_COLOR, IDM_SET_POSITION = 61001, 61002, 61003, 61004
MB_YESNO_WARNING, MB_ICONINFORMATION, MB_ICONERROR = 0x34, 0x40, 0x10

KEY_NAMES = ["Red Channel", "Green Channel", "Blue Channel", "(R+G+B)/2", "Maximal Channel", "(R+G+B)/3"]
OUTPUT_NAMES = ["Replace", "Additive", "Maximum", "Minimum", "50/50", "Subtractive 1", "Subtractive 2",
                "Multiply", "XOR", "Adjustable"]
CYCLE_NAMES = ["None (single map)", "On-beat random", "On-beat sequential"]
ADDRESS = "www.huegrade.test"

RAMP = [k << 16 for k in range(256)]    # key mode 0, Replace: pixel k shows table entry k
MAPS = [
    {"enabled": 0, "points": [(0, 0x102030, 0), (255, 0xF0E0D0, 1)], "name": b"first.hgd"},
    {"enabled": 0, "points": [(0, 0xFF0000, 0), (128, 0x00FF00, 1), (255, 0x0000FF, 2)]},
    {"enabled": 1, "points": [(10, 0x000000, 5), (100, 0x808080, 6), (240, 0xFFFFFF, 7)], "name": b"third.hgd"},
    {"enabled": 1, "points": [(0, 0x123456, 0)]},
    {"enabled": 0, "points": [(30, 0xABCDEF, 3), (200, 0x010203, 4)], "name": b"fifth.hgd"},
    {"enabled": 1, "points": [(0, 0x000000, 0), (255, 0xFFFFFF, 1)]},
    {"enabled": 0, "points": [(50, 0x445566, 9)]},
    {"enabled": 0, "points": [(0, 0x0000FF, 0), (255, 0xFF0000, 1)]},
]


def xy(x, y):
    return ((y & 0xFFFF) << 16) | (x & 0xFFFF)


def colorref(color):
    return (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16) & 0xFF


class Session:
    """A host with one instance and its settings dialog open."""

    def __init__(self, test, blob=None):
        self.test = test
        self.module = EffectModule()
        self.module.retr_func()
        self.emu = self.module.emu
        self.ws = self.emu.stubs.windows
        self.instance = self.module.create_instance()
        self.instance.load_config(blob if blob is not None else ref.make_blob(MAPS))
        self.heap_before = dict(self.emu.heap.live)
        self.dialog = self.instance.open_config(self.ws.host_window)
        test.assertTrue(self.ws.window(self.dialog), "open_config gave no dialog")
        self.editor = self.item(IDC_PALETTE)

    def item(self, ident):
        return self.ws.child(self.dialog, ident)

    def command(self, ident, code):
        return self.ws.send(self.dialog, WM_COMMAND, code << 16 | ident, self.item(ident).hwnd)

    def choose(self, ident, index):
        """The user picks item `index`; the combo box tells its dialog."""
        self.item(ident).cursel = index
        self.test.assertEqual(self.command(ident, CBN_SELCHANGE), 1)

    def click(self, ident, *answers, kind="message_box"):
        self.ws.answers[kind] += list(answers)
        self.test.assertEqual(self.command(ident, BN_CLICKED), 1)
        self.test.assertEqual(self.ws.answers[kind], [], "an answer was prepared for a box that never opened")

    def mouse(self, message, x, y, window=None):
        return self.ws.send((window or self.editor).hwnd, message, 0, xy(x, y))

    def saved(self):
        return ref.parse_blob(self.instance.save_config())

    def points(self, index):
        return [tuple(p) for p in self.saved()["maps"][index]["points"]]

    def shown_table(self):
        """The table render uses now; the settings must be key 0 and Replace."""
        result, out = self.instance.render(RAMP, 256, 1)
        self.test.assertEqual(result, 0)
        return out

    def destroy_instance(self):
        """The host destroys the instance (slot 0), perhaps from inside a
        modal loop; what that frees is remembered."""
        heap = self.emu.heap
        live = dict(heap.live)
        self.test.assertEqual(self.instance.destroy(), self.instance.this)
        self.freed = {addr: size for addr, size in live.items() if addr not in heap.live}
        self.test.assertIn(self.instance.this, self.freed)

    def assert_freed_untouched(self):
        for addr, size in self.freed.items():
            self.test.assertEqual(self.emu.read_bytes(addr, size), b"\xdd" * size,
                                  f"the freed block at {addr:#x} was written after the instance was destroyed")

    def last(self, kind):
        return next(entry for entry in reversed(self.ws.log) if entry[0] == kind)

    @property
    def size(self):
        return self.editor.rect[2], self.editor.rect[3]


class TestOpening(unittest.TestCase):
    def test_class_registered_by_the_export(self):
        module = EffectModule()
        module.retr_func()
        (atom, fields), = module.emu.stubs.classes.values()
        size, style, proc, class_extra, window_extra, instance, icon, cursor, brush, menu, name, small = fields
        self.assertEqual((size, style, class_extra, window_extra, instance), (48, 0xB, 0, 0, module.dll.base))
        self.assertTrue(module.dll.contains(proc))
        self.assertEqual((icon, cursor, brush, menu, small), (0, CURSORS[IDC_ARROW], 0, 0, 0))
        self.assertEqual(module.emu.read_cstr(name), b"PaletteClass")

    def test_dialog_shows_the_instance(self):
        s = Session(self, ref.make_blob(MAPS, key_mode=4, output_mode=9, cycle_mode=2, adjust_level=77))
        dialog = s.ws.window(s.dialog)
        self.assertEqual((dialog.parent, dialog.id, dialog.style), (s.ws.host_window, 101, 0x40000040))
        self.assertEqual(dialog.answered, [(0x0110, 1)])    # WM_INITDIALOG: TRUE, the default focus
        self.assertEqual(len(dialog.children), 22)
        # The first enabled map (Map 3) is the current one.
        self.assertEqual(s.item(IDC_MAP_SELECT).items, [f"Map {i}" for i in range(1, 9)])
        for ident, names, selected in ((IDC_MAP_SELECT, None, 2), (IDC_CYCLE_MODE, CYCLE_NAMES, 2),
                                       (IDC_KEY_MODE, KEY_NAMES, 4), (IDC_OUTPUT_MODE, OUTPUT_NAMES, 9)):
            if names:
                self.assertEqual(s.item(ident).items, names)
            self.assertEqual(s.item(ident).cursel, selected, ident)
        self.assertEqual(s.item(IDC_ENABLED).check, 1)
        self.assertEqual(s.item(IDC_FILE_NAME).text, b"third.hgd")
        level = s.item(IDC_LEVEL)
        self.assertEqual((level.range, level.pos, level.enabled), ((0, 255), 77, True))
        # The link label is subclassed; the button's procedure waits in its user data.
        link = s.item(IDC_LINK_LABEL)
        self.assertTrue(s.module.dll.contains(link.proc))
        self.assertEqual(link.userdata, s.ws.system_proc("button"))
        # The editor made its back buffer: a memory DC holding a bitmap of its size.
        self.assertIn(s.editor.userdata, s.emu.heap.live)
        (bitmap, (kind, size)), = s.ws.gdi.live("bitmap").items()
        self.assertEqual(size, s.size)
        self.assertEqual(s.size, (315, 42))
        memory_dc, = [dc for dc, state in s.ws.gdi.dcs.items() if state["bitmap"] == bitmap]
        self.assertEqual(s.ws.gdi.dcs[memory_dc]["window"], 0)

    def test_slider_follows_the_output_mode(self):
        s = Session(self)
        self.assertFalse(s.item(IDC_LEVEL).enabled)
        for mode, enabled in ((9, True), (3, False), (9, True), (0, False)):
            s.choose(IDC_OUTPUT_MODE, mode)
            self.assertEqual((s.saved()["output_mode"], s.item(IDC_LEVEL).enabled), (mode, enabled))


class TestDialogControls(unittest.TestCase):
    def test_combo_boxes_and_slider(self):
        s = Session(self)
        s.choose(IDC_KEY_MODE, 3)
        s.choose(IDC_CYCLE_MODE, 1)
        level = s.item(IDC_LEVEL)
        level.pos = 201    # the user drags the thumb
        self.assertEqual(s.ws.send(s.dialog, WM_HSCROLL, 5, level.hwnd), 1)
        saved = s.saved()
        self.assertEqual((saved["key_mode"], saved["cycle_mode"], saved["adjust_level"]), (3, 1, 201))

    def test_map_selector_chooses_the_rendered_map(self):
        s = Session(self)
        self.assertEqual(s.shown_table(), ref.bake(MAPS[2]["points"]))
        for index in (4, 0, 7):
            s.choose(IDC_MAP_SELECT, index)
            self.assertEqual(s.item(IDC_ENABLED).check, MAPS[index]["enabled"])
            self.assertEqual(s.item(IDC_FILE_NAME).text, MAPS[index].get("name", b""))
            self.assertEqual(s.shown_table(), ref.bake(MAPS[index]["points"]), index)
            # While the dialog is open a beat changes nothing.
            result, out = s.instance.render(RAMP, 256, 1, beat=True)
            self.assertEqual(out, ref.bake(MAPS[index]["points"]))

    def test_enabled_box(self):
        s = Session(self)
        s.choose(IDC_MAP_SELECT, 4)
        box = s.item(IDC_ENABLED)
        for state in (1, 0, 1):
            box.check = state       # an auto check box changes before it tells
            s.click(IDC_ENABLED)
            self.assertEqual([m["enabled"] for m in s.saved()["maps"]],
                             [m["enabled"] if i != 4 else state for i, m in enumerate(MAPS)])

    def test_flip(self):
        s = Session(self)
        s.click(IDC_FLIP)
        flipped = ref.sort_points([(255 - p, c, i) for p, c, i in MAPS[2]["points"]])
        self.assertEqual(s.points(2), flipped)
        self.assertEqual(s.shown_table(), ref.bake(flipped))
        s.click(IDC_FLIP)
        self.assertEqual(s.points(2), MAPS[2]["points"])

    def test_clear_asks_first(self):
        s = Session(self)
        before = s.instance.save_config()
        s.click(IDC_CLEAR, IDNO)
        self.assertEqual(s.instance.save_config(), before)
        self.assertEqual(s.last("message_box")[1:],
                         (s.dialog, "Are you sure you want to clear this map?", "Huegrade", MB_YESNO_WARNING))
        s.click(IDC_CLEAR, IDYES)
        cleared = s.saved()["maps"][2]
        self.assertEqual((cleared["enabled"], [tuple(p) for p in cleared["points"]], cleared["name"][0]),
                         (0, ref.DEFAULT_MAP, 0))
        self.assertEqual((s.item(IDC_ENABLED).check, s.item(IDC_FILE_NAME).text), (0, b""))
        self.assertEqual(s.shown_table(), ref.bake(ref.DEFAULT_MAP))

    def test_help(self):
        s = Session(self)
        s.click(IDC_HELP)
        _, owner, text, caption, style = s.last("message_box")
        self.assertEqual((owner, caption, style), (s.dialog, "Huegrade Help", MB_ICONINFORMATION))
        self.assertTrue(text.startswith("Huegrade stores 8 different huegrades."), text)


class TestGradientEditor(unittest.TestCase):
    def hit_x(self, s, position):
        width, _ = s.size
        return position * (width - 1) // 255 + 1

    def test_paint(self):
        s = Session(self)
        gdi = s.ws.gdi
        objects = dict(gdi.objects)
        gdi.drawn.clear()
        self.assertEqual(s.ws.send(s.editor.hwnd, WM_PAINT), 0)
        width, height = s.size
        fills = [d for d in gdi.drawn if d[0] == "fill"]
        table = ref.bake(MAPS[2]["points"])
        strip = [fill for fill in fills if fill[2][1] == 1 and fill[2][3] == height - 16]
        self.assertEqual([fill[3] for fill in strip], [colorref(c) for c in table])
        arrows = [d for d in gdi.drawn if d[0] == "polygon"]
        self.assertEqual([(a[2][0][0], a[3]) for a in arrows],
                         [(p * (width - 1) // 255, colorref(c)) for p, c, _ in MAPS[2]["points"]])
        blits = [d for d in gdi.drawn if d[0] == "blit"]
        self.assertEqual([b[2] for b in blits], [(0, 0, width, height)])
        # Every brush and pen made for the picture is gone again; only the paint DC went.
        self.assertEqual(gdi.objects, objects)
        self.assertEqual(len(gdi.dcs), 1)

    def test_drag_moves_a_point(self):
        s = Session(self)
        width, height = s.size
        self.assertEqual(s.mouse(WM_LBUTTONDOWN, self.hit_x(s, 100) + 3, height - 5), 0)
        self.assertEqual(s.ws.capture, s.editor.hwnd)
        for x in (160, 40, -40, 400):
            s.mouse(WM_MOUSEMOVE, x, 7)     # y plays no part while dragging
            position = (min(width - 1, max(1, x)) - 1) * 255 // (width - 2)
            moved = ref.sort_points([(10, 0, 5), (position, 0x808080, 6), (240, 0xFFFFFF, 7)])
            self.assertEqual(s.points(2), moved, x)
            self.assertEqual(s.shown_table(), ref.bake(moved))
        s.mouse(WM_LBUTTONUP, 400, 7)
        self.assertEqual(s.ws.capture, 0)
        s.mouse(WM_MOUSEMOVE, 5, height - 5)     # without the capture nothing moves
        self.assertEqual(s.points(2)[-1], (255, 0x808080, 6))

    def test_press_beside_the_arrows_moves_nothing(self):
        s = Session(self)
        width, height = s.size
        before = s.points(2)
        for x, y in ((self.hit_x(s, 100), height - 14), (self.hit_x(s, 100) + 6, height - 5)):
            s.mouse(WM_LBUTTONDOWN, x, y)
            self.assertEqual(s.ws.capture, s.editor.hwnd)
            s.mouse(WM_MOUSEMOVE, 200, y)
            s.mouse(WM_LBUTTONUP, 200, y)
            self.assertEqual(s.points(2), before, (x, y))

    def test_set_position_through_the_prompt(self):
        s = Session(self)
        _, height = s.size
        seen = []

        def typing(text, closing):
            def script(ws, prompt):
                edit = ws.child(prompt, IDC_POSITION_EDIT)
                seen.append((edit.text, ws.focus == edit.hwnd, list(ws.window(prompt).answered)))
                if text is not None:
                    edit.text = text
                    ws.send(prompt, WM_COMMAND, EN_UPDATE << 16 | IDC_POSITION_EDIT, edit.hwnd)
                ws.send(prompt, *closing(ws, prompt))
            return script

        ok = (lambda ws, prompt: (WM_COMMAND, IDOK, ws.child(prompt, IDOK).hwnd))
        escape = (lambda ws, prompt: (WM_COMMAND, IDCANCEL, 0))
        close = (lambda ws, prompt: (WM_CLOSE, 0, 0))
        cases = [  # (typed, how it closes, the point's position after)
            (b"300", ok, 255),
            (b"  42xyz", escape, 42),
            (None, close, 42),              # never edited: the old position stays
            (b"-7", ok, 0),
            (b"99999999999999999999", close, 255),
            (b"", ok, 0),
        ]
        position = 100
        for typed, closing, expected in cases:
            with self.subTest(typed=typed):
                start, position = position, expected
                s.ws.answers["popup_menu"].append(IDM_SET_POSITION)
                s.ws.answers["dialog"].append(typing(typed, closing))
                s.mouse(WM_RBUTTONDOWN, self.hit_x(s, start), height - 14)
                _, items, x, y, owner, flags = s.last("popup_menu")
                self.assertEqual([text for _, _, text in items][-1], f"&Set Position ({start})")
                self.assertEqual((owner, flags), (s.editor.hwnd, 0x0102))
                # The prompt starts with the position, its edit focused and WM_INITDIALOG FALSE.
                self.assertEqual(seen[-1], (str(start).encode(), True, [(0x0110, 0)]))
                self.assertIn((expected, 0x808080, 6), s.points(2))
        self.assertEqual([text for _, _, text in s.last("popup_menu")[1]],
                         ["&Add Color", "&Edit Color", "&Delete Color", None, "&Set Position (255)"])
        self.assertEqual(s.ws.answers["dialog"], [])

    def test_add_recolor_and_delete(self):
        s = Session(self)
        width, height = s.size
        # A double-click on empty band adds a point there, in the chosen color.
        s.ws.answers["choose_color"].append(colorref(0x996633))
        x = 170
        s.mouse(WM_LBUTTONDBLCLK, x, height - 3)
        _, owner, initial, custom, flags = s.last("choose_color")
        position = (x - 1) * 255 // (width - 2)
        table = ref.bake(MAPS[2]["points"])
        self.assertEqual((owner, initial, flags), (s.editor.hwnd, colorref(table[position]), 0x103))
        self.assertEqual(custom, tuple([colorref(c) for _, c, _ in MAPS[2]["points"]] + [0xFFFFFFFF] * 13))
        points = s.points(2)
        self.assertEqual(len(points), 4)
        added, = [p for p in points if p[:2] == (position, 0x996633)]
        self.assertNotIn(added[2], [i for _, _, i in MAPS[2]["points"]])
        # Cancelling the color dialog on a point changes nothing.
        s.mouse(WM_LBUTTONDBLCLK, self.hit_x(s, 240), height - 3)
        self.assertEqual(s.points(2), points)
        # Edit Color and Delete Color from the menu.
        s.ws.answers["popup_menu"].append(IDM_EDIT_COLOR)
        s.ws.answers["choose_color"].append(colorref(0x0000FF))
        s.mouse(WM_RBUTTONDOWN, self.hit_x(s, 240), height - 3)
        self.assertIn((240, 0x0000FF, 7), s.points(2))
        s.ws.answers["popup_menu"].append(IDM_DELETE_COLOR)
        s.mouse(WM_RBUTTONDOWN, self.hit_x(s, 240), height - 3)
        self.assertEqual([p for p in s.points(2) if p[2] == 7], [])
        self.assertEqual(len(s.points(2)), 3)
        # A dismissed menu only repaints.
        before = s.points(2)
        s.ws.answers["popup_menu"].append(0)
        s.mouse(WM_RBUTTONDOWN, 3, 3)
        self.assertEqual([text for _, _, text in s.last("popup_menu")[1]], ["&Add Color"])
        self.assertEqual(s.points(2), before)


class TestLinkLabel(unittest.TestCase):
    def test_hover_click_and_the_rest(self):
        s = Session(self)
        link = s.item(IDC_LINK_LABEL)
        gdi = s.ws.gdi
        gdi.drawn.clear()
        self.assertEqual(s.mouse(WM_MOUSEMOVE, 3, 3, window=link), 1)
        self.assertEqual(s.ws.cursor, CURSORS[IDC_HAND])
        self.assertEqual(s.ws.timers, {(link.hwnd, 1): 50})
        # UpdateWindow painted at once, underlined: caption read through the button's own procedure.
        self.assertIn(("text", ADDRESS.encode()), [(d[0], d[2]) for d in gdi.drawn if d[0] == "text"])
        self.assertEqual(len([d for d in gdi.drawn if d[0] == "line"]), 1)
        self.assertEqual(link.text, ADDRESS.encode())
        # The timer polls until the cursor has left.
        left, top = s.ws.origin(link.hwnd)
        s.ws.cursor_pos = (left + 2, top + 2)
        self.assertEqual(s.ws.send(link.hwnd, WM_TIMER, 1, 0), 1)
        self.assertIn((link.hwnd, 1), s.ws.timers)
        s.ws.cursor_pos = (left - 1, top + 2)
        gdi.drawn.clear()
        self.assertEqual(s.ws.send(link.hwnd, WM_TIMER, 1, 0), 1)
        self.assertEqual((s.ws.timers, s.ws.cursor), ({}, CURSORS[IDC_ARROW]))
        self.assertEqual([d for d in gdi.drawn if d[0] == "line"], [])
        # A click opens the address and tells the dialog nothing.
        self.assertEqual(s.mouse(WM_LBUTTONDOWN, 3, 3, window=link), 1)
        self.assertEqual(s.last("shell_execute")[1:], (0, "open", ADDRESS, None, "", 5))
        self.assertEqual(s.mouse(WM_LBUTTONUP, 3, 3, window=link), 1)
        self.assertNotIn(WM_COMMAND, [m for m, _, _ in s.ws.window(s.dialog).received])
        # Everything else is the button's.
        link.received.clear()
        s.ws.send(link.hwnd, WM_KEYDOWN, 0x20, 0)
        self.assertEqual(link.received, [(WM_KEYDOWN, 0x20, 0)])


class TestMapFiles(unittest.TestCase):
    def test_save_then_load_into_another_map(self):
        s = Session(self)
        s.click(IDC_SAVE, "C:\\Maps\\mine", kind="save_file")
        _, title, folder, proposed, _ = s.last("save_file")
        self.assertEqual((title, folder, proposed),
                         ("Save Huegrade", "C:\\Host\\Plugins\\", "C:\\Host\\Plugins\\third.hgd"))
        data = s.emu.stubs.files["c:\\maps\\mine.hgd"]
        self.assertEqual(data, b"HGD1" + struct.pack("<i", 3) +
                         b"".join(struct.pack("<iIi", *p) for p in MAPS[2]["points"]))
        self.assertEqual(s.item(IDC_FILE_NAME).text, b"mine.hgd")
        s.choose(IDC_MAP_SELECT, 6)
        s.click(IDC_LOAD, "C:\\Maps\\mine.hgd", kind="open_file")
        self.assertEqual(s.last("open_file")[1:3], ("Load Huegrade", "C:\\Host\\Plugins\\"))
        saved = s.saved()["maps"][6]
        self.assertEqual([tuple(p) for p in saved["points"]], MAPS[2]["points"])
        self.assertEqual(saved["name"].split(b"\0")[0], b"mine.hgd")
        self.assertEqual(s.item(IDC_FILE_NAME).text, b"mine.hgd")
        self.assertEqual(s.shown_table(), ref.bake(MAPS[2]["points"]))

    def test_failures_are_reported(self):
        s = Session(self)
        s.emu.stubs.files["c:\\maps\\junk.hgd"] = b"HGD2\x01\0\0\0" + bytes(12)
        before = s.instance.save_config()
        cases = [  # (button, dialog kind, path, message)
            (IDC_LOAD, "open_file", "C:\\Maps\\junk.hgd", "Invalid HGD file!"),
            (IDC_LOAD, "open_file", "C:\\Maps\\gone.hgd", "Unable to open file for reading!"),
            (IDC_SAVE, "save_file", "C:\\Full\\map.hgd", "Unable to write the whole file!"),
        ]
        s.emu.stubs.write_limit = 10
        for button, kind, path, message in cases:
            with self.subTest(message):
                s.click(button, path, kind=kind)
                self.assertEqual(s.last("message_box")[1:], (s.dialog, message, "Error", MB_ICONERROR))
                self.assertEqual(s.instance.save_config(), before)
        # Cancelled dialogs do nothing at all.
        boxes = len(s.ws.log)
        s.click(IDC_LOAD)
        s.click(IDC_SAVE)
        self.assertEqual([e[0] for e in s.ws.log[boxes:]], ["open_file", "save_file"])
        self.assertEqual(s.instance.save_config(), before)


class TestModalLoops(unittest.TestCase):
    """The host keeps running inside a modal loop and may destroy the instance
    there; what follows the loop must not touch it."""

    def check(self, start):
        s = Session(self)
        start(s, s.destroy_instance)
        s.assert_freed_untouched()
        # The orphaned dialog stays inert and closes cleanly.
        for ident in (IDC_FLIP, IDC_ENABLED):
            s.command(ident, BN_CLICKED)
        s.ws.send(s.editor.hwnd, WM_PAINT)
        s.assert_freed_untouched()
        s.ws.destroy(s.dialog)
        self.assertEqual((s.ws.gdi.objects, s.ws.gdi.dcs), ({}, {}))

    def test_clear_question(self):
        self.check(lambda s, gone: s.click(IDC_CLEAR, lambda: (gone(), IDYES)[1]))

    def test_load_file_dialog(self):
        def start(s, gone):
            s.emu.stubs.files["c:\\m.hgd"] = b"HGD1\x01\0\0\0" + struct.pack("<iIi", 9, 0x123456, 4)
            s.click(IDC_LOAD, lambda: (gone(), "C:\\m.hgd")[1], kind="open_file")
        self.check(start)

    def test_save_file_dialog(self):
        def start(s, gone):
            s.click(IDC_SAVE, lambda: (gone(), "C:\\m.hgd")[1], kind="save_file")
            self.assertNotIn("c:\\m.hgd", s.emu.stubs.files)
        self.check(start)

    def test_color_dialog(self):
        def start(s, gone):
            s.ws.answers["choose_color"].append(lambda: (gone(), 0x00FF00)[1])
            s.mouse(WM_LBUTTONDBLCLK, 170, s.size[1] - 3)
        self.check(start)

    def test_popup_menu(self):
        def start(s, gone):
            s.ws.answers["popup_menu"].append(lambda items: (gone(), IDM_DELETE_COLOR)[1])
            s.mouse(WM_RBUTTONDOWN, 124, s.size[1] - 3)
        self.check(start)

    def test_position_prompt(self):
        def start(s, gone):
            def script(ws, prompt):
                gone()
                edit = ws.child(prompt, IDC_POSITION_EDIT)
                edit.text = b"7"
                ws.send(prompt, WM_COMMAND, EN_UPDATE << 16 | IDC_POSITION_EDIT, edit.hwnd)
                ws.send(prompt, WM_CLOSE)
            s.ws.answers["popup_menu"].append(IDM_SET_POSITION)
            s.ws.answers["dialog"].append(script)
            s.mouse(WM_RBUTTONDOWN, 124, s.size[1] - 3)
        self.check(start)


class TestTwoDialogs(unittest.TestCase):
    def test_a_second_dialog_takes_over(self):
        first = Session(self, ref.make_blob(MAPS, cycle_mode=2))
        second_instance = first.module.create_instance()
        second_instance.load_config(ref.make_blob(MAPS, cycle_mode=2))
        second = first.ws.window(second_instance.open_config(first.ws.host_window))
        # The first dialog went inert: its controls change nothing.
        before = first.instance.save_config()
        first.choose(IDC_KEY_MODE, 5)
        first.click(IDC_FLIP)
        self.assertEqual(first.instance.save_config(), before)
        # Closing it ends nothing of the second's edit: beats still change nothing there.
        first.ws.destroy(first.dialog)
        table = ref.bake(MAPS[2]["points"])
        for frame in range(3):
            self.assertEqual(second_instance.render(RAMP, 256, 1, beat=True)[1], table)
        # The first instance cycles again.
        outs = {tuple(first.instance.render(RAMP, 256, 1, beat=frame == 0)[1]) for frame in range(40)}
        self.assertIn(tuple(ref.bake(MAPS[3]["points"])), outs)
        first.ws.destroy(second.hwnd)


class TestClosing(unittest.TestCase):
    def test_closing_mid_drag_releases_everything(self):
        s = Session(self, ref.make_blob(MAPS, cycle_mode=2))
        _, height = s.size
        s.mouse(WM_LBUTTONDOWN, 100, height - 3)
        self.assertEqual(s.ws.capture, s.editor.hwnd)
        releases = s.emu.import_calls["USER32.dll!ReleaseCapture"]
        s.ws.destroy(s.dialog)
        # The editor gave the capture back itself.
        self.assertEqual(s.emu.import_calls["USER32.dll!ReleaseCapture"], releases + 1)
        self.assertEqual(s.ws.capture, 0)
        self.assertFalse(s.ws.window(s.editor.hwnd))
        # The back buffer is gone: no GDI object, no DC, no heap block left.
        self.assertEqual((s.ws.gdi.objects, s.ws.gdi.dcs), ({}, {}))
        self.assertEqual(s.emu.heap.live, s.heap_before)
        # Cycling resumes: the next beats switch among the enabled maps.
        tables = set()
        for frame in range(40):
            tables.add(tuple(s.instance.render(RAMP, 256, 1, beat=frame == 0)[1]))
        self.assertIn(tuple(ref.bake(MAPS[3]["points"])), tables)

    def test_messages_after_the_instance_is_gone_are_inert(self):
        s = Session(self)
        s.instance.destroy()
        editor, dialog = s.editor, s.ws.window(s.dialog)
        for message, lparam in ((WM_PAINT, 0), (WM_LBUTTONDOWN, xy(100, 38)), (WM_MOUSEMOVE, xy(150, 38))):
            s.ws.send(editor.hwnd, message, 0, lparam)
        self.assertEqual([m for m, _, _ in editor.received], [WM_PAINT, WM_LBUTTONDOWN, WM_MOUSEMOVE])
        self.assertEqual(s.command(IDC_FLIP, BN_CLICKED), 1)
        self.assertEqual(s.command(IDC_KEY_MODE, CBN_SELCHANGE), 1)
        self.assertFalse([e for e in s.ws.log if e[0] == "message_box"])
        s.ws.destroy(s.dialog)
        self.assertEqual((s.ws.gdi.objects, s.ws.gdi.dcs), ({}, {}))
        self.assertIn(WM_DESTROY, [m for m, _, _ in dialog.received])


if __name__ == "__main__":
    unittest.main()
