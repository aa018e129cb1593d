#!/usr/bin/env python3
"""Checks a Windows DLL's export table: every export of the C interface
under its plain undecorated name at its fixed ordinal, nothing else; on
i686 a 32-bit image whose exports return with the stdcall stack clean-up
their argument bytes call for (the one proof of the calling convention a
machine that cannot run 32-bit code can give).

usage: check_exports.py OBJDUMP DLL POINTER_SIZE EXPORT_TABLE"""
import re
import subprocess
import sys


def read_table(path):
    """The export table (src/exports/ExportTable.h): name: (ordinal, bytes of arguments)."""
    with open(path) as f:
        entries = re.findall(r"^ *X\((\w+), (\d+), (\d+), \w+, \"", f.read(), re.M)
    return {name: (int(ordinal), int(size)) for name, ordinal, size in entries}


def main():
    objdump, dll, pointer_size = sys.argv[1], sys.argv[2], int(sys.argv[3])
    expected = read_table(sys.argv[4])
    if not expected:
        print(f"FAIL: no exports read from {sys.argv[4]}")
        return 1
    headers = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    failures = []

    image = re.search(r"file format (\S+)", headers).group(1)
    want_image = "pei-i386" if pointer_size == 4 else "pei-x86-64"
    if image != want_image:
        failures.append(f"image is {image}, not {want_image}")

    base = int(re.search(r"Ordinal Base\s+(\d+)", headers).group(1))
    image_base = int(re.search(r"ImageBase\s+([0-9a-fA-F]+)", headers).group(1), 16)
    rvas = {}
    table = headers[headers.index("Export Address Table"):]
    for index, rva in re.findall(r"\[\s*(\d+)\] \+base\[\s*\d+\]\s+([0-9a-fA-F]+) Export RVA", table):
        rvas[int(index) + base] = int(rva, 16)
    names = {}
    name_table = table[table.index("[Ordinal/Name Pointer] Table"):]
    name_table = name_table[:name_table.find("\n\n") if "\n\n" in name_table else None]
    for index, name in re.findall(r"\[\s*(\d+)\] (\S+)", name_table):
        names[name] = int(index) + base

    if set(names) != set(expected):
        failures.append(f"exported names {sorted(names)}, expected {sorted(expected)}")
    for name, (ordinal, _) in expected.items():
        if names.get(name) != ordinal:
            failures.append(f"{name} at ordinal {names.get(name)}, expected {ordinal}")
    if any("@" in name for name in names):
        failures.append("decorated names exported")

    if pointer_size == 4:
        # Each export's own code must end with `ret $N` for its N argument
        # bytes (a plain `ret` where it takes none).
        code = subprocess.run([objdump, "-d", "--no-show-raw-insn", dll], check=True, capture_output=True,
                              text=True).stdout
        for name, (ordinal, size) in expected.items():
            address = rvas.get(ordinal)
            if address is None:
                continue
            start = code.find(f"\n{image_base + address:08x} <")
            if start < 0:
                failures.append(f"{name}: no code at {image_base + address:#x}")
                continue
            body = code[start:code.find("\n\n", start + 1)]
            rets = re.findall(r"\bret\s*(\$0x[0-9a-f]+)?", body)
            want = f"$0x{size:x}" if size else ""
            if not rets and not size and re.search(r"\bjmp\b", body):
                continue    # a tail call: without arguments the callee's plain ret is right
            if not rets or any(r != want for r in rets):
                failures.append(f"{name}: returns with {rets}, expected ret {want or '(no operand)'}")

    for failure in failures:
        print("FAIL:", failure)
    print(f"{dll}: {len(names)} exports checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
