#!/usr/bin/env python3
"""Worst-case stack depth of the target image: the thread (reset, main, the lock task) and every
interrupt handler in the vector table.

Frame sizes come from the compiler's call-graph files (-fcallgraph-info=su, one .ci per object)
and, for code built without them (the C library), from each function's prologue. Call edges come
from the linked image's disassembly, so they are the calls that were really linked. Calls through
function pointers are resolved as listed in INDIRECT below: by the pointer's type (every function
of that type whose address the image takes), from the command table's source, from the
constructor table, or bounded by a stated figure for code that is not in the image (ROM routines,
the matching library). A call cycle makes the depth unbounded and is reported as such.

usage: stack_report.py OBJDUMP ELF CI_ROOT STACK_BYTES SOURCE_ROOT [RULES.json]
RULES.json, for other images (tests): {"indirect": {caller: [rule...]}} in place of INDIRECT.
"""
import json
import os
import re
import subprocess
import sys

# Bytes the core pushes when it takes an interrupt with the FPU on: the extended frame (eight core
# registers, sixteen single-precision registers, FPSCR, one word of alignment).
EXCEPTION_FRAME = 104
# Code outside the image, bounded by a stated figure.
ROM_ROUTINE_BYTES = 256      # the chip's ROM flash routines
ENGINE_ENTRY_BYTES = 2048    # one entry of the matching library, its own frames

# How the indirect calls of each caller (the function containing the call) are resolved.
#   ("type", T)     every address-taken function whose type is T
#   ("table", file, array)  the handlers named in a table in the firmware source
#   ("init_array",) the constructors the C runtime runs
#   ("bound", N, T) code outside the image, N bytes, which may call back every
#                   address-taken function of type T (None: no call-backs)
#   ("none",)       the pointer is never set in this image
#   ("type_other", T)  as "type", without the caller itself (a wrapper calling what it replaced)
# A call through a pointer not listed here may reach every address-taken function: the report
# counts it so (a sound bound that may be loose, or show a cycle) and names the caller.
#   ("record", R, fields)  the functions a record R of pointers holds in those fields
BOARD_CALLBACKS = ("firmware/platform/port.h", "bspFuncCallback", "firmware/hal/bsp_board.cpp", "kCallbacks")
# The port's LED pins, handed to the LED engine by the platform.
LED_PINS = ("firmware/bsp/led_engine.h", "ledPins", "firmware/platform/platform_common.cpp", "kLedPins")
# What the host UART driver calls above itself, handed in by the platform.
UART_UPCALLS = ("firmware/bsp/uart_pc.h", "uartUpcalls", "firmware/platform/platform_common.cpp", "kUartUpcalls")
INDIRECT = {
    "_ZN12_GLOBAL__N_114dispatch_frameEv": ("table", "firmware/logic/host_fsm.cpp", "kCommands"),
    "_ZN12_GLOBAL__N_111run_commandEh": ("table", "firmware/logic/host_fsm.cpp", "kCommands"),
    "record_load": ("type", "int(const void*)"),
    "app_notify": ("type", "s8(app_event_t, void*)"),
    "oslock_async_call_handler": ("type", "void(void*)"),
    "_ZN12_GLOBAL__N_16notifyE13MmiTestCmdResh": ("type", "void(MmiTestCmdRes, uint8_t)"),
    "onEnrollemnet": ("type", "void(u8)"),
    "authentication_work": ("type", "void(MatchResult, s16, s16)"),
    "_ZN12_GLOBAL__N_113reject_enrollEPFvhhE": ("type", "void(u8, u8)"),
    "qvfp_enroll_v2": ("bound", ENGINE_ENTRY_BYTES, "void(u8, u8)"),
    "_ZN12_GLOBAL__N_17lib_apiEhPhm": ("bound", ENGINE_ENTRY_BYTES, None),
    "_ZN12_GLOBAL__N_18lib_initEv": ("bound", ENGINE_ENTRY_BYTES, None),
    "algorithm_func_table_init": ("bound", ENGINE_ENTRY_BYTES, None),
    "EFM_Init": ("bound", ROM_ROUTINE_BYTES, None),
    "EFlash_Set_Main_Permission": ("bound", ROM_ROUTINE_BYTES, None),
    "EFlash_Page_Erase": ("bound", ROM_ROUTINE_BYTES, None),
    "EFlash_Bulk_Program": ("bound", ROM_ROUTINE_BYTES, None),
    "EFlash_Recovery_to_Boot": ("bound", ROM_ROUTINE_BYTES, None),
    "_ZN12_GLOBAL__N_19end_matchE8MatchEnds": ("type", "void(MatchEnd, s16, u16)"),
    # The phone protocols' command tables, and protocol B's policy, which wraps the one it found.
    "vornelFsmTask": ("table", "firmware/logic/vornel_fsm.cpp", "kCommands"),
    "zembraExcFunc": ("table", "firmware/logic/zembra_fsm.cpp", "kCommands"),
    "_ZN12_GLOBAL__N_116watch_enrolmentsE11app_event_tPv": ("type_other", "s8(app_event_t, void*)"),
    "__main": ("init_array",),
    # The board layer's call-backs, handed to the platform as one record: the fields each calls.
    "_ZN12_GLOBAL__N_111motor_enterEi": ("record", BOARD_CALLBACKS, ["bsp_motor_notify_callback"]),
    "gpioISR": ("record", BOARD_CALLBACKS, ["app_touch_callback", "app_usb_detect_callback"]),
    "platform_tick_1ms": ("record", BOARD_CALLBACKS, ["app_timer_1ms_tick_func0", "app_timer_1ms_tick_func1"]),
    "uart_deliver": ("record", UART_UPCALLS, ["receive"]),
    "uartReadBuff": ("record", UART_UPCALLS, ["receive"]),
    "Uart_timer_isr": ("record", UART_UPCALLS, ["count_tick", "receive"]),
    "_ZN12_GLOBAL__N_110uart_burstEPht": ("record", BOARD_CALLBACKS, ["app_uart_receive_callback"]),
    "_ZN12_GLOBAL__N_17pin_setEhh": ("record", LED_PINS, ["set"]),
    "_ZN12_GLOBAL__N_17pin_getEh": ("record", LED_PINS, ["get"]),
    "deregister_tm_clones": ("none",),
    "register_tm_clones": ("none",),
}
# The C library's formatter calls its output routine through a pointer.
LIBC_OUTPUT = ("__ssputs_r", "__sfputs_r", "__sprint_r", "_fputs_r")


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


