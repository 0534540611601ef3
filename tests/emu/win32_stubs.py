"""Stand-ins for the system functions a static mingw DLL imports.

One class per DLL. Each stand-in is a method marked with @stand_in; its
parameters are the function's stack arguments (so their count is what it reads,
and for a stdcall function it must match the `@N` of mingw's import library).
The mingw runtime's start-up needs a few dozen KERNEL32 and msvcrt functions;
the map-file code reads and writes files of an in-memory disk (`files`). Of
the window system only what loading the module needs is here: its windows
run in 32-bit Wine (tests/windows), not in this emulator.
Everything runs on one emulated thread, so locks and waits return at once.

An import that no class provides still gets a stub, which fails the run with
the import's name when it is called.
"""

import inspect
import struct

from pe_emulator import EmulationError, FAKE_EXE_HANDLE, RuntimeAbort, stdcall_bytes
from unicorn import UC_PROT_EXEC, UC_PROT_NONE, UC_PROT_READ, UC_PROT_WRITE

# The rig's "now": the module seeds its random generator from it.
FIXED_TIME = 1_700_000_000


def stand_in(function):
    function.stand_in = True
    return function


class StubGroup:
    dll = ""

    def __init__(self, stubs):
        self.stubs = stubs
        self.emu = stubs.emu

    def functions(self):
        for name, member in inspect.getmembers(self, inspect.ismethod):
            if getattr(member, "stand_in", False):
                yield name, member, len(inspect.signature(member).parameters)


# ---------------------------------------------------------------------------

class Kernel32(StubGroup):
    dll = "kernel32.dll"

    @stand_in
    def GetLastError(self):
        return self.stubs.last_error

    @stand_in
    def SetLastError(self, code):
        self.stubs.last_error = code

    @stand_in
    def InitializeCriticalSection(self, section):
        self.emu.write_bytes(section, bytes(24))

    @stand_in
    def DeleteCriticalSection(self, section):
        pass

    @stand_in
    def EnterCriticalSection(self, section):
        pass

    @stand_in
    def LeaveCriticalSection(self, section):
        pass

    @stand_in
    def CreateSemaphoreW(self, attributes, initial, maximum, name):
        return self.stubs.new_handle()

    @stand_in
    def ReleaseSemaphore(self, handle, count, previous):
        if previous:
            self.emu.write_u32(previous, 0)
        return 1

    @stand_in
    def WaitForSingleObject(self, handle, milliseconds):
        return 0    # WAIT_OBJECT_0: one thread, nothing to wait for

    @stand_in
    def CloseHandle(self, handle):
        self.stubs.open_files.pop(handle, None)
        return 1

    @stand_in
    def CreateFileA(self, name, access, share, security, disposition, flags, template):
        path = self.emu.read_cstr(name).decode("latin-1")
        if access != 0x80000000 or disposition != 3:    # GENERIC_READ, OPEN_EXISTING
            raise EmulationError(f"CreateFileA({path!r}) with access {access:#x}, disposition {disposition}: "
                                 f"only reading an existing file is supported")
        data = self.stubs.files.get(path.lower())
        if data is None:
            self.stubs.last_error = 2   # ERROR_FILE_NOT_FOUND
            return 0xFFFFFFFF
        handle = self.stubs.new_handle()
        self.stubs.open_files[handle] = [path, data, 0]
        return handle

    @stand_in
    def GetFileSize(self, handle, high):
        size = len(self.stubs.open_files[handle][1])
        if high:
            self.emu.write_u32(high, size >> 32)
        self.stubs.last_error = 0
        return size & 0xFFFFFFFF

    @stand_in
    def ReadFile(self, handle, buffer, count, read, overlapped):
        entry = self.stubs.open_files[handle]
        chunk = entry[1][entry[2]:entry[2] + count]
        self.emu.write_bytes(buffer, chunk)
        entry[2] += len(chunk)
        if read:
            self.emu.write_u32(read, len(chunk))
        return 1

    @stand_in
    def lstrlenA(self, text):
        return len(self.emu.read_cstr(text)) if text else 0

    @stand_in
    def Sleep(self, milliseconds):
        pass

    @stand_in
    def GetModuleHandleA(self, name):
        if not name:
            return FAKE_EXE_HANDLE
        wanted = self.emu.read_cstr(name).decode("latin-1").lower()
        for m in self.emu.modules:
            if m.path.lower().replace("\\", "/").rsplit("/", 1)[-1] == wanted:
                return m.base
        self.stubs.last_error = 126     # ERROR_MOD_NOT_FOUND
        return 0

    @stand_in
    def GetModuleFileNameA(self, module, buffer, size):
        match = [m for m in self.emu.modules if m.base == module] if module else []
        name = match[0].path.replace("\\", "/").rsplit("/", 1)[-1] if match else "host.exe"
        path = ("C:\\Host\\Plugins\\" + name).encode("latin-1")[:max(size - 1, 0)]
        if size:
            self.emu.write_bytes(buffer, path + b"\0")
        return len(path)

    @stand_in
    def LoadLibraryA(self, name):
        self.stubs.last_error = 126
        return 0

    @stand_in
    def FreeLibrary(self, module):
        return 1

    @stand_in
    def GetProcAddress(self, module, name):
        self.stubs.last_error = 127     # ERROR_PROC_NOT_FOUND
        return 0

    @stand_in
    def TlsAlloc(self):
        index = self.stubs.next_tls_index
        self.stubs.next_tls_index += 1
        self.stubs.tls_values[index] = 0
        return index

    @stand_in
    def TlsFree(self, index):
        return 1 if self.stubs.tls_values.pop(index, None) is not None else 0

    @stand_in
    def TlsGetValue(self, index):
        if index not in self.stubs.tls_values:
            raise EmulationError(f"TlsGetValue of unallocated index {index}")
        self.stubs.last_error = 0
        return self.stubs.tls_values[index]

    @stand_in
    def TlsSetValue(self, index, value):
        if index not in self.stubs.tls_values:
            raise EmulationError(f"TlsSetValue of unallocated index {index}")
        self.stubs.tls_values[index] = value
        return 1

    @stand_in
    def VirtualQuery(self, address, info, length):
        for begin, end, perms in self.emu.uc.mem_regions():
            if begin <= address <= end:
                page = address & ~0xFFF
                # MEMORY_BASIC_INFORMATION: BaseAddress, AllocationBase,
                # AllocationProtect, RegionSize, State, Protect, Type
                fields = (page, begin, _to_page_protect(perms), end + 1 - page, 0x1000,
                          _to_page_protect(perms), 0x1000000)
                self.emu.write_bytes(info, struct.pack("<7I", *fields)[:length])
                return min(length, 28)
        return 0

    @stand_in
    def VirtualProtect(self, address, size, protect, old_protect):
        # The runtime's pseudo-relocations make pages writable for a moment.
        begin = address & ~0xFFF
        end = (address + size + 0xFFF) & ~0xFFF
        old = next((perms for r_begin, r_end, perms in self.emu.uc.mem_regions()
                    if r_begin <= address <= r_end), None)
        if old is None:
            self.stubs.last_error = 487     # ERROR_INVALID_ADDRESS
            return 0
        self.emu.uc.mem_protect(begin, end - begin, _from_page_protect(protect))
        if old_protect:
            self.emu.write_u32(old_protect, _to_page_protect(old))
        return 1


