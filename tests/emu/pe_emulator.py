"""Runs a 32-bit mingw-built Windows DLL inside an x86 emulator.

These machines cannot execute 32-bit code, so the shipped module is loaded into
Unicorn instead: its sections are mapped with their own protections, its
imports are bound to small Python stand-ins (win32_stubs.py), its TLS callbacks
and entry point run, and the rig then calls into it with the calling
conventions of a 32-bit Windows host. Every call is checked the way a real host
would feel it: ESP must come back exactly where the convention leaves it, the
callee-saved registers must survive, and (Unicorn being lenient there) every
instruction that needs a 16-byte aligned operand is checked before it runs.

Anything the emulator cannot honour fails the run loudly: an import without a
stand-in, a CPU fault, a misaligned SSE access, a heap block overrun.
"""

import os
import random
import re
import struct
from collections import Counter
from dataclasses import dataclass, field

import capstone
import pefile
from capstone import x86 as cs_x86
from unicorn import (UC_ARCH_X86, UC_HOOK_BLOCK, UC_HOOK_CODE, UC_HOOK_INSN, UC_HOOK_INTR,
                     UC_HOOK_MEM_INVALID, UC_MODE_32, UC_PROT_ALL, UC_PROT_EXEC, UC_PROT_NONE,
                     UC_PROT_READ, UC_PROT_WRITE, Uc, UcError)
from unicorn import unicorn_const as uc_const
from unicorn import x86_const as ux


# ---------------------------------------------------------------------------
# Errors. Each names what a real host would have suffered.

class EmulationError(AssertionError):
    """The module did something that would fail or corrupt a real host."""


class MissingImport(EmulationError):
    def __init__(self, name):
        super().__init__(f"import without a stand-in was called: {name}")
        self.name = name


class CallingConventionError(EmulationError):
    """The callee left the stack or a callee-saved register wrong."""


class StackImbalance(CallingConventionError):
    pass


class RegisterClobbered(CallingConventionError):
    pass


class MisalignedAccess(EmulationError):
    """An instruction that faults on real hardware unless its operand is 16-byte aligned."""


class CpuFault(EmulationError):
    pass


class HeapError(EmulationError):
    pass


class RuntimeAbort(EmulationError):
    """The C runtime gave up (abort, _amsg_exit)."""


# ---------------------------------------------------------------------------
# Address space. Everything the rig owns lies far below a typical DLL base.

PAGE = 0x1000
GDT_BASE = 0x0001_0000
TEB_BASE = 0x0002_0000
PEB_BASE = 0x0002_1000
TLS_ARRAY_BASE = 0x0002_2000
STACK_BASE = 0x0010_0000
STACK_SIZE = 0x0010_0000
STUB_BASE = 0x0100_0000
STUB_SLOT = 16
STUB_AREA = 0x0001_0000
RETURN_BASE = 0x0101_0000   # one return sentinel per nesting depth
LOADER_DATA_BASE = 0x0102_0000
LOADER_DATA_SIZE = 0x0001_0000
HEAP_BASE = 0x0200_0000
HEAP_SIZE = 0x0400_0000
HOST_BASE = 0x0800_0000
HOST_SIZE = 0x0400_0000
GUARDED_BASE = 0x0c00_0000  # buffers that end right before an unmapped page
FAKE_EXE_HANDLE = 0x0040_0000

DLL_PROCESS_DETACH = 0
DLL_PROCESS_ATTACH = 1

# Values that the caller leaves in callee-saved registers; they must survive.
_CALLEE_SAVED = (ux.UC_X86_REG_EBX, ux.UC_X86_REG_ESI, ux.UC_X86_REG_EDI, ux.UC_X86_REG_EBP)
_ALL_GPRS = (ux.UC_X86_REG_EAX, ux.UC_X86_REG_ECX, ux.UC_X86_REG_EDX, ux.UC_X86_REG_EBX,
             ux.UC_X86_REG_ESP, ux.UC_X86_REG_EBP, ux.UC_X86_REG_ESI, ux.UC_X86_REG_EDI,
             ux.UC_X86_REG_EFLAGS)

MINGW_LIB_DIR = "/usr/i686-w64-mingw32/lib"


def align_up(value, alignment):
    return (value + alignment - 1) & ~(alignment - 1)


# ---------------------------------------------------------------------------
# Import conventions: how many argument bytes a stdcall import pops is written
# in mingw-w64's own import libraries as `_Name@N`; no `@` means cdecl.

_import_lib_cache = {}


