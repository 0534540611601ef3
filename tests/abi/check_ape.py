"""Static checks of the shipped 32-bit module, dist/huegrade.ape.

32-bit code cannot run on the build machines, and the 64-bit test build cannot
show a wrong calling convention (x86-64 has only one). So the 32-bit binary is
read instead: its machine, its one export, its imports, and, through the
linker map (the DLL itself is stripped), the table of virtual functions of
EffectInstance, whose slot functions must each pop exactly the bytes of
arguments that an MSVC host pushes for a thiscall.

Run:  /usr/bin/python3 -m unittest discover -s tests/abi -v
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import capstone
import pefile

ROOT = Path(__file__).resolve().parents[2]
DLL = Path(os.environ.get("HUEGRADE_APE", ROOT / "dist" / "huegrade.ape"))
MAP = Path(os.environ.get("HUEGRADE_MAP", ROOT / "build" / "i686" / "huegrade.map"))

EXPORT = "_AVS_APE_RetrFunc"
MAX_DLL_BYTES = 384 * 1024
VTABLE = "vtable for EffectInstance"
I386 = 0x14C

# Bytes each slot pops on return: the host's thiscall arguments.
SLOTS = [
    ("deleting_destructor", 4),
    ("render", 24),
    ("open_config", 8),
    ("get_description", 0),
    ("load_config", 8),
    ("save_config", 4),
    ("bake_map", 4),
    ("load_map_file", 4),
    ("save_map_file", 4),
]

# DLLs every Windows installation has. Anything else (a compiler runtime such
# as libstdc++, libgcc or libwinpthread) would be missing on the host's machine.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "comdlg32.dll", "shell32.dll", "msvcrt.dll",
    "advapi32.dll", "comctl32.dll", "ole32.dll", "oleaut32.dll", "shlwapi.dll", "uxtheme.dll",
    "version.dll", "winmm.dll", "ntdll.dll",
}


# Functions that never return: a call to one may be a function's last
# instruction.
NORETURN = {"abort", "exit", "_exit", "_assert", "__cxa_pure_virtual", "std::terminate()", "__cxa_throw",
            "__cxa_rethrow", "__stack_chk_fail"}


class LinkerMap:
    """Symbols and input sections of a GNU ld map file."""

    _symbol = re.compile(r"^\s+0x([0-9a-f]+)\s+(\S.*?)\s*$")
    _section = re.compile(r"^ (\.\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S")

    def __init__(self, path):
        self.symbols = {}   # name -> address (the first one listed)
        self.sections = []  # (name, address, size)
        pending = None
        for line in Path(path).read_text(errors="replace").splitlines():
            match = self._section.match(line)
            if match:
                name = match.group(1) or pending
                self.sections.append((name, int(match.group(2), 16), int(match.group(3), 16)))
                pending = None
                continue
            if re.match(r"^ \.\S+$", line):  # a long section name; its numbers follow on the next line
                pending = line.strip()
                continue
            match = self._symbol.match(line)
            if match and not match.group(2).startswith("0x"):
                self.symbols.setdefault(match.group(2), int(match.group(1), 16))

    def section_at(self, address):
        """The nonempty input section starting at `address`, as (name, size)."""
        for name, start, size in self.sections:
            if start == address and size:
                return name, size
        return None

    def name_of(self, address):
        """The closest symbols at or below `address`, for messages."""
        below = [at for at in self.symbols.values() if at <= address]
        if not below:
            return hex(address)
        at = max(below)
        names = " = ".join(name for name, where in self.symbols.items() if where == at)
        return names if at == address else f"{names}+{address - at:#x}"


class Module:
    """A 32-bit PE module and its linker map."""

    def __init__(self, dll_path, map_path):
        self.pe = pefile.PE(str(dll_path))
        self.map = LinkerMap(map_path)
        self.base = self.pe.OPTIONAL_HEADER.ImageBase
        self.text = next(s for s in self.pe.sections if s.Name.rstrip(b"\0") == b".text")
        self.text_start = self.base + self.text.VirtualAddress
        self.code = self.text.get_data()
        self.text_end = self.text_start + len(self.code)
        self.cs = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_32)
        self.cs.detail = True

    def in_text(self, va):
        return self.text_start <= va < self.text_end

    def word(self, va):
        return self.pe.get_dword_at_rva(va - self.base)

    def exports(self):
        directory = getattr(self.pe, "DIRECTORY_ENTRY_EXPORT", None)
        if directory is None:
            return []
        return [(e.name.decode() if e.name else None, self.base + e.address) for e in directory.symbols]

    def imported_dlls(self):
        return [entry.dll.decode() for entry in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", [])]

    def decode(self, va):
        offset = va - self.text_start
        code = self.code[offset:offset + 16]
        return next(self.cs.disasm(code, va), None) or opmask_instruction(code, va) or evex_instruction(code, va)

    def imports_at(self):
        return {imp.address: imp.name.decode() for entry in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", [])
                for imp in entry.imports if imp.name}

    def switch_targets(self, insn, start):
        """The cases of a switch's `jmp [reg*4 + table]`: the table's words
        that lead into the function holding `start` (up to the next symbol)."""
        op = insn.operands[0] if len(insn.operands) == 1 else None
        if op is None or op.type != capstone.x86.X86_OP_MEM or op.mem.scale != 4 or op.mem.base:
            return None
        end = min((at for at in self.map.symbols.values() if at > start), default=self.text_end)
        targets, at = [], op.mem.disp & 0xFFFFFFFF
        while start <= (word := self.word(at)) < end:
            targets.append(word)
            at += 4
        return targets or None

    def walk(self, start, follow_calls=False, limit=200000, tail_imports=()):
        """Every instruction reachable from `start` by falling through and by
        direct jumps (tail jumps into other functions included), and with
        `follow_calls` also by direct calls. Indirect jumps and calls are not
        followed; they are returned so that a caller can tell. With
        `tail_imports`, switch tables are followed and a tail jump to one of
        those imports ends a path (the import pops what the caller pushed)."""
        iat = self.imports_at() if tail_imports else {}
        seen = {}
        indirect = []
        todo = [start]
        while todo:
            va = todo.pop()
            while va not in seen:
                if not self.in_text(va):
                    raise AssertionError(f"control reaches {va:#x}, outside .text")
                insn = self.decode(va)
                if insn is None:
                    raise AssertionError(f"undecodable bytes at {va:#x} ({self.map.name_of(va)})")
                seen[va] = insn
                if len(seen) > limit:
                    raise AssertionError(f"more than {limit} instructions reachable from {start:#x}")
                groups = set(insn.groups)
                if capstone.x86.X86_GRP_RET in groups or insn.mnemonic in ("int3", "ud2", "hlt"):
                    break
                target = self._direct_target(insn)
                if capstone.x86.X86_GRP_JUMP in groups:
                    cases = self.switch_targets(insn, start) if tail_imports and target is None else None
                    if cases:
                        todo += cases
                    elif (target is None and tail_imports and insn.operands[0].type == capstone.x86.X86_OP_MEM
                          and iat.get(insn.operands[0].mem.disp & 0xFFFFFFFF) in tail_imports):
                        pass
                    elif target is None:
                        indirect.append(insn)
                    else:
                        todo.append(target)
                    if insn.mnemonic == "jmp":
                        break
                elif capstone.x86.X86_GRP_CALL in groups:
                    if target is None:
                        indirect.append(insn)
                    elif follow_calls:
                        todo.append(target)
                    if target is not None and self.map.name_of(target) in NORETURN:
                        break  # the code after it may belong to the next function
                va += insn.size
        return seen, indirect

    @staticmethod
    def _direct_target(insn):
        ops = insn.operands
        if len(ops) == 1 and ops[0].type == capstone.x86.X86_OP_IMM:
            return ops[0].imm & 0xFFFFFFFF
        return None


class HandDecoded:
    """An instruction Capstone 4 cannot decode, as far as the checks need it:
    its length, and for a vector instruction its registers' width and any
    memory operand's base register and size."""

    groups = ()

    def __init__(self, address, size, mnemonic, op_str="", operands=()):
        self.address, self.size, self.mnemonic, self.op_str, self.operands = address, size, mnemonic, op_str, operands