class Image:
    def __init__(self, objdump, elf):
        self.funcs = {}      # start address -> name
        self.ends = {}       # name -> end address
        self.insns = {}      # name -> [(address, mnemonic, operands)]
        name = None
        for line in run(objdump, "-d", "--no-show-raw-insn", elf).splitlines():
            m = re.match(r"^([0-9a-f]+) <(.+)>:$", line)
            if m:
                name = m.group(2)
                self.funcs[int(m.group(1), 16)] = name
                self.insns[name] = []
                continue
            m = re.match(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
            if m and name:
                self.insns[name].append((int(m.group(1), 16), m.group(2), m.group(3)))
        starts = sorted(self.funcs)
        for i, a in enumerate(starts):
            self.ends[self.funcs[a]] = starts[i + 1] if i + 1 < len(starts) else a + 0x10000
        self.words = {}      # section -> [(address, word)]
        section = None
        for line in run(objdump, "-s", elf).splitlines():
            m = re.match(r"^Contents of section (\S+):", line)
            if m:
                section = m.group(1)
                self.words[section] = []
                continue
            m = re.match(r"^ ([0-9a-f]+) ((?:[0-9a-f]{2,8} ?){1,4})", line)
            if m and section:
                base = int(m.group(1), 16)
                data = bytes.fromhex(m.group(2).replace(" ", ""))
                for off in range(0, len(data) - 3, 4):
                    self.words[section].append((base + off, int.from_bytes(data[off:off + 4], "little")))

    def address_taken(self):
        """Functions whose Thumb address appears as data anywhere in the image."""
        taken = set()
        for words in self.words.values():
            for _, w in words:
                if w & 1 and (w & ~1) in self.funcs:
                    taken.add(self.funcs[w & ~1])
        return taken

    def section_functions(self, section):
        return {self.funcs[w & ~1] for _, w in self.words.get(section, []) if (w & ~1) in self.funcs}


def read_ci(root):
    """Frame sizes and types from the compiler's call-graph files."""
    frames, types, dynamic = {}, {}, set()
    for folder, _, files in os.walk(root):
        for f in files:
            if not f.endswith(".ci"):
                continue
            with open(os.path.join(folder, f), encoding="utf-8", errors="replace") as ci:
                for line in ci:
                    m = re.match(r'node: \{ title: "([^"]+)" label: "(.*?)\\n.*?\\n(\d+) bytes \(([a-z,]+)\)', line)
                    if not m:
                        continue
                    title, signature, size, kind = m.group(1), m.group(2), int(m.group(3)), m.group(4)
                    # Images share most objects; where two define one name, count the larger frame.
                    frames[title] = max(size, frames.get(title, 0))
                    if "dynamic" in kind and "bounded" not in kind:
                        dynamic.add(title)
                    t = re.match(r"^(.*?)\s*(?:[\w:{}~]+)\((.*)\)$", signature)
                    if t:
                        types[title] = normal_type(t.group(1) + "(" + t.group(2) + ")")
    return frames, types, dynamic


def normal_type(t):
    t = t.replace("unsigned char", "uint8_t").replace("signed char", "s8").replace(" *", "*")
    return re.sub(r"\s+", " ", t).replace("( ", "(").strip()


def prologue_frame(insns):
    """Bytes a function's prologue reserves: pushes, FPU pushes and stack-pointer subtractions."""
    size, dynamic = 0, False
    for _, op, args in insns[:12]:
        if op.startswith("push") or op.startswith("stmdb") and args.startswith("sp!"):
            size += 4 * count_registers(args)
        elif op.startswith("vpush"):
            regs = count_registers(args)
            size += (8 if "d" in args else 4) * regs
        elif op.startswith("sub") and re.match(r"sp, (sp, )?#", args):
            size += int(re.search(r"#(\d+)", args).group(1))
        elif op.startswith("sub") and args.startswith("sp, "):
            dynamic = True
    return size, dynamic


def count_registers(args):
    regs = re.search(r"\{(.*)\}", args).group(1)
    n = 0
    for part in regs.split(","):
        part = part.strip()
        if "-" in part:
            a, b = part.split("-")
            n += int(re.sub(r"\D", "", b)) - int(re.sub(r"\D", "", a)) + 1
        elif part:
            n += 1
    return n


def source_table(root, path, array):
    """Identifiers in the initializer of ARRAY in a source file: the functions a table holds."""
    with open(os.path.join(root, path), encoding="utf-8") as f:
        text = f.read()
    body = re.search(re.escape(array) + r"(?:\[\])?\s*=\s*\{(.*?)\n\};", text, re.S).group(1)
    return set(re.findall(r"\b[A-Za-z_]\w*\b", body))


def record_fields(root, header, struct, source, record):
    """Field name -> function for a record of function pointers initialised in field order."""
    with open(os.path.join(root, header), encoding="utf-8") as f:
        text = f.read()
    body = re.search(r"typedef struct \{(.*?)\}\s*" + re.escape(struct) + ";", text, re.S).group(1)
    fields = re.findall(r"\(\*(\w+)\)", body)
    with open(os.path.join(root, source), encoding="utf-8") as f:
        text = f.read()
    init = re.search(re.escape(record) + r"\s*=\s*\{(.*?)\};", text, re.S).group(1)
    values = [v.strip() for v in init.split(",") if v.strip()]
    return dict(zip(fields, values))


def main():
    objdump, elf, ci_root, stack_bytes, source_root = sys.argv[1:6]
    stack_bytes = int(stack_bytes)
    rules = INDIRECT
    if len(sys.argv) > 6:
        with open(sys.argv[6], encoding="utf-8") as f:
            rules = {k: tuple(v) for k, v in json.load(f)["indirect"].items()}
    image = Image(objdump, elf)
    frames, types, dynamic_frames = read_ci(ci_root)
    taken = image.address_taken()
    names = set(image.insns)
    # Source identifiers to image symbols (C++ names are mangled, functions in unnamed namespaces
    # and overloads share an identifier).
    by_identifier = {}
    plain = sorted(names)
    for sym, full in zip(plain, demangle(objdump, plain)):
        ident = re.sub(r"\(.*$", "", full).split("::")[-1]
        by_identifier.setdefault(ident, set()).add(sym)

    def frame(name):
        if name in frames:
            return frames[name], name in dynamic_frames
        return prologue_frame(image.insns[name])

    def of_type(t):
        return {n for n in taken if types.get(n) == normal_type(t)}

    calls, extra, notes, unresolved = {}, {}, [], []
    for name, insns in image.insns.items():
        targets, bound = set(), 0
        for addr, op, args in insns:
            # Calls and tail calls: a branch whose target is another function's first instruction.
            m = re.match(r"^([0-9a-f]+) <([^>+]+)>", args)
            if m and op.startswith("b") and not op.startswith(("bx", "bic", "bfi", "bfc", "bkpt")):
                target = int(m.group(1), 16)
                # A branch back to its own start is a loop; a call to it is recursion.
                if target in image.funcs and (image.funcs[target] != name or op.startswith("bl")):
                    targets.add(image.funcs[target])
                continue
            indirect = op.startswith(("blx", "bx")) and re.match(r"^(r\d+|ip)$", args)
            if not indirect:
                continue
            rule = rules.get(name)
            if rule is None and name in ("_printf_common", "_printf_i", "_svfprintf_r", "_vfprintf_r", "_svfiprintf_r"):
                targets |= {f for f in LIBC_OUTPUT if f in names}
                continue
            if rule is None:
                unresolved.append(name)
                targets |= taken
                continue
            if rule[0] == "type":
                targets |= of_type(rule[1])
            elif rule[0] == "type_other":
                targets |= of_type(rule[1]) - {name}
            elif rule[0] == "table":
                for ident in source_table(source_root, rule[1], rule[2]):
                    targets |= by_identifier.get(ident, set())
            elif rule[0] == "record":
                held = record_fields(source_root, *rule[1])
                for field in rule[2]:
                    targets |= by_identifier.get(held[field], set())
            elif rule[0] == "init_array":
                targets |= image.section_functions(".init_array") | image.section_functions(".preinit_array")
            elif rule[0] == "bound":
                bound = max(bound, rule[1])
                if rule[2]:
                    extra.setdefault(name, set()).update(of_type(rule[2]))
        calls[name] = targets
        if bound:
            extra.setdefault(name, set())
            extra[name + "#bound"] = bound

    depth, path, cycles = {}, {}, []

    def visit(name, stack):
        if name in depth:
            return depth[name]
        if name in stack:
            cycles.append(stack[stack.index(name):] + [name])
            return None
        stack.append(name)
        own, dyn = frame(name)
        best, via = 0, None
        children = [(c, 0) for c in calls.get(name, ())]
        # Code outside the image runs on this stack, and what it calls back on top of it.
        outside = extra.get(name + "#bound", 0)
        if outside:
            children.append((None, outside))
            for c in extra.get(name, ()):
                children.append((c, outside))
        for child, base in children:
            d = base if child is None else visit(child, stack)
            if d is None:
                stack.pop()
                depth[name] = None
                return None
            if child is not None:
                d += base
            if d > best:
                best, via = d, child
        stack.pop()
        if dyn:
            cycles.append([name + " (frame of variable size)"])
            depth[name] = None
            return None
        depth[name] = own + best
        path[name] = via
        return depth[name]

    def chain(name):
        out = []
        while name is not None:
            out.append(name)
            name = path.get(name)
        return out

    vectors = [w for _, w in image.words.get(".isr_vector", [])]
    handlers = []
    for i, w in enumerate(vectors[1:], start=1):
        if (w & ~1) in image.funcs:
            h = image.funcs[w & ~1]
            if h not in handlers:
                handlers.append(h)
    reset = image.funcs.get(vectors[1] & ~1) if len(vectors) > 1 else None
    lines = []
    thread = visit(reset, []) if reset else None
    task = visit("oslock_task", []) if "oslock_task" in names else None
    for c in cycles:
        lines.append("  unbounded: " + " -> ".join(demangle(objdump, c)))
    if not cycles:
        lines.append("  no recursion: the call graph, calls through pointers included, has no cycle")
    if "oslock_task" in names:
        lines.append(f"  lock task (oslock_task): {fmt(task)}")
    lines.append(f"  thread (reset, main, lock task): {fmt(thread)}   {' > '.join(demangle(objdump, chain(reset))[:8])}")
    isr_depths = []
    for h in handlers:
        if h == reset:
            continue
        d = visit(h, [])
        if d is not None:
            d += EXCEPTION_FRAME
        isr_depths.append((h, d))
    named = [(h, d) for h, d in isr_depths if not h.startswith("Default_Handler")]
    for h, d in sorted(isr_depths, key=lambda x: -(x[1] or 1 << 30)):
        deepest = " > ".join(demangle(objdump, chain(h))[1:6])
        lines.append(f"  interrupt {demangle(objdump, [h])[0]}: {fmt(d)}" + (f"   {deepest}" if deepest else ""))
    if thread is not None and all(d is not None for _, d in isr_depths):
        one = thread + max((d for _, d in isr_depths), default=0)
        nested = thread + sum(d for _, d in isr_depths)
        lines.append(f"  worst case, one interrupt at a time: {one} of {stack_bytes} bytes ({one * 100 // stack_bytes} %)")
        lines.append(f"  worst case, every handler nested: {nested} of {stack_bytes} bytes ({nested * 100 // stack_bytes} %)")
    lines.append(f"  (interrupt entry {EXCEPTION_FRAME} bytes each; ROM routines bounded at {ROM_ROUTINE_BYTES}, "
                 f"matching-library entries at {ENGINE_ENTRY_BYTES}; handlers that share one entry counted once; "
                 f"{len(named)} handlers)")
    if unresolved:
        lines.append("  calls through pointers counted as reaching every address-taken function, in: " +
                     ", ".join(demangle(objdump, sorted(set(unresolved)))))
    print("stack depth\n" + "\n".join(lines))
    return 0


def fmt(d):
    return "unbounded" if d is None else f"{d} bytes"


def demangle(objdump, names):
    filt = objdump.replace("objdump", "c++filt")
    try:
        out = run(filt, *names).splitlines()
        return out if len(out) == len(names) else names
    except (OSError, subprocess.CalledProcessError):
        return names


if __name__ == "__main__":
    sys.exit(main())