def _to_page_protect(perms):
    execute = perms & UC_PROT_EXEC
    write = perms & UC_PROT_WRITE
    if execute:
        return 0x40 if write else 0x20      # PAGE_EXECUTE_READWRITE, PAGE_EXECUTE_READ
    if write:
        return 0x04                          # PAGE_READWRITE
    return 0x02 if perms & UC_PROT_READ else 0x01


def _from_page_protect(protect):
    table = {0x01: UC_PROT_NONE, 0x02: UC_PROT_READ, 0x04: UC_PROT_READ | UC_PROT_WRITE,
             0x08: UC_PROT_READ | UC_PROT_WRITE, 0x10: UC_PROT_EXEC,
             0x20: UC_PROT_READ | UC_PROT_EXEC, 0x40: UC_PROT_READ | UC_PROT_WRITE | UC_PROT_EXEC,
             0x80: UC_PROT_READ | UC_PROT_WRITE | UC_PROT_EXEC}
    return table.get(protect & 0xFF, UC_PROT_READ | UC_PROT_WRITE)


# ---------------------------------------------------------------------------

class Msvcrt(StubGroup):
    dll = "msvcrt.dll"

    @stand_in
    def malloc(self, size):
        return self.emu.heap.alloc(size)

    @stand_in
    def calloc(self, count, size):
        return self.emu.heap.alloc(count * size, zero=True)

    @stand_in
    def realloc(self, block, size):
        return self.emu.heap.realloc(block, size)

    @stand_in
    def free(self, block):
        self.emu.heap.free(block)

    @stand_in
    def memcpy(self, dst, src, size):
        if size:
            self.emu.write_bytes(dst, self.emu.read_bytes(src, size))
        return dst

    @stand_in
    def memmove(self, dst, src, size):
        return self.memcpy(dst, src, size)

    @stand_in
    def memset(self, dst, value, size):
        if size:
            self.emu.write_bytes(dst, bytes([value & 0xFF]) * size)
        return dst

    @stand_in
    def strlen(self, text):
        return len(self.emu.read_cstr(text))

    @stand_in
    def strncmp(self, a, b, count):
        for i in range(count):
            x = self.emu.read_bytes(a + i, 1)[0]
            y = self.emu.read_bytes(b + i, 1)[0]
            if x != y:
                return x - y
            if x == 0:
                break
        return 0

    @stand_in
    def getenv(self, name):
        # The CRT keeps one string per variable; hand out the same block on
        # every call, as it does.
        key = self.emu.read_cstr(name).decode("latin-1")
        if key not in self.emu.environment:
            return 0
        values = self.emu.__dict__.setdefault("_environment_blocks", {})
        if key not in values:
            text = self.emu.environment[key].encode() + b"\0"
            values[key] = self.emu.loader_storage(len(text))
            self.emu.write_bytes(values[key], text)
        return values[key]

    @stand_in
    def time(self, out):
        if out:
            self.emu.write_u32(out, FIXED_TIME)
        return FIXED_TIME

    @stand_in
    def _initterm(self, begin, end):
        # The constructor lists: a nested run into the module per entry.
        for at in range(begin, end, 4):
            function = self.emu.read_u32(at)
            if function:
                self.emu.call(function, (), "cdecl")

    @stand_in
    def _lock(self, number):
        pass

    @stand_in
    def _unlock(self, number):
        pass

    @stand_in
    def fwrite(self, data, size, count, stream):
        if stream not in self.stubs.streams:
            self.emu.stderr += self.emu.read_bytes(data, size * count)
            return count
        entry = self.stubs.streams[stream]
        wanted = self.emu.read_bytes(data, size * count)
        limit = self.stubs.write_limit
        taken = wanted if limit is None else wanted[:max(limit - len(entry["data"]), 0)]
        entry["data"] += taken
        if len(taken) < len(wanted):
            entry["error"] = True
        return len(taken) // size if size else 0

    @stand_in
    def fopen(self, name, mode):
        path = self.emu.read_cstr(name).decode("latin-1")
        if self.emu.read_cstr(mode) != b"wb":
            raise EmulationError(f"fopen({path!r}) with mode {self.emu.read_cstr(mode)!r}: only 'wb' is supported")
        stream = self.emu.loader_storage(32)
        self.stubs.streams[stream] = {"path": path, "data": bytearray(), "error": False}
        return stream

    @stand_in
    def fflush(self, stream):
        return -1 if self.stubs.streams.get(stream, {}).get("error") else 0

    @stand_in
    def ferror(self, stream):
        return 1 if self.stubs.streams.get(stream, {}).get("error") else 0

    @stand_in
    def fclose(self, stream):
        entry = self.stubs.streams.pop(stream, None)
        if entry is None:
            raise EmulationError(f"fclose of {stream:#x}, which is no open stream")
        self.stubs.files[entry["path"].lower()] = bytes(entry["data"])
        return 0

    @stand_in
    def strcpy(self, dst, src):
        self.emu.write_bytes(dst, self.emu.read_cstr(src) + b"\0")
        return dst

    @stand_in
    def strncpy(self, dst, src, count):
        data = self.emu.read_cstr(src)[:count]
        self.emu.write_bytes(dst, data + bytes(count - len(data)))
        return dst

    @stand_in
    def strcmp(self, a, b):
        x, y = self.emu.read_cstr(a), self.emu.read_cstr(b)
        return (x > y) - (x < y)

    @stand_in
    def strrchr(self, text, char):
        data = self.emu.read_cstr(text)
        char &= 0xFF
        if char == 0:
            return text + len(data)
        at = data.rfind(bytes([char]))
        return text + at if at >= 0 else 0

    @stand_in
    def strtol(self, text, end, base):
        import re as _re
        data = self.emu.read_cstr(text)
        m = _re.match(rb"[ \t\n\r\f\v]*([+-]?)([0-9]+)", data)
        if base not in (0, 10):
            raise EmulationError(f"strtol base {base} is not supported")
        if not m:
            value, used = 0, 0
        else:
            value = int(m.group(2)) * (-1 if m.group(1) == b"-" else 1)
            used = m.end()
            if value > 0x7FFFFFFF or value < -0x80000000:
                self.stubs.last_errno = 34  # ERANGE
                value = 0x7FFFFFFF if value > 0 else -0x80000000
        if end:
            self.emu.write_u32(end, text + used)
        return value & 0xFFFFFFFF

    @stand_in
    def vfprintf(self, stream, fmt, va_list):
        text = _format(self.emu, self.emu.read_cstr(fmt), va_list)
        self.emu.stderr += text
        return len(text)

    @stand_in
    def abort(self):
        raise RuntimeAbort(f"abort() called; stderr: {self.emu.stderr.decode('latin-1')!r}")

    @stand_in
    def _amsg_exit(self, code):
        raise RuntimeAbort(f"_amsg_exit({code}); stderr: {self.emu.stderr.decode('latin-1')!r}")