def _archive_symbols(path):
    """Names in the symbol table of a GNU ar archive."""
    with open(path, "rb") as f:
        if f.read(8) != b"!<arch>\n":
            raise ValueError(f"not an ar archive: {path}")
        header = f.read(60)
        if header[:16].rstrip() != b"/":
            return []
        size = int(header[48:58])
        table = f.read(size)
    count = struct.unpack(">I", table[:4])[0]
    names = table[4 + 4 * count:].split(b"\0")
    return [n.decode("ascii", "replace") for n in names[:count]]


def stdcall_bytes(dll, name):
    """Argument bytes the named import pops, 0 for cdecl (or no import library)."""
    lib = dll.lower()
    if lib.endswith(".dll"):
        lib = lib[:-4]
    if lib not in _import_lib_cache:
        table = {}
        path = os.path.join(MINGW_LIB_DIR, f"lib{lib}.a")
        if os.path.exists(path):
            for sym in _archive_symbols(path):
                m = re.fullmatch(r"_([A-Za-z_]\w*)@(\d+)", sym)
                if m:
                    table[m.group(1)] = int(m.group(2))
        _import_lib_cache[lib] = table
    return _import_lib_cache[lib].get(name, 0)


# ---------------------------------------------------------------------------
# Heap: the module's malloc. Blocks get a configurable alignment (msvcrt on
# 32-bit only promises 8), a canary on each side and a fill pattern, so
# overruns, double frees and reliance on zeroed memory show.

CANARY = 0xFD
FRESH_FILL = 0xCD
FREED_FILL = 0xDD
CANARY_SIZE = 16


class Heap:
    def __init__(self, emu, base, size, alignment):
        if alignment not in (8, 16):
            raise ValueError("heap alignment is 8 (msvcrt on 32-bit) or 16")
        self.emu = emu
        self.base = base
        self.end = base + size
        self.alignment = alignment
        self.cursor = base
        self.live = {}          # address -> size
        self.allocations = 0

    def alloc(self, size, zero=False):
        size = max(size, 0)
        start = self.cursor + CANARY_SIZE
        # With alignment 8 every block is 8 mod 16: aligned as msvcrt promises,
        # never more, so code that needs 16 fails every time, not by chance.
        addr = align_up(start, 16) + (8 if self.alignment == 8 else 0)
        end = addr + size
        if end + CANARY_SIZE > self.end:
            return 0
        self.emu.uc.mem_write(addr - CANARY_SIZE, bytes([CANARY]) * CANARY_SIZE)
        self.emu.uc.mem_write(addr, bytes([0 if zero else FRESH_FILL]) * size)
        self.emu.uc.mem_write(end, bytes([CANARY]) * CANARY_SIZE)
        self.cursor = end + CANARY_SIZE
        self.live[addr] = size
        self.allocations += 1
        return addr

    def _check_block(self, addr, size):
        uc = self.emu.uc
        before = uc.mem_read(addr - CANARY_SIZE, CANARY_SIZE)
        after = uc.mem_read(addr + size, CANARY_SIZE)
        if before != bytes([CANARY]) * CANARY_SIZE:
            raise HeapError(f"write before heap block 0x{addr:08x} ({size} bytes)")
        if after != bytes([CANARY]) * CANARY_SIZE:
            raise HeapError(f"write past the end of heap block 0x{addr:08x} ({size} bytes)")

    def free(self, addr):
        if addr == 0:
            return
        if addr not in self.live:
            raise HeapError(f"free of 0x{addr:08x}, which is no live heap block")
        size = self.live.pop(addr)
        self._check_block(addr, size)
        self.emu.uc.mem_write(addr, bytes([FREED_FILL]) * size)

    def realloc(self, addr, size):
        if addr == 0:
            return self.alloc(size)
        if addr not in self.live:
            raise HeapError(f"realloc of 0x{addr:08x}, which is no live heap block")
        fresh = self.alloc(size)
        if fresh:
            keep = min(size, self.live[addr])
            self.emu.uc.mem_write(fresh, bytes(self.emu.uc.mem_read(addr, keep)))
            self.free(addr)
        return fresh

    def check(self):
        for addr, size in self.live.items():
            self._check_block(addr, size)


# ---------------------------------------------------------------------------
# Host memory: buffers the rig hands to the module (frames, preset blobs,
# out-parameters), with guard bytes around each so writes outside show.

GUARD_FILL = 0x5A
GUARD_SIZE = 32


