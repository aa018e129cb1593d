#!/usr/bin/env python3
"""Checks that a Windows dist/ folder is complete: every DLL or extension in
it imports only DLLs that are in the folder itself or that Windows has. Wine
brings builtin copies of runtime DLLs (zlib1.dll among them), which hides a
missing one; the import tables do not. And that TessaryCore.dll takes only
Ruby's own functions from Ruby's DLL: that DLL also exports stand-ins for
system functions (Sleep, read, getenv ...), which need a Ruby thread. And
that the extensions built on the cross-built libraries (openssl, fiddle)
are there.

usage: check_dist.py OBJDUMP DIST TRIPLET [RUBY_PREFIX]"""
import glob
import os
import re
import subprocess
import sys


def main():
    objdump, dist, triplet = sys.argv[1:4]
    # DLLs that the cross toolchain's packages and the cross-built Ruby and
    # libraries bring: not part of Windows.
    toolchain = set()
    roots = [f"/usr/{triplet}", f"/usr/lib/gcc/{triplet}"] + [os.path.join(p, "bin") for p in sys.argv[4:5]]
    for root in roots:
        for path in glob.glob(os.path.join(root, "**", "*.dll"), recursive=True):
            toolchain.add(os.path.basename(path).lower())
    shipped = {name.lower() for name in os.listdir(dist) if name.lower().endswith(".dll")}
    modules = [p for p in glob.glob(os.path.join(dist, "**", "*"), recursive=True)
               if p.lower().endswith((".dll", ".so"))]
    failures = []
    for module in modules:
        headers = subprocess.run([objdump, "-p", module], check=True, capture_output=True, text=True).stdout
        for name in re.findall(r"DLL Name: (\S+)", headers):
            if name.lower() in toolchain and name.lower() not in shipped:
                failures.append(f"{os.path.relpath(module, dist)} imports {name}, which dist/ lacks")
        if os.path.basename(module).lower() == "tessarycore.dll":
            for dll, block in re.findall(r"DLL Name: (\S+)\n(.*?)(?=\n\s*\n)", headers, re.S):
                if "ruby" not in dll.lower():
                    continue
                names = re.findall(r"^\s+[0-9a-f]+\s+\d+\s+(\S+)", block, re.M)
                for name in names:
                    if not name.startswith(("rb_", "ruby_")):
                        failures.append(f"TessaryCore.dll takes {name} from {dll}, not from the system")
    for need in ("tessary.dll", "tessarycore.dll"):
        if need not in shipped:
            failures.append(f"{need} missing")
    extensions = {os.path.basename(m).lower() for m in modules}
    for need in ("openssl.so", "fiddle.so", "psych.so", "zlib.so"):
        if need not in extensions:
            failures.append(f"the {need} extension missing")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(modules)} modules checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