def _format(emu, fmt, va_list):
    """Enough of printf for the runtime's failure messages."""
    out = bytearray()
    i = 0
    while i < len(fmt):
        c = fmt[i:i + 1]
        if c != b"%":
            out += c
            i += 1
            continue
        j = i + 1
        while j < len(fmt) and fmt[j:j + 1] in b"-+ #0123456789.lhz":
            j += 1
        conv = fmt[j:j + 1]
        i = j + 1
        if conv == b"%":
            out += b"%"
            continue
        value = emu.read_u32(va_list)
        va_list += 4
        if conv == b"s":
            out += emu.read_cstr(value) if value else b"(null)"
        elif conv in (b"d", b"i"):
            out += str(value - (1 << 32) if value & 0x80000000 else value).encode()
        elif conv == b"u":
            out += str(value).encode()
        elif conv in (b"x", b"X", b"p"):
            out += f"{value:x}".encode()
        elif conv == b"c":
            out += bytes([value & 0xFF])
    return bytes(out)


# ---------------------------------------------------------------------------

class User32(StubGroup):
    """The export registers the editor's window class; nothing more of the
    window system runs here."""
    dll = "user32.dll"

    @stand_in
    def RegisterClassExA(self, wndclass):
        size, _style, _proc, _extra, _wextra, instance = struct.unpack("<6I", self.emu.read_bytes(wndclass, 24))
        name = self.emu.read_cstr(self.emu.read_u32(wndclass + 40)).decode("latin-1").lower()
        if size != 48 or (instance, name) in self.stubs.classes:
            return 0
        self.stubs.classes[(instance, name)] = 0xC000 + len(self.stubs.classes)
        return self.stubs.classes[(instance, name)]

    @stand_in
    def GetClassInfoExA(self, instance, name, wndclass):
        return self.stubs.classes.get((instance, self.emu.read_cstr(name).decode("latin-1").lower()), 0)

    @stand_in
    def LoadCursorA(self, instance, name):
        return 0x00010003