class _Memory:
    type = capstone.x86.X86_OP_MEM

    def __init__(self, base, size):
        self.mem = type("Mem", (), {"base": base, "index": 0, "scale": 1, "disp": 0})()
        self.size = size


def _modrm_length(code, at):
    """Bytes of ModRM, SIB and displacement at `at` (32-bit addressing), the
    displacement's size, and the base register of a memory operand (None
    for a register operand)."""
    modrm = code[at]
    mod, rm = modrm >> 6, modrm & 7
    if mod == 3:
        return 1, 0, None
    length, base = 1, rm
    if rm == 4:
        base = code[at + 1] & 7
        length += 1
        if mod == 0 and base == 5:
            return length + 4, 4, None
    elif mod == 0 and rm == 5:
        return length + 4, 4, None
    disp = {0: 0, 1: 1, 2: 4}[mod]
    registers = [capstone.x86.X86_REG_EAX, capstone.x86.X86_REG_ECX, capstone.x86.X86_REG_EDX,
                 capstone.x86.X86_REG_EBX, capstone.x86.X86_REG_ESP, capstone.x86.X86_REG_EBP,
                 capstone.x86.X86_REG_ESI, capstone.x86.X86_REG_EDI]
    return length + disp, disp, registers[base]


# The VEX-encoded opmask instructions (kmov, kand, knot, kor, kunpck, kadd,
# kortest, ktest; kshift in the 0F3A map), which Capstone 4 does not decode.
OPMASK_0F = {0x41, 0x42, 0x44, 0x45, 0x46, 0x47, 0x4A, 0x4B, 0x90, 0x91, 0x92, 0x93, 0x98, 0x99}
OPMASK_0F3A = {0x30, 0x31, 0x32, 0x33}


