"""The installed manual pages: man renders each without a warning (as lintian
asks it), tessary(1) has an item for every switch the program's --help
lists and tessary(3) one for every export, and the example in tessary(3),
copied from the rendered page, builds against the installed files and
prints what the page says.
   man_pages.py MANDIR PROGRAM EXPORT_TABLE WORK_DIR [CC_FLAGS...]"""
import re
import subprocess
import sys

from tessary_test_support import check, report

mandir, program, table, work = sys.argv[1:5]
cc_flags = sys.argv[5:]


def render(section):
    page = f"{mandir}/man{section}/tessary.{section}.gz"
    done = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page],
                          env={"LC_ALL": "C.UTF-8", "MANWIDTH": "80", "PATH": "/usr/bin:/bin"},
                          capture_output=True, text=True)
    check(f"tessary({section}) renders without warnings", (done.returncode, done.stderr), (0, ""))
    return done.stdout


def tags(section):
    """The page's item heads (the line after each .TP), as text: hyphens
    plain, font changes left out."""
    text = subprocess.run(["zcat", f"{mandir}/man{section}/tessary.{section}.gz"], capture_output=True,
                          text=True).stdout
    heads = "\n".join(re.findall(r"^\.TP\n(.*)$", text, re.M))
    return re.sub(r"\\f[BIRP]", "", heads.replace("\\-", "-"))


def named(option, text):
    return re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])", text) is not None


render(1)
usage = subprocess.run([program, "--help"], capture_output=True, text=True).stdout
options = set()
for line in usage.splitlines():
    if re.match(r"  -", line):
        for form in re.split(r", ", re.split(r"\s{2,}", line.strip())[0]):
            options.add(re.match(r"--[\w-]+|-.", form).group(0))
check("options read from --help", len(options) > 20, True)
page = tags(1)
check("tessary(1) has no item for options of --help", sorted(o for o in options if not named(o, page)), [])

rendered = render(3)
exports = re.findall(r"^ *X\((\w+), ", open(table).read(), re.M)
page = tags(3)
check("tessary(3) has no item for exports", [e for e in exports if not named(e, page)], [])
example = re.search(r"^ +(#include <stdio.h>\n.*?\n +\}\n)", rendered, re.M | re.S)
check("tessary(3) has an example", example is not None, True)
if example:
    code = re.sub(r"^ {7}", "", example.group(1), flags=re.M)
    with open(f"{work}/example.c", "w") as f:
        f.write(code)
    built = subprocess.run(["cc", "-Wall", "-Werror", "-o", f"{work}/example", f"{work}/example.c", *cc_flags],
                           capture_output=True, text=True)
    check("tessary(3)'s example builds", (built.returncode, built.stderr), (0, ""))
    if built.returncode == 0:
        ran = subprocess.run([f"{work}/example"], capture_output=True)
        check("tessary(3)'s example prints", (ran.returncode, ran.stdout), (0, b"Hello from Ruby\r\n=> 42\n"))
sys.exit(report())