# ---------------------------------------------------------------------------

class Win32Stubs:
    def __init__(self, emu):
        self.GROUPS = (Kernel32, Msvcrt, User32)
        self.emu = emu
        self.last_error = 0
        self.files = {}         # lower-case path -> bytes: the disk the module's file code sees
        self.open_files = {}    # handle -> [path, data, position]
        self.streams = {}       # FILE* -> {"path", "data", "error"}
        self.write_limit = None  # bytes a stream takes before its writes fail (a full disk)
        self.tls_values = {}
        self.next_tls_index = 2
        self.handles = 0x100
        self.classes = {}
        self._resolved = {}
        self._functions = {}
        for group_type in self.GROUPS:
            group = group_type(self)
            for name, method, arg_count in group.functions():
                self._functions[(group.dll, name)] = (method, arg_count)
        self._data = {("msvcrt.dll", "_iob"): lambda: self.emu.loader_storage(3 * 32)}

    def new_handle(self):
        self.handles += 4
        return self.handles

    def resolve(self, dll, name):
        """Address to bind an import to: a stub, or data for a data import."""
        key = (dll.lower(), name)
        if key in self._resolved:
            return self._resolved[key]
        if key in self._data:
            addr = self._data[key]()
        else:
            pop = stdcall_bytes(dll, name)
            method, arg_count = self._functions.get(key, (None, pop // 4))
            if method and pop and pop != 4 * arg_count:
                raise EmulationError(f"stand-in {dll}!{name} takes {arg_count} arguments, "
                                     f"the import library says {pop} bytes")
            addr = self.emu.add_stub(dll, name, method, arg_count, pop)
        self._resolved[key] = addr
        return addr

    def provided(self):
        return sorted(f"{dll}!{name}" for dll, name in self._functions)