class HostMemory:
    """Bump allocator over the host area; the area is reused once every buffer
    is released. Each buffer has guard bytes on both sides, checked after every
    call into the module and on release."""

    def __init__(self, emu):
        self.emu = emu
        self.cursor = HOST_BASE
        self.buffers = {}       # address -> (guard ranges)
        self.guarded_pages = GUARDED_BASE
        self.page_buffers = {}  # address -> (mapping base, size)

    def alloc(self, data_or_size, offset=0, guard=True):
        """A buffer at `offset` mod 16 holding bytes, or zeros when given a size."""
        data = bytes(data_or_size)
        addr = align_up(self.cursor + GUARD_SIZE, 16) + offset
        if addr + len(data) + GUARD_SIZE > HOST_BASE + HOST_SIZE:
            raise MemoryError("host area exhausted")
        self.emu.uc.mem_write(addr, data)
        guards = ()
        if guard:
            guards = ((addr - GUARD_SIZE, GUARD_SIZE), (addr + len(data), GUARD_SIZE))
            for start, length in guards:
                self.emu.uc.mem_write(start, bytes([GUARD_FILL]) * length)
        self.buffers[addr] = guards
        self.cursor = addr + len(data) + GUARD_SIZE
        return addr

    def release(self, addr):
        self._check(self.buffers.pop(addr))
        if not self.buffers:
            self.cursor = HOST_BASE

    def alloc_at_page_end(self, data):
        """A buffer whose last byte is followed by unmapped memory: reading past it faults."""
        data = bytes(data)
        pages = align_up(max(len(data), 1), PAGE)
        base = self.guarded_pages
        self.emu.uc.mem_map(base, pages, UC_PROT_READ | UC_PROT_WRITE)
        self.guarded_pages += pages + PAGE     # the page after stays unmapped
        addr = base + pages - len(data)
        self.emu.uc.mem_write(addr, data)
        self.page_buffers[addr] = (base, pages)
        return addr

    def release_page_end(self, addr):
        base, pages = self.page_buffers.pop(addr)
        self.emu.uc.mem_unmap(base, pages)

    def _check(self, guards):
        for start, length in guards:
            if self.emu.uc.mem_read(start, length) != bytes([GUARD_FILL]) * length:
                raise EmulationError(f"module wrote outside a host buffer, near 0x{start:08x}")

    def check_guards(self):
        for guards in self.buffers.values():
            self._check(guards)


# ---------------------------------------------------------------------------
# SSE alignment: Unicorn executes movaps/movdqa and folded m128 operands at
# any address, real processors fault unless the address is 16-byte aligned.
# The module's code is decoded once; every such instruction gets a hook that
# checks its effective address before it runs.

_UNALIGNED_OK = {"movups", "movupd", "movdqu", "lddqu", "vmovups", "vmovupd", "vmovdqu", "vlddqu"}
_VEX_ALIGNED = {"vmovaps", "vmovapd", "vmovdqa", "vmovntps", "vmovntpd", "vmovntdq", "vmovntdqa"}
_ALIGNED_STATE = {"fxsave", "fxrstor"}


def _needs_alignment(insn):
    mnemonic = insn.mnemonic
    if mnemonic in _ALIGNED_STATE:
        return True
    if mnemonic in _UNALIGNED_OK:
        return False
    has_m128 = any(op.type == cs_x86.X86_OP_MEM and op.size == 16 for op in insn.operands)
    if not has_m128:
        return False
    if mnemonic.startswith("v"):
        return mnemonic in _VEX_ALIGNED
    return True     # legacy SSE: every m128 operand must be aligned


@dataclass
class AlignedSite:
    address: int
    text: str
    base: int       # unicorn register id or 0
    index: int
    scale: int
    disp: int


_sweep_cache = {}


def sweep_code(code, address):
    """Linear decode of a code section: instruction starts and aligned-SSE sites."""
    key = (hash(bytes(code)), address)
    if key in _sweep_cache:
        return _sweep_cache[key]
    md = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_32)
    md.detail = True
    starts = set()
    sites = []
    offset = 0
    while offset < len(code):
        decoded = False
        for insn in md.disasm(bytes(code[offset:]), address + offset):
            decoded = True
            starts.add(insn.address)
            offset = insn.address + insn.size - address
            if _needs_alignment(insn):
                mem = next(op.mem for op in insn.operands if op.type == cs_x86.X86_OP_MEM)
                sites.append(AlignedSite(
                    insn.address, f"{insn.mnemonic} {insn.op_str}",
                    _uc_reg(md, mem.base), _uc_reg(md, mem.index), mem.scale, mem.disp))
        if not decoded or offset < len(code):
            offset += 1     # data among the code (constructor lists): step over a byte
    _sweep_cache[key] = (starts, sites)
    return starts, sites


