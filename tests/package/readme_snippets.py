"""The README's commands, run as they stand, from a checkout of the sources,
against an install made as the README says:
   readme_snippets.py home SOURCE_DIR BUILD_DIR WORK_DIR
       the README's own install into $HOME/.local (HOME is WORK_DIR/home,
       and build/ the tree under test, built already), the files it lists,
       the examples, the manual pages, and its uninstall
   readme_snippets.py packages SOURCE_DIR ROOT LIBDIR DEB_DIR WORK_DIR
       the examples and the manual pages against the Debian packages' files,
       unpacked under ROOT (LIBDIR the library's folder under /usr), and the
       package files the README names, which are this version's in DEB_DIR
An unpacked root is not the system: the usual variables point the tools to
it where the packages need no setting at all (the compiler's and loader's
folders, pkg-config's, CMake's, man's). koffi, which the README has the
user install with npm, comes from scripts/setup.sh's cache."""
import glob
import os
import re
import subprocess
import sys

from tessary_test_support import Contains, check, fail, report

mode, source = sys.argv[1], sys.argv[2]
if mode == "home":
    build, work = sys.argv[3:5]
else:
    root, libdir, deb_dir, work = sys.argv[3:7]
expected = open(f"{source}/examples/hello.out").read()


def blocks(section):
    """The indented blocks of a section of the README, without the indent."""
    text = open(f"{source}/README.md").read()
    body = re.search(rf"^#+ {re.escape(section)}\n(.*?)(?=^#)", text, re.M | re.S)
    if not body:
        fail(f"README has no section '{section}'")
        return []
    found = re.findall(r"(?:^\n)((?:(?: {4}.*)?\n)+)", body.group(1), re.M)
    return [re.sub(r"^ {4}", "", b, flags=re.M).strip("\n") + "\n" for b in found if b.strip()]


def block(section, start):
    """The block of the section that starts with these words."""
    found = [b for b in blocks(section) if b.startswith(start)]
    if len(found) != 1:
        fail(f"README, {section}: {len(found)} blocks start with '{start}', not one")
        return "false\n"
    return found[0]


# A checkout: the examples, and for the install the tree under test as
# build/, with a scripts/build.sh that has nothing left to build.
checkout = f"{work}/checkout"
home = f"{work}/home"
os.makedirs(f"{checkout}/scripts")
os.makedirs(home)
os.symlink(f"{source}/examples", f"{checkout}/examples")
env = {k: v for k, v in os.environ.items()
       if k not in ("LD_LIBRARY_PATH", "PKG_CONFIG_PATH", "PKG_CONFIG_LIBDIR", "CMAKE_PREFIX_PATH", "MANPATH",
                    "CPATH", "LIBRARY_PATH", "DISPLAY")}
node_path = os.environ.get("TESSARY_NODE_MODULES", f"{os.environ['HOME']}/.cache/tessary-node/node_modules")
env.update(HOME=home, NODE_PATH=node_path)


def run(what, script, want_out=None, setup=""):
    """Runs a block with sh -e; its output ends with want_out (CR LF read as
    LF) and it warns of nothing."""
    done = subprocess.run(["sh", "-ec", setup + script], cwd=checkout, env=env, capture_output=True, text=True)
    out, err = done.stdout.replace("\r\n", "\n"), done.stderr
    check(f"{what}: status", (done.returncode, err if done.returncode else ""), (0, ""))
    check(f"{what}: no warnings", [l for l in err.splitlines() if re.search(r"warn", l, re.I)], [])
    if want_out is not None and not out.endswith(want_out):
        check(f"{what}: output", out, want_out)
    return out


if mode == "home":
    os.symlink(build, f"{checkout}/build")
    with open(f"{checkout}/scripts/build.sh", "w") as f:
        f.write("#!/bin/sh\n# The tree under test is built already.\n")
    os.chmod(f"{checkout}/scripts/build.sh", 0o755)
    run("install", block("Install and uninstall", "scripts/build.sh && cmake --install build"))
    prefix = f"{home}/.local"
    # The files it lists, each there (a link leading where it says), and nothing else.
    installed = {os.path.join(d, n) for d, _, names in os.walk(prefix) for n in names}
    listed = set()
    for line in block("Install and uninstall", "~/.local/bin/tessary").splitlines():
        path, _, target = line.partition(" -> ")
        matches = glob.glob(path.replace("~", home, 1))
        check(f"installed: {line}", bool(matches), True)
        for match in matches:
            if target:
                check(f"{match} leads to", os.readlink(match) if os.path.islink(match) else None, target)
        listed.update(matches)
    check("installed but not listed in README", sorted(installed - listed), [])
    # Debian's ~/.profile puts ~/.local/bin in PATH once the folder is there.
    env["PATH"] = f"{prefix}/bin:{env['PATH']}"
    library_setup = block("Install and uninstall", "export LD_LIBRARY_PATH=")
else:
    # The packages' folders, where the tools look by themselves on a system
    # with the packages installed.
    env.update(PKG_CONFIG_LIBDIR=f"{root}/usr/{libdir}/pkgconfig", PKG_CONFIG_SYSROOT_DIR=root,
               CMAKE_PREFIX_PATH=f"{root}/usr", LD_LIBRARY_PATH=f"{root}/usr/{libdir}",
               MANPATH=f"{root}/usr/share/man", PATH=f"{root}/usr/bin:{env['PATH']}")
    library_setup = ""
    commands = block("Install and uninstall", "sudo apt-get install ")
    version = re.search(r'^#define TESSARY_VERSION "(.*)"', open(f"{source}/include/tessary.h").read(), re.M).group(1)
    debs = sorted(f for f in os.listdir(deb_dir) if re.fullmatch(rf"[a-z0-9.+-]+_{re.escape(version)}_\w+\.deb", f))
    named = sorted(os.path.basename(w) for w in commands.split() if w.endswith(".deb"))
    check("the packages README installs", named, debs)
    packages = [subprocess.run(["dpkg-deb", "-f", f"{deb_dir}/{d}", "Package"], capture_output=True,
                               text=True).stdout.strip() for d in debs]
    purge = re.search(r"apt-get purge ([^#\n]*)", commands)
    check("the packages README purges", sorted(purge.group(1).split()) if purge else None, sorted(packages))

pages = run("man pages", block("Install and uninstall", "man tessary"))
check("man shows both pages", pages, Contains("TESSARY(1)", "TESSARY(3)"))
run("C with pkg-config", block("C with pkg-config", "export PKG_CONFIG_PATH="), expected)
run("C++ with CMake", block("C++ with CMake", "cmake -S examples/cmake"), expected)
run("Python", block("Python with ctypes", "python3 "), expected, library_setup)
if os.path.isdir(f"{node_path}/koffi"):
    run("Node", block("Node with koffi", "node "), expected, library_setup)
else:
    fail(f"koffi is not installed in {node_path} (scripts/setup.sh installs it)")

if mode == "home":
    run("uninstall", block("Install and uninstall", "xargs rm -f < build/install_manifest.txt"))
    left = [os.path.join(d, n) for d, _, names in os.walk(f"{home}/.local") for n in names]
    check("left after uninstalling", left, [])
sys.exit(report())
