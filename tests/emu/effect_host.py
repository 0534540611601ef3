"""The host's side of the effect module's binary interface, run in the emulator.

A stand-in for the 32-bit host: it loads the module, calls the export and the
factory as cdecl functions and the instance's slots as thiscall methods with
exactly the argument bytes the host pushes, so every call checks that the
callee pops what the host expects.
"""

import os
import re
import struct

from pe_emulator import EmulationError, Emulator

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MODULE_PATH = os.environ.get("HUEGRADE_APE", os.path.join(REPO, "dist", "huegrade.ape"))
MAP_PATH = os.environ.get("HUEGRADE_MAP", os.path.join(REPO, "build", "i686", "huegrade.map"))

EXPORT = "_AVS_APE_RetrFunc"

# slot name -> (index in the table, argument bytes the callee pops)
SLOTS = {
    "deleting_destructor": (0, 4),
    "render": (1, 24),
    "open_config": (2, 8),
    "get_description": (3, 0),
    "load_config": (4, 8),
    "save_config": (5, 4),
    "bake_map": (6, 4),
    "load_map_file": (7, 4),
    "save_map_file": (8, 4),
}

# What the host hands render besides the frame: its sound data (2 channels x
# 576 samples of spectrum and of waveform) and its second framebuffer.
VISDATA_SIZE = 2 * 2 * 576
SAVE_BUFFER_SIZE = 64 * 1024
_BUFFER_FILL = 0xEE


def pack_pixels(pixels):
    return struct.pack(f"<{len(pixels)}I", *pixels)


def unpack_pixels(data):
    return list(struct.unpack(f"<{len(data) // 4}I", data))


class EffectModule:
    """The module loaded into a fresh emulated process."""

    def __init__(self, path=MODULE_PATH, **options):
        self.emu = Emulator(**options)
        self.dll = self.emu.load_dll(path)
        if EXPORT not in self.dll.exports:
            raise EmulationError(f"{path} does not export {EXPORT}")
        self._factory = None

    def retr_func(self, module_handle=None):
        """Calls the export; returns (result, identifier, factory address).
        The identifier's address is kept in `identifier_address`."""
        host = self.emu.host
        out = host.alloc(8)
        handle = self.dll.base if module_handle is None else module_handle
        result = self.emu.call(self.dll.exports[EXPORT], (handle, out, out + 4), "cdecl")
        self.identifier_address, factory = struct.unpack("<II", self.emu.read_bytes(out, 8))
        host.release(out)
        self._factory = factory
        return result, self.emu.read_cstr(self.identifier_address).decode("latin-1"), factory

    @property
    def factory(self):
        if self._factory is None:
            self.retr_func()
        return self._factory

    def describe(self, size=256):
        """Asks the factory for the description; returns (result, buffer bytes)."""
        host = self.emu.host
        buf = host.alloc(bytes([_BUFFER_FILL]) * size)
        result = self.emu.call(self.factory, (buf,), "cdecl")
        data = self.emu.read_bytes(buf, size)
        host.release(buf)
        return result, data

    def create_instance(self):
        this = self.emu.call(self.factory, (0,), "cdecl")
        return EffectInstance(self, this) if this else None

    def unload(self):
        return self.emu.detach(self.dll)