def _uc_reg(md, reg):
    if reg == 0:
        return 0
    return getattr(ux, "UC_X86_REG_" + md.reg_name(reg).upper())


class AlignmentChecker:
    def __init__(self, emu, module):
        self.emu = emu
        self.starts, self.sites = sweep_code(module.text_bytes, module.text_start)
        self.checked = Counter()
        for site in self.sites:
            emu.uc.hook_add(UC_HOOK_CODE, self._check, site, site.address, site.address)

    def _check(self, uc, address, size, site):
        ea = site.disp
        if site.base:
            ea += uc.reg_read(site.base)
        if site.index:
            ea += uc.reg_read(site.index) * site.scale
        ea &= 0xFFFFFFFF
        self.checked[address] += 1
        if ea % 16:
            raise MisalignedAccess(
                f"{site.text} at {self.emu.describe_address(address)} accesses 0x{ea:08x}, "
                f"which is not 16-byte aligned "
                f"(ESP 0x{uc.reg_read(ux.UC_X86_REG_ESP):08x})")

    def verify_sync(self, executed_blocks):
        """Blocks that ran must start where the sweep decoded an instruction, or
        the sweep would have missed instructions in them."""
        return sorted(b for b in executed_blocks if b not in self.starts)


# ---------------------------------------------------------------------------
# Loaded module.

@dataclass
class PeModule:
    path: str
    base: int
    size: int
    entry: int
    exports: dict
    imports: list           # (dll, name)
    text_start: int
    text_bytes: bytes
    tls_callbacks: list = field(default_factory=list)

    def contains(self, address):
        return self.base <= address < self.base + self.size


def _section_prot(characteristics):
    prot = UC_PROT_NONE
    if characteristics & 0x40000000:
        prot |= UC_PROT_READ
    if characteristics & 0x80000000:
        prot |= UC_PROT_WRITE
    if characteristics & 0x20000000:
        prot |= UC_PROT_EXEC | UC_PROT_READ
    return prot


# ---------------------------------------------------------------------------
# The emulated process: one thread, one stack, a heap, stubs and loaded DLLs.

def _gdt_entry(base, limit, access, flags):
    e = limit & 0xFFFF
    e |= (base & 0xFFFFFF) << 16
    e |= (access & 0xFF) << 40
    e |= ((limit >> 16) & 0xF) << 48
    e |= (flags & 0xF) << 52
    e |= ((base >> 24) & 0xFF) << 56
    return struct.pack("<Q", e)


CPUID_SSE2 = 1 << 26
# FPU, TSC, CX8, CMOV, MMX, FXSR, SSE: a plain Pentium III; SSE2 added on request.
_CPUID1_EDX_BASE = (1 << 0) | (1 << 4) | (1 << 8) | (1 << 15) | (1 << 23) | (1 << 24) | (1 << 25)


