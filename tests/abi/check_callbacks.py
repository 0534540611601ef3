"""Static check of the procedures that the 32-bit module hands to Windows.

Windows calls window procedures, dialog procedures, subclass procedures and
every other callback as stdcall: the callee removes its own arguments (16
bytes for a window or dialog procedure). One built cdecl returns with a plain
`ret`, and the first message corrupts the host's stack.

The procedures are found from the code, not from a list: every call of an
import that takes a procedure (RegisterClassExA's WNDCLASSEXA.lpfnWndProc,
CreateDialogParamA, DialogBoxParamA, SetWindowLongA with GWLP_WNDPROC, timers,
hooks, ...) is followed back through the instructions before it to the
constant it passes, into helpers through their callers. Every such procedure
must pop what Windows pushes. Four things make a missed procedure fail rather
than pass: a call whose procedure cannot be told is a failure; each reference
to such an import in the module's own code must lie in code that was
followed; every address of a function that the module's window code takes
must be a procedure found so (or the factory); and the procedures this module
is known to hand out must all be found.

Run:  /usr/bin/python3 -m unittest discover -s tests/abi -p 'check_*.py' -v
"""

import re
import shutil
import struct
import subprocess
import tempfile
import unittest
from dataclasses import dataclass
from pathlib import Path

from capstone import x86 as cx

from check_ape import DLL, EXPORT, MAP, NORETURN, ROOT, Module, factory_address

MINGW_LIB_DIR = Path("/usr/i686-w64-mingw32/lib")
GWLP_WNDPROC = -4
GCLP_WNDPROC = -24


@dataclass(frozen=True)
class Taker:
    """How an import receives a procedure: as argument `arg`, or in the
    record that argument points to at byte `field`; and what the procedure
    must pop. `index` names an argument that must hold `index_value` for the
    call to hand over a procedure (SetWindowLongA's GWLP_WNDPROC).
    A hook in a common-dialog record is only called when the record's flags
    word (at `flags`) has `enable` set."""
    arg: int
    pops: int
    field: int = None
    index: int = None
    index_value: int = None
    flags: int = None
    enable: int = 0


def _both(name, taker):
    return {name + "A": taker, name + "W": taker}


TAKERS = {
    **_both("RegisterClassEx", Taker(0, 16, field=8)),
    **_both("RegisterClass", Taker(0, 16, field=4)),
    **_both("CreateDialogParam", Taker(3, 16)),
    **_both("DialogBoxParam", Taker(3, 16)),
    **_both("CreateDialogIndirectParam", Taker(3, 16)),
    **_both("DialogBoxIndirectParam", Taker(3, 16)),
    **_both("SetWindowLong", Taker(2, 16, index=1, index_value=GWLP_WNDPROC)),
    **_both("SetWindowLongPtr", Taker(2, 16, index=1, index_value=GWLP_WNDPROC)),
    **_both("SetClassLong", Taker(2, 16, index=1, index_value=GCLP_WNDPROC)),
    **_both("SetClassLongPtr", Taker(2, 16, index=1, index_value=GCLP_WNDPROC)),
    **_both("SetWindowsHookEx", Taker(1, 12)),
    # CHOOSECOLOR.lpfnHook with CC_ENABLEHOOK, OPENFILENAME.lpfnHook with OFN_ENABLEHOOK
    **_both("ChooseColor", Taker(0, 16, field=28, flags=20, enable=0x10)),
    **_both("GetOpenFileName", Taker(0, 16, field=68, flags=52, enable=0x20)),
    **_both("GetSaveFileName", Taker(0, 16, field=68, flags=52, enable=0x20)),
    "SetTimer": Taker(3, 16),
    "SetWinEventHook": Taker(3, 28),
    "EnumWindows": Taker(0, 8),
    "EnumChildWindows": Taker(1, 8),
    "EnumThreadWindows": Taker(1, 8),
    "CreateThread": Taker(2, 4),
    "SetUnhandledExceptionFilter": Taker(0, 4),
    "AddVectoredExceptionHandler": Taker(1, 4),
}

WINDOW_DLLS = {"user32.dll", "gdi32.dll", "comdlg32.dll", "shell32.dll", "comctl32.dll"}