def opmask_instruction(code, va):
    """The opmask instruction at the start of `code`, with its length worked
    out by hand (VEX prefix, opcode, ModRM, SIB, displacement, immediate);
    None for anything else."""
    if len(code) < 4 or code[0] not in (0xC4, 0xC5) or code[1] & 0xC0 != 0xC0:
        return None
    mmmmm, at = (1, 2) if code[0] == 0xC5 else (code[1] & 0x1F, 3)
    opcode = code[at]
    if not (mmmmm == 1 and opcode in OPMASK_0F or mmmmm == 3 and opcode in OPMASK_0F3A):
        return None
    at += 1 + _modrm_length(code, at + 1)[0]
    if mmmmm == 3:
        at += 1
    return HandDecoded(va, at, "(opmask)")


# Capstone 4 leaves many EVEX-encoded (AVX-512) instructions undecoded, the
# byte and word ones of AVX-512BW and VBMI's permutes among them. Their
# layout is regular: 62, three payload bytes (the opcode map in the first,
# the vector length and broadcast bit in the third), the opcode, ModRM with
# SIB and displacement, and an immediate byte in the 0F3A map and for these
# 0F opcodes (shifts by an immediate, compares, shuffles).
EVEX_0F_IMMEDIATE = {0x70, 0x71, 0x72, 0x73, 0xC2, 0xC4, 0xC5, 0xC6}


def evex_instruction(code, va):
    """The EVEX-encoded instruction at the start of `code`, or None."""
    if len(code) < 7 or code[0] != 0x62 or code[1] & 0xC0 != 0xC0:
        return None
    opcode_map, wide, vector, broadcast = code[1] & 0x03, code[2] >> 7, code[3] >> 5 & 3, code[3] >> 4 & 1
    width = {0: 16, 1: 32, 2: 64}.get(vector)
    if opcode_map == 0 or width is None:
        return None
    length, _, base = _modrm_length(code, 5)
    length += 5
    if opcode_map == 3 or opcode_map == 1 and code[4] in EVEX_0F_IMMEDIATE:
        length += 1
    register = {16: "xmm", 32: "ymm", 64: "zmm"}[width]
    size = (8 if wide else 4) if broadcast else width
    operands = () if base is None else (_Memory(base, size),)
    return HandDecoded(va, length, "(evex)", f"{register} (decoded by hand)", operands)