class Emulator:
    """An emulated 32-bit Windows process with one thread.

    stack_offset: ESP modulo 16 at each call the rig makes (before the return
        address is pushed); 0 is what GCC's ABI wants, MSVC hosts give any
        multiple of 4.
    heap_alignment: 8 (msvcrt's promise on 32-bit; every block is then 8 mod 16)
        or 16.
    sse2: what CPUID leaf 1 reports.
    check_alignment: decode the module and fault on misaligned aligned-SSE
        accesses.
    environment: the process's environment variables, for getenv.
    """

    def __init__(self, stack_offset=4, heap_alignment=8, sse2=True, check_alignment=True,
                 timeout_seconds=120, seed=1, environment=None):
        if stack_offset % 4 or not 0 <= stack_offset < 16:
            raise ValueError("stack offset is 0, 4, 8 or 12")
        from win32_stubs import Win32Stubs   # the stand-ins need this module's types
        self.uc = Uc(UC_ARCH_X86, UC_MODE_32)
        self.stack_offset = stack_offset
        self.sse2 = sse2
        self.environment = dict(environment or {})
        self.check_alignment = check_alignment
        self.timeout_us = int(timeout_seconds * 1e6)
        self.rng = random.Random(seed)
        self.modules = []
        self.checkers = []
        self.cpuid_leaves = Counter()
        self.import_calls = Counter()
        self.call_log = []          # (import, arguments), in order
        self.stderr = bytearray()
        self._depth = 0
        self._tls_modules = 0
        self._resume_after_stub = False
        self._stub_handlers = []    # index -> (qualified name, handler, arg count)
        self._stub_index = {}       # (dll, name) -> index

        self._map_process()
        self.heap = Heap(self, HEAP_BASE, HEAP_SIZE, heap_alignment)
        self.host = HostMemory(self)
        self.stubs = Win32Stubs(self)

        self.uc.hook_add(UC_HOOK_CODE, self._on_stub, None, STUB_BASE, STUB_BASE + STUB_AREA - 1)
        self.uc.hook_add(UC_HOOK_INSN, self._on_cpuid, None, 1, 0, ux.UC_X86_INS_CPUID)
        self.uc.hook_add(UC_HOOK_INTR, self._on_interrupt)
        self.uc.hook_add(UC_HOOK_MEM_INVALID, self._on_invalid_memory)
        self._bad_access = None

    # -- process set-up ----------------------------------------------------

    def _map_process(self):
        uc = self.uc
        # Flat code and data segments plus one for FS, the thread block: Unicorn
        # ignores a bare FS base in 32-bit mode. The table stays writable, or
        # later mappings break.
        uc.mem_map(GDT_BASE, PAGE, UC_PROT_READ | UC_PROT_WRITE)
        gdt = b"".join([
            bytes(8),
            _gdt_entry(0, 0xFFFFF, 0x9B, 0xC),      # 0x08 code, 4 GiB, 32-bit
            _gdt_entry(0, 0xFFFFF, 0x93, 0xC),      # 0x10 data, 4 GiB, 32-bit
            _gdt_entry(TEB_BASE, 0xFFF, 0x93, 0x4),  # 0x18 thread block
        ])
        uc.mem_write(GDT_BASE, gdt)
        uc.reg_write(ux.UC_X86_REG_GDTR, (0, GDT_BASE, len(gdt) - 1, 0))
        # SS first: with FS alone loaded, pushes fall back to a 16-bit SP.
        for reg, selector in ((ux.UC_X86_REG_CS, 0x08), (ux.UC_X86_REG_SS, 0x10),
                              (ux.UC_X86_REG_DS, 0x10), (ux.UC_X86_REG_ES, 0x10),
                              (ux.UC_X86_REG_GS, 0x10), (ux.UC_X86_REG_FS, 0x18)):
            uc.reg_write(reg, selector)

        uc.mem_map(TEB_BASE, 3 * PAGE, UC_PROT_READ | UC_PROT_WRITE)
        teb = {0x00: 0xFFFFFFFF, 0x04: STACK_BASE + STACK_SIZE, 0x08: STACK_BASE,
               0x18: TEB_BASE, 0x20: 0x1000, 0x24: 0x1004, 0x2C: TLS_ARRAY_BASE, 0x30: PEB_BASE}
        for offset, value in teb.items():
            self.write_u32(TEB_BASE + offset, value)

        uc.mem_map(STACK_BASE, STACK_SIZE, UC_PROT_READ | UC_PROT_WRITE)
        uc.mem_map(STUB_BASE, STUB_AREA + PAGE, UC_PROT_READ | UC_PROT_EXEC)
        uc.mem_map(LOADER_DATA_BASE, LOADER_DATA_SIZE, UC_PROT_READ | UC_PROT_WRITE)
        self._loader_cursor = LOADER_DATA_BASE
        uc.mem_map(HEAP_BASE, HEAP_SIZE, UC_PROT_READ | UC_PROT_WRITE)
        uc.mem_map(HOST_BASE, HOST_SIZE, UC_PROT_READ | UC_PROT_WRITE)
        # Return sentinels: never executed, emulation stops on reaching them.
        uc.mem_write(RETURN_BASE, b"\xf4" * PAGE)

    # -- memory helpers ----------------------------------------------------

    def read_u32(self, addr):
        return struct.unpack("<I", self.uc.mem_read(addr, 4))[0]

    def write_u32(self, addr, value):
        self.uc.mem_write(addr, struct.pack("<I", value & 0xFFFFFFFF))

    def read_bytes(self, addr, size):
        return bytes(self.uc.mem_read(addr, size))

    def write_bytes(self, addr, data):
        self.uc.mem_write(addr, bytes(data))

    def read_cstr(self, addr, limit=4096):
        out = bytearray()
        while len(out) < limit:
            chunk = self.uc.mem_read(addr + len(out), 64)
            nul = chunk.find(0)
            if nul >= 0:
                out += chunk[:nul]
                return bytes(out)
            out += chunk
        raise EmulationError(f"unterminated string at 0x{addr:08x}")

    def read_u32_array(self, addr, count):
        return list(struct.unpack(f"<{count}I", self.uc.mem_read(addr, 4 * count)))

    def write_u32_array(self, addr, values):
        self.uc.mem_write(addr, struct.pack(f"<{len(values)}I", *values))

    # -- loading -----------------------------------------------------------

    def load_dll(self, path, attach=True):
        pe = pefile.PE(path)
        if pe.FILE_HEADER.Machine != 0x14C:
            raise EmulationError(f"{path} is not a 32-bit x86 image")
        base = pe.OPTIONAL_HEADER.ImageBase
        size = align_up(pe.OPTIONAL_HEADER.SizeOfImage, PAGE)
        for m in self.modules:
            if base < m.base + m.size and m.base < base + size:
                raise EmulationError(f"{path} overlaps {m.path}: relocation is not supported")
        uc = self.uc
        uc.mem_map(base, size, UC_PROT_ALL)
        uc.mem_write(base, pe.header)
        text = None
        for s in pe.sections:
            data = s.get_data()[:s.Misc_VirtualSize] if s.SizeOfRawData else b""
            uc.mem_write(base + s.VirtualAddress, data)
            if s.Characteristics & 0x20000000 and text is None:
                text = (base + s.VirtualAddress, bytes(s.get_data()[:s.Misc_VirtualSize]))

        imports = []
        for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
            dll = entry.dll.decode()
            for imp in entry.imports:
                if imp.name is None:
                    raise EmulationError(f"{dll} ordinal {imp.ordinal}: imports by ordinal are not supported")
                name = imp.name.decode()
                self.write_u32(imp.address, self.stubs.resolve(dll, name))
                imports.append((dll, name))

        exports = {}
        if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
            for sym in pe.DIRECTORY_ENTRY_EXPORT.symbols:
                if sym.name:
                    exports[sym.name.decode()] = base + sym.address

        module = PeModule(path, base, size, base + pe.OPTIONAL_HEADER.AddressOfEntryPoint,
                          exports, imports, text[0], text[1])

        if hasattr(pe, "DIRECTORY_ENTRY_TLS"):
            self._set_up_tls(pe.DIRECTORY_ENTRY_TLS.struct, module)

        # Section protections last: from here on a write to code or constants faults.
        uc.mem_protect(base, PAGE, UC_PROT_READ)
        for s in pe.sections:
            start = base + s.VirtualAddress
            length = align_up(max(s.Misc_VirtualSize, 1), PAGE)
            uc.mem_protect(start, length, _section_prot(s.Characteristics))

        self.modules.append(module)
        if self.check_alignment:
            self.checkers.append(AlignmentChecker(self, module))
        if attach:
            self.attach(module)
        return module

    def _set_up_tls(self, tls, module):
        """The module's static TLS block for the one thread, and its callbacks."""
        index = self._tls_modules
        self._tls_modules += 1
        template_size = tls.EndAddressOfRawData - tls.StartAddressOfRawData
        block = self.loader_storage(template_size + tls.SizeOfZeroFill)
        self.write_bytes(block, self.read_bytes(tls.StartAddressOfRawData, template_size))
        self.write_u32(TLS_ARRAY_BASE + 4 * index, block)
        self.write_u32(tls.AddressOfIndex, index)
        callbacks = []
        at = tls.AddressOfCallBacks
        while at:
            cb = self.read_u32(at)
            if not cb:
                break
            callbacks.append(cb)
            at += 4
        module.tls_callbacks = callbacks

    def attach(self, module):
        for cb in module.tls_callbacks:
            self.call(cb, (module.base, DLL_PROCESS_ATTACH, 0), "stdcall")
        ok = self.call(module.entry, (module.base, DLL_PROCESS_ATTACH, 0), "stdcall")
        if not ok:
            raise EmulationError(f"{module.path}: the entry point refused to attach")
        return ok

    def detach(self, module):
        for cb in module.tls_callbacks:
            self.call(cb, (module.base, DLL_PROCESS_DETACH, 0), "stdcall")
        return self.call(module.entry, (module.base, DLL_PROCESS_DETACH, 0), "stdcall")

    # -- calls into the module -------------------------------------------

    def call(self, func, args=(), convention="cdecl", this=None, label=None):
        """Calls `func` and returns EAX.

        convention: "cdecl" (caller pops), "stdcall" (callee pops the
        arguments) or "thiscall" (`this` in ECX, callee pops the stack
        arguments). Raises StackImbalance unless ESP comes back exactly where
        the convention leaves it, RegisterClobbered if EBX, ESI, EDI or EBP
        changed.
        """
        uc = self.uc
        args = [a & 0xFFFFFFFF for a in args]
        nested = self._depth > 0
        if nested:
            saved = {r: uc.reg_read(r) for r in _ALL_GPRS}
            top = uc.reg_read(ux.UC_X86_REG_ESP) - 256
        else:
            top = STACK_BASE + STACK_SIZE - 4096
        # ESP at the call, after the arguments: `stack_offset` mod 16.
        call_esp = ((top - 4 * len(args)) & ~0xF) + self.stack_offset - 16
        sentinel = RETURN_BASE + 16 * self._depth
        entry_esp = call_esp - 4
        self.write_u32_array(entry_esp, [sentinel] + args)

        junk = [self.rng.getrandbits(32) for _ in range(7)]
        regs = dict(zip((ux.UC_X86_REG_EAX, ux.UC_X86_REG_ECX, ux.UC_X86_REG_EDX, ux.UC_X86_REG_EBX,
                         ux.UC_X86_REG_ESI, ux.UC_X86_REG_EDI, ux.UC_X86_REG_EBP), junk))
        if convention == "thiscall":
            if this is None:
                raise ValueError("thiscall needs `this`")
            regs[ux.UC_X86_REG_ECX] = this
        elif convention not in ("cdecl", "stdcall"):
            raise ValueError(f"unknown convention {convention}")
        for reg, value in regs.items():
            uc.reg_write(reg, value)
        uc.reg_write(ux.UC_X86_REG_ESP, entry_esp)
        uc.reg_write(ux.UC_X86_REG_EFLAGS, 0x202)  # IF set, DF clear

        self._depth += 1
        try:
            self._run(func, sentinel, nested)
        finally:
            self._depth -= 1

        esp = uc.reg_read(ux.UC_X86_REG_ESP)
        result = uc.reg_read(ux.UC_X86_REG_EAX)
        expected = call_esp + (4 * len(args) if convention != "cdecl" else 0)
        where = label or self.describe_address(func)
        if esp != expected:
            raise StackImbalance(
                f"{convention} call of {where} with {4 * len(args)} argument bytes left ESP "
                f"at {esp - call_esp:+d} from the call site, expected {expected - call_esp:+d}")
        for reg in _CALLEE_SAVED:
            if uc.reg_read(reg) != regs[reg]:
                raise RegisterClobbered(f"{where} did not preserve {_reg_name(reg)}")
        if not nested:
            self.heap.check()
            self.host.check_guards()
        else:
            for reg, value in saved.items():
                uc.reg_write(reg, value)
            self._resume_after_stub = True
        return result

    def _run(self, func, sentinel, nested):
        uc = self.uc
        try:
            # A nested run has no time-out of its own: the outer one's covers it.
            uc.emu_start(func, sentinel, 0 if nested else self.timeout_us)
        except UcError as e:
            raise self._fault(e) from None
        eip = uc.reg_read(ux.UC_X86_REG_EIP)
        if eip != sentinel:
            raise CpuFault(f"call of {self.describe_address(func)} did not return "
                           f"(stopped at {self.describe_address(eip)}; time-out?)")

    def _fault(self, error):
        eip = self.uc.reg_read(ux.UC_X86_REG_EIP)
        detail = f"{error} at {self.describe_address(eip)}: {self.disassemble(eip)}"
        if self._bad_access:
            kind, addr = self._bad_access
            detail += f" ({kind} of 0x{addr:08x})"
            self._bad_access = None
        return CpuFault(detail)

    def _on_invalid_memory(self, uc, access, address, size, value, _):
        self._bad_access = (_ACCESS_KINDS.get(access, f"access {access}"), address)
        return False

    def _on_interrupt(self, uc, number, _):
        eip = uc.reg_read(ux.UC_X86_REG_EIP)
        raise CpuFault(f"interrupt {number} near {self.describe_address(eip)}")

    def _on_cpuid(self, uc, _):
        leaf = uc.reg_read(ux.UC_X86_REG_EAX)
        self.cpuid_leaves[leaf] += 1
        eax = ebx = ecx = edx = 0
        if leaf == 0:
            eax = 1
            ebx, edx, ecx = struct.unpack("<3I", b"GenuineIntel")
        elif leaf == 1:
            eax = 0x00000686  # family 6
            edx = _CPUID1_EDX_BASE | (CPUID_SSE2 if self.sse2 else 0)
        for reg, value in ((ux.UC_X86_REG_EAX, eax), (ux.UC_X86_REG_EBX, ebx),
                           (ux.UC_X86_REG_ECX, ecx), (ux.UC_X86_REG_EDX, edx)):
            uc.reg_write(reg, value)
        return 1    # skip the emulator's own answer

    # -- import stubs ------------------------------------------------------

    def add_stub(self, dll, name, handler, arg_count, pop_bytes):
        """Places a stub `nop; ret N` and returns its address. `handler(*args)`
        runs when the nop is reached and returns EAX (or None)."""
        index = len(self._stub_handlers)
        addr = STUB_BASE + STUB_SLOT * index
        if addr + STUB_SLOT > STUB_BASE + STUB_AREA:
            raise EmulationError("too many imports")
        ret = b"\xc2" + struct.pack("<H", pop_bytes) if pop_bytes else b"\xc3"
        self.uc.mem_write(addr, b"\x90" + ret)
        self._stub_handlers.append((f"{dll}!{name}", handler, arg_count))
        return addr

    def _on_stub(self, uc, address, size, _):
        index, rest = divmod(address - STUB_BASE, STUB_SLOT)
        if rest:
            return      # the ret that follows
        name, handler, arg_count = self._stub_handlers[index]
        self.import_calls[name] += 1
        if handler is None:
            raise MissingImport(name)
        esp = uc.reg_read(ux.UC_X86_REG_ESP)
        args = self.read_u32_array(esp + 4, arg_count) if arg_count else []
        self.call_log.append((name, tuple(args)))
        self._resume_after_stub = False
        result = handler(*args)
        if isinstance(result, tuple):       # 64-bit results: EDX:EAX
            uc.reg_write(ux.UC_X86_REG_EDX, result[1] & 0xFFFFFFFF)
            result = result[0]
        if result is not None:
            uc.reg_write(ux.UC_X86_REG_EAX, result & 0xFFFFFFFF)
        if self._resume_after_stub:
            # A nested run moved EIP; continue at this stub's ret.
            uc.reg_write(ux.UC_X86_REG_EIP, address + 1)
            self._resume_after_stub = False

    def loader_storage(self, size):
        """Zeroed memory the loader owns: static TLS blocks, data imports (msvcrt's _iob)."""
        addr = align_up(self._loader_cursor, 16)
        self._loader_cursor = addr + size
        if self._loader_cursor > LOADER_DATA_BASE + LOADER_DATA_SIZE:
            raise EmulationError("loader data area exhausted")
        return addr

    # -- diagnostics -------------------------------------------------------

    def describe_address(self, addr):
        for m in self.modules:
            if m.contains(addr):
                return f"{os.path.basename(m.path)}+0x{addr - m.base:x}"
        if STUB_BASE <= addr < STUB_BASE + STUB_AREA:
            index = (addr - STUB_BASE) // STUB_SLOT
            if index < len(self._stub_handlers):
                return self._stub_handlers[index][0]
        return f"0x{addr:08x}"

    def disassemble(self, addr):
        try:
            code = self.read_bytes(addr, 16)
        except UcError:
            return "(unmapped)"
        md = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_32)
        for insn in md.disasm(code, addr):
            return f"{insn.mnemonic} {insn.op_str}"
        return "(undecodable)"

    def record_blocks(self, begin, end):
        """Start addresses of the blocks that run within [begin, end)."""
        seen = set()
        self.uc.hook_add(UC_HOOK_BLOCK, lambda uc, addr, size, _: seen.add(addr), None, begin, end - 1)
        return seen


_ACCESS_KINDS = {
    uc_const.UC_MEM_READ_UNMAPPED: "unmapped read", uc_const.UC_MEM_WRITE_UNMAPPED: "unmapped write",
    uc_const.UC_MEM_FETCH_UNMAPPED: "unmapped fetch", uc_const.UC_MEM_READ_PROT: "protected read",
    uc_const.UC_MEM_WRITE_PROT: "protected write", uc_const.UC_MEM_FETCH_PROT: "fetch from non-code",
}


def _reg_name(reg):
    for name in dir(ux):
        if name.startswith("UC_X86_REG_") and getattr(ux, name) == reg:
            return name[len("UC_X86_REG_"):]
    return str(reg)