# What this module is known to hand to Windows: name -> (import, bytes popped).
EXPECTED = {
    "settings_dialog_proc": ("CreateDialogParamA", 16),
    "link_label_proc": ("SetWindowLongA", 16),
    "palette_wnd_proc": ("RegisterClassExA", 16),
    "position_prompt_proc": ("DialogBoxParamA", 16),
}


# ---------------------------------------------------------------------------
# Import conventions, as mingw-w64's import libraries spell them (`_Name@N`).

_pop_cache = {}


def import_pops(dll, name):
    lib = dll.lower().removesuffix(".dll")
    if lib not in _pop_cache:
        table = {}
        path = MINGW_LIB_DIR / f"lib{lib}.a"
        if path.exists():
            with open(path, "rb") as f:
                if f.read(8) == b"!<arch>\n":
                    header = f.read(60)
                    if header[:16].rstrip() == b"/":
                        data = f.read(int(header[48:58]))
                        count = struct.unpack(">I", data[:4])[0]
                        for sym in data[4 + 4 * count:].split(b"\0")[:count]:
                            m = re.fullmatch(rb"_([A-Za-z_]\w*)@(\d+)", sym)
                            if m:
                                table[m.group(1).decode()] = int(m.group(2))
        _pop_cache[lib] = table
    return _pop_cache[lib].get(name, 0)


# ---------------------------------------------------------------------------
# The module: its imports and the code of its own object files.

class CodeView:
    def __init__(self, module, map_path):
        self.m = module
        self.iat = {}   # IAT slot -> (dll, name)
        for entry in getattr(module.pe, "DIRECTORY_ENTRY_IMPORT", []):
            for imp in entry.imports:
                if imp.name:
                    self.iat[imp.address] = (entry.dll.decode(), imp.name.decode())
        self.own = own_text_sections(map_path)
        self._pops = {}
        self._decoded = {}
        self.tables = {}    # address of a table jump -> its targets

    def import_at(self, op):
        """The import an operand `[slot]` reads, or None."""
        if op.type == cx.X86_OP_MEM and op.mem.base == 0 and op.mem.index == 0 and op.mem.segment == 0:
            return self.iat.get(op.mem.disp & 0xFFFFFFFF)
        return None

    def name(self, va):
        return self.m.map.name_of(va)

    def sweep(self, start, size):
        """Linear decode of a compiler-made input section."""
        out = []
        offset = start - self.m.text_start
        end = offset + size
        while offset < end:
            for insn in self.m.cs.disasm(self.m.code[offset:end], self.m.text_start + offset):
                out.append(insn)
                offset += insn.size
            if offset < end:
                offset += 1     # an undecodable byte
        return out

    def decode(self, va):
        if va not in self._decoded:
            self._decoded[va] = self.m.decode(va)
        return self._decoded[va]

    def own_instructions(self):
        for start, size, _ in self.own:
            yield from self.sweep(start, size)

    # -- control flow ---------------------------------------------------

    def jump_table(self, insn, bound):
        """Targets of `jmp [reg*4 + table]` whose index was checked against
        `bound` (entries 0..bound) just before."""
        mem = insn.operands[0].mem
        table = mem.disp & 0xFFFFFFFF
        targets = []
        for i in range(bound + 1):
            target = self.m.word(table + 4 * i)
            if not self.m.in_text(target):
                raise AssertionError(f"jump table at {table:#x} holds {target:#x}, outside .text")
            targets.append(target)
        return targets

    def successors(self, insn, bound):
        """(targets, falls through) of one instruction; `bound` is the last
        index bound seen on this path, for jump tables."""
        groups = set(insn.groups)
        if cx.X86_GRP_RET in groups or insn.mnemonic in ("int3", "ud2", "hlt"):
            return [], False
        op = insn.operands[0] if insn.operands else None
        if cx.X86_GRP_JUMP in groups:
            if op.type == cx.X86_OP_IMM:
                return [op.imm & 0xFFFFFFFF], insn.mnemonic != "jmp"
            if self.import_at(op):
                return [], False    # a tail call of an import
            if op.type == cx.X86_OP_MEM and op.mem.base == 0 and op.mem.scale == 4 and bound \
                    and bound[0] == "bound" and bound[1] == op.mem.index:
                self.tables[insn.address] = self.jump_table(insn, bound[2])
                return self.tables[insn.address], False
            if insn.address in self.tables:
                return self.tables[insn.address], False
            raise AssertionError(f"unresolved jump '{insn.mnemonic} {insn.op_str}' at {insn.address:#x} "
                                 f"({self.name(insn.address)})")
        if cx.X86_GRP_CALL in groups and op.type == cx.X86_OP_IMM and \
                self.name(op.imm & 0xFFFFFFFF) in NORETURN:
            return [], False
        return [], True

    @staticmethod
    def next_bound(insn, bound):
        """Tracks `cmp reg, n` followed by `ja`/`jae`: the index bound of a
        jump table that comes next."""
        ops = insn.operands
        if insn.mnemonic == "cmp" and len(ops) == 2 and ops[0].type == cx.X86_OP_REG \
                and ops[1].type == cx.X86_OP_IMM:
            return ("cmp", ops[0].reg, ops[1].imm)
        if bound and bound[0] == "cmp" and insn.mnemonic in ("ja", "jae"):
            return ("bound", bound[1], bound[2] - (insn.mnemonic == "jae"))
        return bound

    def exits(self, start, seen=None):
        """Every way out of the function at `start`: ('ret', insn, bytes)
        or ('tail', insn, import name, bytes the import pops). `seen`
        collects the addresses of its instructions."""
        seen = set() if seen is None else seen
        out = []
        todo = [(start, None)]
        while todo:
            va, bound = todo.pop()
            while va not in seen:
                if not self.m.in_text(va):
                    raise AssertionError(f"control reaches {va:#x}, outside .text")
                seen.add(va)
                insn = self.decode(va)
                if insn is None:
                    raise AssertionError(f"undecodable bytes at {va:#x}")
                if cx.X86_GRP_RET in insn.groups:
                    ops = insn.operands
                    out.append(("ret", insn, ops[0].imm if ops else 0))
                elif cx.X86_GRP_JUMP in insn.groups and insn.operands and self.import_at(insn.operands[0]):
                    dll, name = self.import_at(insn.operands[0])
                    out.append(("tail", insn, name, import_pops(dll, name)))
                bound = self.next_bound(insn, bound)
                targets, falls = self.successors(insn, bound)
                todo += [(t, bound) for t in targets]
                if not falls:
                    break
                va += insn.size
        return out

    def instructions_of(self, start):
        seen = set()
        self.exits(start, seen)
        return seen

    def pops_of(self, start):
        """Bytes a function of the module pops, when all its exits agree."""
        if start not in self._pops:
            try:
                counts = {e[-1] for e in self.exits(start)}
            except AssertionError:
                counts = set()      # not followable: what it pops stays unknown
            self._pops[start] = counts.pop() if len(counts) == 1 else None
        return self._pops[start]