def popped_bytes(insn):
    ops = insn.operands
    return ops[0].imm if ops and ops[0].type == capstone.x86.X86_OP_IMM else 0


def ret_problems(module, name, start, expected, tail_imports=()):
    """Every return reachable from a function must pop `expected` bytes."""
    insns, indirect = module.walk(start, tail_imports=tail_imports)
    rets = [i for i in insns.values() if capstone.x86.X86_GRP_RET in i.groups]
    where = f"{name} at {start:#x} ({module.map.name_of(start)})"
    problems = [f"{where}: unresolved jump {i.mnemonic} {i.op_str} at {i.address:#x}"
                for i in indirect if capstone.x86.X86_GRP_JUMP in i.groups]
    if not rets:
        problems.append(f"{where}: no return found")
    for insn in sorted(rets, key=lambda i: i.address):
        if popped_bytes(insn) != expected:
            text = f"{insn.mnemonic} {insn.op_str}".strip()
            problems.append(f"{where}: '{text}' at {insn.address:#x} pops {popped_bytes(insn)}, expected {expected}")
    return problems


def export_problems(module):
    names = [name for name, _ in module.exports()]
    return [] if names == [EXPORT] else [f"exports {names}, expected exactly [{EXPORT!r}]"]


def import_problems(module):
    return [f"imports {dll}, not a Windows system DLL" for dll in module.imported_dlls()
            if dll.lower() not in SYSTEM_DLLS]


def vtable_slots(module):
    """The slot words of EffectInstance's vtable, found through the map. On
    i686 the table's object starts with offset-to-top and typeinfo."""
    vtable = module.map.symbols.get(VTABLE)
    if vtable is None:
        raise AssertionError(f"{VTABLE!r} not in the linker map")
    section = module.map.section_at(vtable)
    if section is None:
        raise AssertionError(f"no input section holds {VTABLE!r} at {vtable:#x}")
    size = section[1]
    if size < 8 or size % 4:
        raise AssertionError(f"{VTABLE!r} is {size} bytes")
    return [module.word(vtable + at) for at in range(8, size, 4)]


def map_matches_dll(module):
    """A map from another link would give wrong addresses: the export's
    address in the map must be the one in the DLL."""
    mapped = module.map.symbols.get(EXPORT)
    exported = dict(module.exports()).get(EXPORT)
    return mapped is not None and mapped == exported


def slot_problems(module):
    slots = vtable_slots(module)
    problems = []
    if len(slots) != len(SLOTS):
        problems.append(f"{len(slots)} slots, expected {len(SLOTS)}")
    for index, (address, (name, pops)) in enumerate(zip(slots, SLOTS)):
        if not module.in_text(address):
            problems.append(f"slot {index} ({name}) holds {address:#x}, outside .text")
            continue
        problems += ret_problems(module, f"slot {index} ({name})", address, pops)
    return problems


# What Windows calls: window and dialog procedures, stdcall, popping their
# four arguments. The runtime tests call them through a checking thunk; this
# finds them all by their parameters in the map, so a cdecl one (whose symbol
# lacks the @16) is still checked.
PROCEDURE = re.compile(r"^(\w+)\(HWND__\*, unsigned int, unsigned int, long\)(@\d+)?$")
KNOWN_PROCEDURES = {"settings_dialog_proc", "link_label_proc", "palette_wnd_proc", "position_prompt_proc"}


def procedure_problems(module, known=KNOWN_PROCEDURES):
    found = {m.group(1): address for name, address in module.map.symbols.items() if (m := PROCEDURE.match(name))}
    problems = [f"{name} is not in the map" for name in sorted(set(known) - set(found))]
    for name, address in sorted(found.items()):
        problems += ret_problems(module, name, address, 16, ("DefWindowProcA", "DefDlgProcA"))
    return problems