class EffectInstance:
    def __init__(self, module, this):
        self.module = module
        self.emu = module.emu
        self.this = this
        self.vtable = self.emu.read_u32(this)
        if not module.dll.contains(self.vtable):
            raise EmulationError(f"instance 0x{this:08x} has no table of operations in the module")

    def slot_address(self, name):
        return self.emu.read_u32(self.vtable + 4 * SLOTS[name][0])

    def call_slot(self, name, *args):
        index, pops = SLOTS[name]
        if 4 * len(args) != pops:
            raise ValueError(f"{name} takes {pops // 4} arguments")
        return self.emu.call(self.slot_address(name), args, "thiscall", this=self.this,
                             label=f"slot {index} ({name})")

    # -- the operations --------------------------------------------------

    def render(self, pixels, width=None, height=1, beat=False, frame_offset=4):
        """Renders a frame of `pixels`; returns (result, pixels after).

        The frame sits at `frame_offset` mod 16 with guard bytes around it; the
        sound data and second framebuffer the host also passes must come back
        untouched.
        """
        host, emu = self.emu.host, self.emu
        if width is None:
            width = len(pixels) // height if height else 0
        frame = host.alloc(pack_pixels(pixels), offset=frame_offset)
        pattern = bytes(emu.rng.getrandbits(8) for _ in range(64))
        sound = pattern * (VISDATA_SIZE // 64)
        second = pattern * max(len(pixels) // 16, 1)
        visdata = host.alloc(sound)
        fbout = host.alloc(second)
        result = self.call_slot("render", visdata, 1 if beat is True else int(beat), frame, fbout,
                                width, height)
        after = unpack_pixels(emu.read_bytes(frame, 4 * len(pixels)))
        if emu.read_bytes(visdata, len(sound)) != sound or emu.read_bytes(fbout, len(second)) != second:
            raise EmulationError("render wrote into the host's sound data or second framebuffer")
        for addr in (frame, visdata, fbout):
            host.release(addr)
        return result, after

    def open_config(self, parent=0x00020042):
        return self.call_slot("open_config", self.module.dll.base, parent)

    def get_description(self):
        ptr = self.call_slot("get_description")
        return self.emu.read_cstr(ptr).decode("latin-1")

    def load_config(self, blob, length=None):
        """The blob ends right before unmapped memory: a read past `length` faults."""
        host = self.emu.host
        addr = host.alloc_at_page_end(blob)
        self.call_slot("load_config", addr, len(blob) if length is None else length)
        host.release_page_end(addr)

    def save_config(self):
        """Returns the blob; fails if the module wrote past the length it reported."""
        host = self.emu.host
        buf = host.alloc(bytes([_BUFFER_FILL]) * SAVE_BUFFER_SIZE)
        count = self.call_slot("save_config", buf)
        if count < 0 or count > SAVE_BUFFER_SIZE:
            raise EmulationError(f"save_config reported {count} bytes")
        data = self.emu.read_bytes(buf, SAVE_BUFFER_SIZE)
        host.release(buf)
        if data[count:] != bytes([_BUFFER_FILL]) * (SAVE_BUFFER_SIZE - count):
            raise EmulationError(f"save_config wrote past the {count} bytes it reported")
        return data[:count]

    def bake_map(self, index):
        self.call_slot("bake_map", index)

    def load_map_file(self, index):
        self.call_slot("load_map_file", index)

    def save_map_file(self, index):
        self.call_slot("save_map_file", index)

    def destroy(self, flags=1):
        return self.call_slot("deleting_destructor", flags)


class LinkerMap:
    """Code ranges per object file and symbol addresses from the linker map of
    the stripped module; empty unless the map places the export where the
    loaded module has it."""

    def __init__(self, module, map_path=MAP_PATH):
        self.objects = {}   # object file -> (start, end)
        self.symbols = {}   # demangled name -> address
        if not os.path.exists(map_path):
            return
        with open(map_path) as f:
            text = f.read()
        export = re.search(r"^\s+(0x[0-9a-f]+)\s+" + EXPORT + "$", text, re.M)
        if not export or int(export.group(1), 16) != module.exports.get(EXPORT):
            return
        for m in re.finditer(r"^ \.text\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+\S*\((\S+\.obj)\)", text, re.M):
            start, size = int(m.group(1), 16), int(m.group(2), 16)
            if size:
                self.objects[m.group(3)] = (start, start + size)
        for m in re.finditer(r"^\s{16}(0x[0-9a-f]+)\s{16}(\S.*)$", text, re.M):
            self.symbols[m.group(2).strip()] = int(m.group(1), 16)