def own_text_sections(map_path):
    """(address, size, object) of the code input sections of the module's own
    objects: everything but the toolchain's libraries."""
    out = []
    pending = None
    pattern = re.compile(r"^ (\.text\S*)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
    for line in Path(map_path).read_text(errors="replace").splitlines():
        if re.match(r"^ \.text\S*$", line):
            pending = line.strip()
            continue
        m = pattern.match(line)
        if m and (m.group(1) or pending):
            start, size, obj = int(m.group(2), 16), int(m.group(3), 16), m.group(4).strip()
            if size and not obj.startswith("/usr/"):
                out.append((start, size, obj))
        pending = None
    return out


# ---------------------------------------------------------------------------
# Following values to a call. The state is what is known of the registers and
# of the stack slots, each slot named by a stack base and an offset from it;
# values are ('imm', n), ('stack', base, offset), ('import', name),
# ('arg', function, k) for what the function's callers pass, or absent.

_REG32 = {}
for _name in ("eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"):
    _REG32[getattr(cx, "X86_REG_" + _name.upper())] = _name
_SCRATCH = ("eax", "ecx", "edx")
ARGS_FOLLOWED = 8       # a function's stack arguments that are followed into it


@dataclass
class Site:
    call: int           # the call (or tail jump)
    function: int       # the function it was reached from
    api: str
    args: list          # the values of the arguments
    fields: dict        # offset -> value, of the record argument `taker.arg` points to


class Tracker:
    LIMIT = 20000

    def __init__(self, view):
        self.v = view
        self.sites = {}         # (call address, api) -> Site
        self.calls = {}         # function -> the arguments of each direct call of it
        self.references = set()  # addresses of instructions that read a taker's IAT slot

    def run(self, start):
        try:
            self.v.exits(start)     # finds the function's jump tables
        except AssertionError:
            pass                    # the pop check reports what cannot be followed
        # The incoming arguments stand for whatever the callers pass.
        entry = {"esp": ("stack", "entry", 0), "regs": {},
                 "slots": {("entry", 4 + 4 * k): ("arg", start, k) for k in range(ARGS_FOLLOWED)}}
        states = {start: entry}
        todo = [start]
        steps = 0
        while todo:
            va = todo.pop()
            steps += 1
            if steps > self.LIMIT:
                raise AssertionError(f"following values from {start:#x} does not settle")
            insn = self.v.decode(va)
            if insn is None:
                continue
            state = self.step(insn, _copy(states[va]), start)
            if state is None:
                continue
            try:
                targets, falls = self.v.successors(insn, None)
            except AssertionError:
                targets, falls = [], False      # the pop check reports these
            if falls:
                targets = targets + [va + insn.size]
            for t in targets:
                if not self.v.m.in_text(t):
                    continue
                merged = state if t not in states else _join(states[t], state)
                if t not in states or merged != states[t]:
                    states[t] = merged
                    todo.append(t)

    # -- one instruction -------------------------------------------------

    def read(self, state, op):
        if op.type == cx.X86_OP_IMM:
            return ("imm", op.imm & 0xFFFFFFFF)
        if op.type == cx.X86_OP_REG:
            name = _REG32.get(op.reg)
            if name == "esp":
                return state["esp"]
            return state["regs"].get(name)
        if op.type == cx.X86_OP_MEM:
            imp = self.v.import_at(op)
            if imp:
                return ("import", imp[1])
            where = self.address(state, op)
            if where and where[0] == "stack":
                return state["slots"].get((where[1], where[2]))
        return None

    def address(self, state, op):
        mem = op.mem
        if mem.segment:
            return None
        if mem.base == 0 and mem.index == 0:
            return ("imm", mem.disp & 0xFFFFFFFF)
        base = self.read_reg(state, mem.base)
        if not mem.index and not mem.disp:
            return base     # `lea esi, [esi]`, the padding GCC puts between blocks
        if mem.index:
            index = self.read_reg(state, mem.index)
            if not base or not index or index[0] != "imm":
                return None
            extra = index[1] * mem.scale
        else:
            extra = 0
        if base and base[0] == "stack":
            return ("stack", base[1], base[2] + mem.disp + extra)
        if base and base[0] == "imm":
            return ("imm", (base[1] + mem.disp + extra) & 0xFFFFFFFF)
        return None

    def read_reg(self, state, reg):
        name = _REG32.get(reg)
        return state["esp"] if name == "esp" else state["regs"].get(name)

    def write(self, state, op, value):
        if op.type == cx.X86_OP_REG:
            name = _REG32.get(op.reg)
            if name == "esp":
                state["esp"] = value if value and value[0] == "stack" else None
            elif name:
                _set(state["regs"], name, value)
            else:   # a part of a register
                self.forget_part(state, op.reg)
        elif op.type == cx.X86_OP_MEM:
            where = self.address(state, op)
            if where and where[0] == "stack":
                key = (where[1], where[2])
                if op.size == 4:
                    _set(state["slots"], key, value)
                else:
                    for k in [k for k in state["slots"] if k[0] == key[0] and key[1] - 3 <= k[1] < key[1] + op.size]:
                        del state["slots"][k]

    def forget_part(self, state, reg):
        part = self.v.m.cs.reg_name(reg)
        for wide, parts in _PARTS.items():
            if part in parts:
                state["regs"].pop(wide, None)

    def move_esp(self, state, delta):
        if state["esp"]:
            _, base, off = state["esp"]
            state["esp"] = ("stack", base, off + delta)

    def step(self, insn, state, function):
        m, ops = insn.mnemonic, insn.operands
        for op in ops:
            imp = self.v.import_at(op)
            if imp and imp[1] in TAKERS:
                self.references.add(insn.address)
        if m == "push":
            value = self.read(state, ops[0])
            self.move_esp(state, -4)
            if state["esp"]:
                _set(state["slots"], state["esp"][1:], value)
        elif m == "pop":
            value = state["slots"].get(state["esp"][1:]) if state["esp"] else None
            self.move_esp(state, 4)
            self.write(state, ops[0], value)
        elif m == "mov" and len(ops) == 2:
            self.write(state, ops[0], self.read(state, ops[1]) if ops[0].size == 4 else None)
        elif m == "lea":
            self.write(state, ops[0], self.address(state, ops[1]))
        elif m in ("add", "sub") and len(ops) == 2 and ops[1].type == cx.X86_OP_IMM:
            old = self.read(state, ops[0]) if ops[0].type == cx.X86_OP_REG else None
            delta = ops[1].imm if m == "add" else -ops[1].imm
            if old and old[0] == "stack":
                new = ("stack", old[1], old[2] + delta)
            elif old and old[0] == "imm":
                new = ("imm", (old[1] + delta) & 0xFFFFFFFF)
            else:
                new = None
            self.write(state, ops[0], new)
        elif m == "and" and ops and ops[0].type == cx.X86_OP_REG and _REG32.get(ops[0].reg) == "esp":
            state["esp"] = ("stack", ("aligned", insn.address), 0)    # realigned: a new base
        elif m == "xor" and len(ops) == 2 and ops[0].type == cx.X86_OP_REG and ops[1].type == cx.X86_OP_REG \
                and ops[0].reg == ops[1].reg:
            self.write(state, ops[0], ("imm", 0))
        elif m == "leave":
            state["esp"] = state["regs"].get("ebp")
            if not (state["esp"] and state["esp"][0] == "stack"):
                state["esp"] = None
            value = state["slots"].get(state["esp"][1:]) if state["esp"] else None
            self.move_esp(state, 4)
            _set(state["regs"], "ebp", value)
        elif m.startswith("rep stos"):
            self.rep_stos(state, insn)
        elif cx.X86_GRP_CALL in insn.groups:
            return self.call(insn, state, function, tail=False)
        elif cx.X86_GRP_JUMP in insn.groups and ops and self.v.import_at(ops[0]):
            return self.call(insn, state, function, tail=True)
        elif cx.X86_GRP_RET in insn.groups:
            return None
        else:
            # Anything else writes at most its first operand.
            written = insn.regs_access()[1]
            for reg in written:
                name = _REG32.get(reg)
                if name == "esp":
                    state["esp"] = None
                elif name:
                    state["regs"].pop(name, None)
                else:
                    self.forget_part(state, reg)
            if ops and ops[0].type == cx.X86_OP_MEM and m not in ("cmp", "test", "push"):
                self.write(state, ops[0], None)
        return state

    def rep_stos(self, state, insn):
        edi, ecx, eax = (state["regs"].get(r) for r in ("edi", "ecx", "eax"))
        width = {"d": 4, "w": 2, "b": 1}[insn.mnemonic[-1]]
        if edi and edi[0] == "stack" and ecx and ecx[0] == "imm":
            for i in range(0, ecx[1] * width, 4):
                _set(state["slots"], (edi[1], edi[2] + i), eax if width == 4 else None)
            state["regs"]["edi"] = ("stack", edi[1], edi[2] + ecx[1] * width)
        elif edi and edi[0] == "stack":
            for k in [k for k in state["slots"] if k[0] == edi[1] and k[1] >= edi[2]]:
                del state["slots"][k]
            state["regs"].pop("edi", None)
        else:
            state["regs"].pop("edi", None)
        state["regs"]["ecx"] = ("imm", 0)

    def call(self, insn, state, function, tail):
        op = insn.operands[0]
        target = self.read(state, op) if op.type != cx.X86_OP_IMM else ("code", op.imm & 0xFFFFFFFF)
        # At a call the arguments start at ESP; at a tail jump, past the return address.
        first = 4 if tail else 0
        if target and target[0] == "import":
            name = target[1]
            dll = next((d for d, n in self.v.iat.values() if n == name), "")
            if name in TAKERS:
                self.record(insn, state, function, name, first)
            pops = import_pops(dll, name)
        elif target and target[0] == "code":
            if self.v.name(target[1]) in NORETURN:
                return None
            pops = self.v.pops_of(target[1]) if self.v.m.in_text(target[1]) else None
            esp = state["esp"]
            self.calls.setdefault(target[1], []).append(
                [state["slots"].get((esp[1], esp[2] + first + 4 * k)) if esp else None
                 for k in range(ARGS_FOLLOWED)])
        else:
            # An unknown callee: GCC gives back at once what a callee popped.
            pops = 0
            after = insn.address + insn.size
            for _ in range(4):
                nxt = self.v.decode(after)
                if nxt is None or set(nxt.groups) & {cx.X86_GRP_CALL, cx.X86_GRP_JUMP, cx.X86_GRP_RET}:
                    break
                if nxt.mnemonic == "sub" and nxt.op_str.startswith("esp, ") and \
                        nxt.operands[1].type == cx.X86_OP_IMM:
                    pops = nxt.operands[1].imm
                    break
                if "esp" in nxt.op_str:
                    break
                after += nxt.size
        if tail:
            return None
        for r in _SCRATCH:
            state["regs"].pop(r, None)
        if pops is None:
            state["esp"] = None
        else:
            self.move_esp(state, pops)
        return state

    def record(self, insn, state, function, api, first):
        taker = TAKERS[api]
        esp = state["esp"]
        count = max(taker.arg, taker.index if taker.index is not None else 0) + 1
        args = [state["slots"].get((esp[1], esp[2] + first + 4 * i)) if esp else None for i in range(count)]
        fields = {}
        record = args[taker.arg]
        if taker.field is not None and record and record[0] == "stack":
            for off in range(0, 80, 4):
                fields[off] = state["slots"].get((record[1], record[2] + off))
        key = (insn.address, api)
        previous = self.sites.get(key)
        if previous and (previous.args != args or previous.fields != fields):
            # Reached with different values on different paths: keep only what agrees.
            args = [a if a == b else None for a, b in zip(previous.args, args)]
            fields = {k: v for k, v in fields.items() if previous.fields.get(k) == v}
        self.sites[key] = Site(insn.address, function, api, args, fields)


_PARTS = {"eax": ("ax", "al", "ah"), "ecx": ("cx", "cl", "ch"), "edx": ("dx", "dl", "dh"),
          "ebx": ("bx", "bl", "bh"), "esi": ("si",), "edi": ("di",), "ebp": ("bp",)}


def _set(table, key, value):
    if value is None:
        table.pop(key, None)
    else:
        table[key] = value


def _copy(state):
    return {"esp": state["esp"], "regs": dict(state["regs"]), "slots": dict(state["slots"])}


def _join(a, b):
    return {"esp": a["esp"] if a["esp"] == b["esp"] else None,
            "regs": {k: v for k, v in a["regs"].items() if b["regs"].get(k) == v},
            "slots": {k: v for k, v in a["slots"].items() if b["slots"].get(k) == v}}


# ---------------------------------------------------------------------------
# The check.

@dataclass
class Procedure:
    address: int
    pops: int           # what Windows expects it to pop
    api: str
    site: int

    def label(self, view):
        return f"{procedure_name(view, self.address)} (handed to {self.api} at {self.site:#x})"


def function_starts(view):
    """Where the module's own functions start: its sections, its symbols,
    the targets of its direct calls and the code addresses it takes."""
    starts = set()
    taken = {}
    for start, size, _ in view.own:
        starts.add(start)
        for insn in view.sweep(start, size):
            for op in insn.operands:
                if op.type == cx.X86_OP_IMM and view.m.in_text(op.imm & 0xFFFFFFFF):
                    target = op.imm & 0xFFFFFFFF
                    if cx.X86_GRP_CALL in insn.groups:
                        starts.add(target)
                    elif cx.X86_GRP_JUMP not in insn.groups:
                        starts.add(target)
                        taken.setdefault(target, insn.address)
    for address in view.m.map.symbols.values():
        if any(s <= address < s + n for s, n, _ in view.own):
            starts.add(address)
    return starts, taken


def analyse(module, map_path):
    """(procedures found, problems)."""
    view = CodeView(module, map_path)
    problems = []
    starts, taken = function_starts(view)
    tracker = Tracker(view)
    for start in sorted(starts):
        tracker.run(start)

    def resolve(value, depth=0):
        """The constants a value can be, or None when that cannot be told. An
        argument of the function is whatever its direct callers pass."""
        if value is None:
            return None
        if value[0] == "imm":
            return {value[1]}
        if value[0] == "arg" and depth < 4 and tracker.calls.get(value[1]):
            out = set()
            for args in tracker.calls[value[1]]:
                got = resolve(args[value[2]], depth + 1)
                if got is None:
                    return None
                out |= got
            return out
        return None

    found = {}
    for site in sorted(tracker.sites.values(), key=lambda s: s.call):
        taker = TAKERS[site.api]
        where = f"{site.api} at {site.call:#x} ({view.name(site.call)})"
        if taker.field is not None:
            record = site.args[taker.arg]
            if record is None or record[0] != "stack":
                problems.append(f"{where}: cannot tell which record it receives")
                continue
            if taker.flags is not None:
                flags = resolve(site.fields.get(taker.flags))
                if flags is not None and not any(f & taker.enable for f in flags):
                    continue    # the hook is not enabled: the system never calls it
            values = resolve(site.fields.get(taker.field))
        else:
            values = resolve(site.args[taker.arg])
        if taker.index is not None:
            indexes = resolve(site.args[taker.index])
            if indexes is None and values is None:
                problems.append(f"{where}: cannot tell which slot it sets nor what it stores")
                continue
            if indexes is None and not any(view.m.in_text(v) for v in values):
                continue    # whatever the slot, no code goes into it
            if indexes is not None and taker.index_value not in {_signed(i) for i in indexes}:
                continue    # another slot (user data, style): nothing Windows calls
        if values is None:
            problems.append(f"{where}: cannot tell which procedure it receives")
            continue
        for value in sorted(values):
            if value == 0:
                continue
            if not view.m.in_text(value):
                problems.append(f"{where}: receives {value:#x}, which is not code")
                continue
            found.setdefault(value, Procedure(value, taker.pops, site.api, site.call))

    # Every reference to a taking import lies in code that was followed.
    for insn in view.own_instructions():
        for op in insn.operands:
            imp = view.import_at(op)
            if imp and imp[1] in TAKERS and insn.address not in tracker.references:
                problems.append(f"{imp[1]} referenced at {insn.address:#x} ({view.name(insn.address)}) "
                                f"in code the check did not follow")

    # Every function address that window code takes is accounted for. (Code
    # that touches no window DLL, such as the pixel loops and the function
    # pointers that choose them, hands nothing to Windows.)
    window_code = [(start, size) for start, size, _ in view.own
                   if any(view.import_at(op) and (view.import_at(op)[0].lower() in WINDOW_DLLS
                                                  or view.import_at(op)[1] in TAKERS)
                          for insn in view.sweep(start, size) for op in insn.operands)]
    taken = {t: at for t, at in taken.items() if any(start <= at < start + size for start, size in window_code)}
    allowed = set(found)
    try:
        allowed.add(factory_address(module))
    except AssertionError:
        # The export also fills a window class: the factory is the other address it stores.
        stored = {t for t, at in taken.items() if at in view.instructions_of(dict(module.exports())[EXPORT])}
        if len(stored - set(found)) == 1:
            allowed |= stored - set(found)
    for target, at in sorted(taken.items()):
        if target not in allowed:
            problems.append(f"the address of {procedure_name(view, target)} is taken at {at:#x} ({view.name(at)}) "
                            f"but it is neither handed to Windows through a call this check follows nor the "
                            f"factory: teach TAKERS the import that takes it")

    for proc in found.values():
        try:
            exits = view.exits(proc.address)
        except AssertionError as e:
            problems.append(f"{proc.label(view)}: {e}")
            continue
        if not exits:
            problems.append(f"{proc.label(view)}: no return found")
        for exit_ in exits:
            insn, popped = exit_[1], exit_[-1]
            if popped != proc.pops:
                what = f"'{insn.mnemonic} {insn.op_str}'".replace(" '", "'")
                if exit_[0] == "tail":
                    what = f"tail jump to {exit_[2]}"
                problems.append(f"{proc.label(view)}: {what} at {insn.address:#x} pops {popped}, "
                                f"expected {proc.pops}")
    return found, problems


def procedure_name(view, address):
    """The map's name for a procedure; one in an anonymous namespace has none."""
    name = view.name(address)
    return name if "+0x" not in name and not name.startswith("0x") else f"the procedure at {address:#x}"


def _signed(value):
    return value - (1 << 32) if value & 0x80000000 else value


def base_name(view, address):
    return re.sub(r"\(.*$", "", procedure_name(view, address))


# ---------------------------------------------------------------------------

class ShippedModuleCallbacks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path in (DLL, MAP):
            if not path.is_file():
                raise unittest.SkipTest(f"{path} is missing: build with 'make win32' first")
        cls.module = Module(DLL, MAP)
        cls.view = CodeView(cls.module, MAP)
        cls.found, cls.problems = analyse(cls.module, MAP)

    def test_procedures_pop_what_windows_pushes(self):
        self.assertEqual(self.problems, [])

    def test_every_known_procedure_is_found(self):
        found = {base_name(self.view, p.address): (p.api, p.pops) for p in self.found.values()}
        for name, expected in EXPECTED.items():
            self.assertEqual(found.get(name), expected, name)
        # And nothing handed out that this table does not know of.
        self.assertEqual(sorted(found), sorted(EXPECTED))


# The emulator rig's stand-in module, built with a linker map: as it is, its
# window class's procedure is stdcall; CONTROL_CDECL_WNDPROC makes it cdecl,
# CONTROL_WNDPROC_FROM_MEMORY hands it over from a variable.
CONTROL_SOURCE = ROOT / "tests" / "emu" / "controls" / "standin.cpp"
COMPILER = "i686-w64-mingw32-g++"
CONTROL_FLAGS = ["-std=c++17", "-O2", "-msse2", "-Wall", "-shared", "-static", "-static-libgcc",
                 "-static-libstdc++", "-Wl,--no-undefined", "-s"]


class CheckerCatchesAWrongOrHiddenWindowProcedure(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which(COMPILER) is None:
            raise unittest.SkipTest(f"{COMPILER} is not installed")
        cls.folder = tempfile.TemporaryDirectory()
        jobs = {}
        for name, flags in (("good", []), ("cdecl_wndproc", ["-DCONTROL_CDECL_WNDPROC"]),
                            ("wndproc_from_memory", ["-DCONTROL_WNDPROC_FROM_MEMORY"])):
            out = Path(cls.folder.name) / name
            jobs[name] = (subprocess.Popen([COMPILER, *CONTROL_FLAGS, *flags, f"-Wl,-Map={out}.map", "-o",
                                            f"{out}.ape", str(CONTROL_SOURCE)],
                                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True), out)
        cls.builds = {}
        for name, (job, out) in jobs.items():
            output, _ = job.communicate(timeout=300)
            if job.returncode:
                raise RuntimeError(f"building the {name} control failed:\n{output}")
            cls.builds[name] = (Module(f"{out}.ape", f"{out}.map"), f"{out}.map")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_stdcall_procedure_passes(self):
        module, map_path = self.builds["good"]
        found, problems = analyse(module, map_path)
        self.assertEqual(problems, [])
        self.assertEqual([(p.api, p.pops) for p in found.values()], [("RegisterClassExA", 16)])

    def test_cdecl_procedure_is_reported(self):
        module, map_path = self.builds["cdecl_wndproc"]
        found, problems = analyse(module, map_path)
        self.assertEqual([(p.api, p.pops) for p in found.values()], [("RegisterClassExA", 16)])
        self.assertTrue(problems)
        for problem in problems:
            self.assertRegex(problem, r"\(handed to RegisterClassExA at 0x[0-9a-f]+\): 'ret' at 0x[0-9a-f]+ "
                                      r"pops 0, expected 16$")

    def test_procedure_it_cannot_see_fails_the_check(self):
        module, map_path = self.builds["wndproc_from_memory"]
        found, problems = analyse(module, map_path)
        self.assertEqual(found, {})
        self.assertEqual(len(problems), 1, problems)
        self.assertRegex(problems[0], r"^RegisterClassExA at 0x[0-9a-f]+ .*: cannot tell which procedure it "
                                      r"receives$")


if __name__ == "__main__":
    unittest.main()