def factory_address(module):
    """The factory the export hands out: the one code address the export
    stores through a pointer."""
    export = dict(module.exports())[EXPORT]
    insns, _ = module.walk(export)
    stored = {op.imm & 0xFFFFFFFF
              for insn in insns.values() if insn.mnemonic == "mov"
              for op in insn.operands[1:] if op.type == capstone.x86.X86_OP_IMM
              if insn.operands[0].type == capstone.x86.X86_OP_MEM and module.in_text(op.imm & 0xFFFFFFFF)}
    if len(stored) != 1:
        raise AssertionError(f"cannot tell the factory among {sorted(map(hex, stored))}")
    return stored.pop()


def cdecl_problems(module):
    """The export and the factory are cdecl: the caller pops, so a plain ret."""
    export = dict(module.exports())[EXPORT]
    return (ret_problems(module, EXPORT, export, 0) +
            ret_problems(module, "factory", factory_address(module), 0))


VECTOR_REGISTERS = re.compile(r"\b[xyz]mm\d")


def sse_problems(module):
    """SSE and AVX code may only run after the processor has been asked. The
    vector loops are reached through a function pointer chosen after that
    check, so nothing reached from the export, the factory or the slots by
    direct jumps and calls may touch an xmm, ymm or zmm register."""
    roots = [dict(module.exports())[EXPORT], factory_address(module)] + vtable_slots(module)
    found = {}
    for root in roots:
        insns, _ = module.walk(root, follow_calls=True)
        for insn in insns.values():
            if VECTOR_REGISTERS.search(insn.op_str):
                found[insn.address] = f"{insn.mnemonic} {insn.op_str} at {insn.address:#x} " \
                                      f"({module.map.name_of(insn.address)})"
    return [found[a] for a in sorted(found)]


# The functions that hand out a path's loops, and how many loops each table
# holds: one per (key mode, output mode) pair.
LOOP_FINDERS = ["sse2_pixel_loop(int, int)", "avx2_pixel_loop(int, int)", "avx2_nogather_pixel_loop(int, int)",
                "avx512_pixel_loop(int, int)"]
LOOP_COUNT = 6 * 10


def loop_table(module, finder):
    """The loop addresses a finder reads from its table: the one memory
    operand of the finder indexed by 4 whose displacement lies outside .text."""
    start = module.map.symbols.get(finder)
    if start is None:
        raise AssertionError(f"{finder!r} not in the linker map")
    insns, _ = module.walk(start)
    tables = {op.mem.disp & 0xFFFFFFFF for insn in insns.values() if insn.mnemonic == "mov"
              for op in insn.operands
              if op.type == capstone.x86.X86_OP_MEM and op.mem.scale == 4 and op.mem.index and op.mem.disp
              and not module.in_text(op.mem.disp & 0xFFFFFFFF)}
    if len(tables) != 1:
        raise AssertionError(f"cannot tell the loop table of {finder} among {sorted(map(hex, tables))}")
    table = tables.pop()
    return [module.word(table + 4 * i) for i in range(LOOP_COUNT)]


STACK_REGISTERS = {capstone.x86.X86_REG_ESP, capstone.x86.X86_REG_EBP}


def stack_alignment(insns):
    """The alignment a function gives its stack: the largest power of two that
    an 'and esp, -N' in it guarantees; 4 (the host's promise) without one."""
    alignment = 4
    for insn in insns.values():
        ops = insn.operands
        if (insn.mnemonic == "and" and len(ops) == 2 and ops[0].type == capstone.x86.X86_OP_REG
                and ops[0].reg == capstone.x86.X86_REG_ESP and ops[1].type == capstone.x86.X86_OP_IMM):
            guaranteed = -ops[1].imm & 0xFFFFFFFF   # and esp, -32 aligns to 32
            if guaranteed and guaranteed & (guaranteed - 1) == 0:
                alignment = max(alignment, guaranteed)
    return alignment


def vector_stack_accesses(insns):
    """(instruction, bytes) for each access to the stack frame by a vector
    instruction: the spills and reloads of xmm, ymm and zmm values. The size
    is the memory operand's, so a 4-byte movd to the stack counts as 4."""
    found = []
    for insn in insns.values():
        if not VECTOR_REGISTERS.search(insn.op_str):
            continue
        sizes = [op.size for op in insn.operands
                 if op.type == capstone.x86.X86_OP_MEM and op.mem.base in STACK_REGISTERS]
        if sizes:
            found.append((insn, max(sizes)))
    return found


def loop_functions(module, start, limit=64):
    """A loop and the functions it runs: those it calls directly, and those
    whose addresses it hands on (the AVX-512 loops pass their key's lookup
    and their output's combination to a shared driver), and so on."""
    found, todo = set(), [start]
    while todo and len(found) < limit:
        address = todo.pop()
        if address in found:
            continue
        found.add(address)
        for insn in module.walk(address)[0].values():
            for op in insn.operands:
                if op.type == capstone.x86.X86_OP_IMM and module.in_text(op.imm & 0xFFFFFFFF):
                    if insn.mnemonic in ("call", "push", "mov"):
                        todo.append(op.imm & 0xFFFFFFFF)
    return found


def spill_problems(module):
    """The host calls with a stack only 4-byte aligned. A loop that keeps a
    32- or 64-byte vector on its stack must realign the stack to that size
    first; 16-byte values must have a 16-byte realignment (the 32-bit
    Windows tests also run them at every stack offset). Each function a loop
    runs is judged by its own realignment."""
    problems = []
    for finder in LOOP_FINDERS:
        if finder not in module.map.symbols:
            continue
        functions = set()
        for address in set(loop_table(module, finder)):
            functions |= loop_functions(module, address)
        for address in sorted(functions):
            problems += function_spill_problems(module.walk(address)[0],
                                                f"{module.map.name_of(address)}, run by a loop of {finder}")
    return problems


def function_spill_problems(insns, where):
    alignment = stack_alignment(insns)
    return [f"{insn.mnemonic} {insn.op_str} at {insn.address:#x} in {where}: "
            f"{size}-byte value on a stack aligned to {alignment}"
            for insn, size in vector_stack_accesses(insns) if size > alignment]


class ShippedModule(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path in (DLL, MAP):
            if not path.is_file():
                raise unittest.SkipTest(f"{path} is missing: build with 'make win32' first")
        cls.module = Module(DLL, MAP)

    def test_machine_is_i386(self):
        self.assertEqual(self.module.pe.FILE_HEADER.Machine, I386)

    def test_stays_under_384_kib(self):
        # A host loads it whole; the map chooser and the CSS reader brought it
        # past 320 KiB. A stray throw or static guard alone would
        # bring the runtime's unwinder and demangler in (100 KiB).
        self.assertLess(DLL.stat().st_size, MAX_DLL_BYTES)

    def test_exports_only_the_entry_point(self):
        self.assertEqual(export_problems(self.module), [])

    def test_imports_only_system_dlls(self):
        self.assertTrue(self.module.imported_dlls())
        self.assertEqual(import_problems(self.module), [])

    def test_linker_map_belongs_to_this_dll(self):
        self.assertTrue(map_matches_dll(self.module), f"{MAP} is not the map of {DLL}: rebuild")

    def test_vtable_has_nine_slots(self):
        self.assertEqual(len(vtable_slots(self.module)), len(SLOTS))

    def test_slots_pop_their_arguments(self):
        self.assertEqual(slot_problems(self.module), [])

    def test_window_procedures_pop_their_arguments(self):
        self.assertEqual(procedure_problems(self.module), [])

    def test_export_and_factory_leave_arguments_to_the_caller(self):
        self.assertEqual(cdecl_problems(self.module), [])

    def test_no_sse_before_the_processor_check(self):
        self.assertEqual(sse_problems(self.module), [])

    def test_loop_tables_hold_code(self):
        for finder in LOOP_FINDERS:
            loops = loop_table(self.module, finder)
            self.assertEqual(len(set(loops)), LOOP_COUNT, finder)
            self.assertTrue(all(self.module.in_text(a) for a in loops), finder)

    def test_vector_spills_sit_on_a_realigned_stack(self):
        self.assertEqual(spill_problems(self.module), [])
        # The AVX2 loops do spill 32-byte values in 32-bit code: the check
        # has something to look at.
        spilled = [size for address in loop_table(self.module, "avx2_pixel_loop(int, int)")
                   for _, size in vector_stack_accesses(self.module.walk(address)[0])]
        self.assertIn(32, spilled)
        # The AVX-512 loops reach their zmm code through a shared driver, and
        # it keeps 64-byte values on its stack: the check sees both.
        functions = set()
        for address in set(loop_table(self.module, "avx512_pixel_loop(int, int)")):
            functions |= loop_functions(self.module, address)
        instructions = [insn for address in functions for insn in self.module.walk(address)[0].values()]
        self.assertTrue(any("zmm" in insn.op_str for insn in instructions))
        self.assertIn(64, [size for address in functions
                           for _, size in vector_stack_accesses(self.module.walk(address)[0])])


class CheckerCatchesAnUnalignedSpill(unittest.TestCase):
    """Hand-assembled function bodies: a 32-byte spill needs 'and esp, -32'."""

    @staticmethod
    def decode(code):
        cs = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_32)
        cs.detail = True
        return {insn.address: insn for insn in cs.disasm(code, 0x1000)}

    PROLOGUE = bytes.fromhex("55 89e5")                # push ebp; mov ebp, esp
    REALIGN_16 = bytes.fromhex("83e4f0")               # and esp, -16
    REALIGN_32 = bytes.fromhex("83e4e0")               # and esp, -32
    SPILL_YMM = bytes.fromhex("c5fe7f442420")          # vmovdqu [esp+0x20], ymm0
    SPILL_XMM = bytes.fromhex("0f11442420")            # movups [esp+0x20], xmm0
    REALIGN_64 = bytes.fromhex("83e4c0")               # and esp, -64
    SPILL_ZMM = bytes.fromhex("62f17f487f4c2403")      # vmovdqu8 [esp+0xc0], zmm1
    SPILL_K = bytes.fromhex("c4e1f8914c2448")          # kmovq [esp+0x48], k1
    EPILOGUE = bytes.fromhex("c9 c3")                  # leave; ret

    def test_cases(self):
        cases = [
            ("ymm spill, stack realigned to 32", self.REALIGN_32 + self.SPILL_YMM, False),
            ("ymm spill, stack realigned to 16 only", self.REALIGN_16 + self.SPILL_YMM, True),
            ("ymm spill, no realignment", self.SPILL_YMM, True),
            ("xmm spill, stack realigned to 16", self.REALIGN_16 + self.SPILL_XMM, False),
            ("xmm spill, no realignment", self.SPILL_XMM, True),
            ("zmm spill, stack realigned to 64", self.REALIGN_64 + self.SPILL_ZMM, False),
            ("zmm spill, stack realigned to 32 only", self.REALIGN_32 + self.SPILL_ZMM, True),
            ("opmask spill between", self.REALIGN_64 + self.SPILL_K + self.SPILL_ZMM, False),
            ("4-byte movd to an unaligned stack", bytes.fromhex("660f7e442420"), False),  # movd [esp+0x20], xmm0
            ("no spill", b"", False),
        ]
        for what, body, flagged in cases:
            with self.subTest(what):
                insns = self.decode(self.PROLOGUE + body + self.EPILOGUE)
                self.assertEqual(bool(function_spill_problems(insns, what)), flagged)


# A throwaway module laid out like the product, whose render slot and window
# procedure are cdecl: the checker must point at exactly those.
CONTROL_SOURCE = r"""
#define TC __attribute__((thiscall))
#define RENDER_CONVENTION __attribute__((%(render)s))
#define PROC_CONVENTION __attribute__((%(proc)s))
struct HWND__ { int unused; };
long PROC_CONVENTION control_proc(HWND__* w, unsigned m, unsigned wp, long lp) { return m + wp + lp + (w != nullptr); }
void* volatile handed_to_windows = (void*)&control_proc;
struct EffectBase {
    virtual void* TC deleting_destructor(unsigned flags);
    virtual int RENDER_CONVENTION render(void*, int, unsigned*, void*, int, int);
    virtual void* TC open_config(void*, void*);
    virtual const char* TC get_description();
    virtual void TC load_config(const unsigned char*, int);
    virtual int TC save_config(unsigned char*);
};
struct EffectInstance final : EffectBase {
    void* TC deleting_destructor(unsigned flags) override { if (flags & 1) ::operator delete(this); return this; }
    int RENDER_CONVENTION render(void*, int beat, unsigned* frame, void*, int w, int h) override
    { for (int i = 0; i < w * h; ++i) frame[i] += beat; return 0; }
    void* TC open_config(void*, void*) override { return nullptr; }
    const char* TC get_description() override { return "x"; }
    void TC load_config(const unsigned char* d, int n) override { last = n ? d[0] : 0; }
    int TC save_config(unsigned char* d) override { d[0] = last; return 1; }
    virtual void TC bake_map(int i) { last = i; }
    virtual void TC load_map_file(int i) { last = i + 1; }
    virtual void TC save_map_file(int i) { last = i + 2; }
    unsigned char last = 0;
};
void* TC EffectBase::deleting_destructor(unsigned) { return this; }
int RENDER_CONVENTION EffectBase::render(void*, int, unsigned*, void*, int, int) { return 0; }
void* TC EffectBase::open_config(void*, void*) { return nullptr; }
const char* TC EffectBase::get_description() { return ""; }
void TC EffectBase::load_config(const unsigned char*, int) {}
int TC EffectBase::save_config(unsigned char*) { return 0; }
static EffectBase* __attribute__((cdecl)) create_instance(char* out)
{ if (out) { out[0] = 0; return nullptr; } return new EffectInstance; }
extern "C" __declspec(dllexport) int __attribute__((cdecl))
_AVS_APE_RetrFunc(void*, const char** id, EffectBase* (__attribute__((cdecl))** factory)(char*))
{ *id = "x"; *factory = &create_instance; return 1; }
"""


class CheckerCatchesAWrongConvention(unittest.TestCase):
    COMPILER = "i686-w64-mingw32-g++"

    def build(self, render_convention, folder):
        source = Path(folder) / f"control_{render_convention}.cpp"
        dll = source.with_suffix(".dll")
        link_map = source.with_suffix(".map")
        proc = "stdcall" if render_convention == "thiscall" else "cdecl"
        source.write_text(CONTROL_SOURCE % {"render": render_convention, "proc": proc})
        subprocess.run([self.COMPILER, "-O2", "-shared", "-fno-exceptions", "-fno-rtti", "-o", str(dll), str(source),
                        "-static", "-static-libgcc", "-static-libstdc++", "-s", f"-Wl,-Map={link_map}"],
                       check=True, capture_output=True, timeout=120)
        return Module(dll, link_map)

    def test_cdecl_render_and_window_procedure_are_reported(self):
        if shutil.which(self.COMPILER) is None:
            self.skipTest(f"{self.COMPILER} is not installed")
        with tempfile.TemporaryDirectory() as folder:
            good = self.build("thiscall", folder)
            self.assertTrue(map_matches_dll(good))
            self.assertEqual(slot_problems(good), [])
            self.assertEqual(cdecl_problems(good), [])
            self.assertEqual(procedure_problems(good, {"control_proc"}), [])

            bad = self.build("cdecl", folder)
            problems = slot_problems(bad)
            self.assertTrue(problems)
            for problem in problems:
                self.assertRegex(problem, r"^slot 1 \(render\).* pops 0, expected 24$")
            problems = procedure_problems(bad, {"control_proc"})
            self.assertTrue(problems)
            for problem in problems:
                self.assertRegex(problem, r"^control_proc .* pops 0, expected 16$")


if __name__ == "__main__":
    unittest.main()
