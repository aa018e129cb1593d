"""A new export is a new minor version, with a changelog entry that tells of
it. Three files keep the record: the Debian symbols file names the version
that brought each export (and must list exactly the export table's), each
changelog entry says how many C functions the library then has and names
the ones it brought, and the header's version is the newest entry's.

The rules run on this tree's files, which must pass, and on altered copies,
each of which must fail for its reason: a check that passes everything
would otherwise go unnoticed.
   export_versions.py SOURCE_DIR"""
import re
import sys

from tessary_test_support import check, report

source = sys.argv[1]
NUMBERS = ("zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen "
           "sixteen seventeen eighteen nineteen twenty").split()


def read(path):
    with open(f"{source}/{path}") as f:
        return f.read()


def version_key(text):
    return tuple(int(part) for part in text.split("."))


def problems(table, symbols, changelog, header):
    """What is wrong with the record, as a list of texts (empty: nothing)."""
    found = []
    exports = re.findall(r"^ *X\((\w+), ", table, re.M)
    node = "TESSARY_0"
    since = {name: version for name, version in re.findall(r"^ (\w+)@" + node + r" (\S+)$", symbols, re.M)
             if name != node}
    if set(since) != set(exports):
        found.append(f"the symbols file lists {sorted(since)}, the export table {sorted(exports)}: "
                     "a new export takes its line there with the new version")
    # Newest first, as a Debian changelog is.
    pairs = re.findall(r"^tessary \(([0-9.]+)\) [^\n]*\n(.*?)(?=^tessary \(|\Z)", changelog, re.M | re.S)
    entries, texts = [v for v, _ in pairs], [t for _, t in pairs]
    if not entries:
        return found + ["no changelog entries"]
    header_version = re.search(r'^#define TESSARY_VERSION "([0-9.]+)"', header, re.M).group(1)
    if header_version != entries[0]:
        found.append(f"the header says {header_version}, the newest changelog entry {entries[0]}")
    counts = {}
    for version, text in zip(entries, texts):
        stated = re.findall(r"\b(\w+) (?:plain )?C functions\b", text, re.I)
        if len(stated) != 1 or not (stated[0].isdigit() or stated[0].lower() in NUMBERS):
            found.append(f"changelog {version}: says how many C functions not once but {stated}")
            continue
        counts[version] = int(stated[0]) if stated[0].isdigit() else NUMBERS.index(stated[0].lower())
        have = sum(1 for v in since.values() if version_key(v) <= version_key(version))
        if counts[version] != have:
            found.append(f"changelog {version}: says {counts[version]} C functions, the symbols file has {have}")
    for name, version in sorted(since.items()):
        if version not in entries:
            found.append(f"{name} came in {version}, which has no changelog entry")
        elif version != entries[-1] and not re.search(rf"\b{name}\b", texts[entries.index(version)]):
            found.append(f"changelog {version} does not name {name}, which it brought")
    # Oldest to newest: more exports is a new minor version (or major).
    ordered = [v for v in reversed(entries) if v in counts]
    for old, new in zip(ordered, ordered[1:]):
        (major, minor, patch), before = version_key(new), version_key(old)
        if counts[new] > counts[old] and ((major, minor) <= before[:2] or patch != 0):
            found.append(f"{new} brings exports: it must be a new minor version after {old}, as x.y.0")
        if counts[new] < counts[old] and major <= before[0]:
            found.append(f"{new} takes exports away, which breaks hosts: a new major version and soname")
    return found


files = {
    "table": read("src/exports/ExportTable.h"),
    "symbols": read("cmake/debian/libtessary0.symbols"),
    "changelog": read("cmake/debian/changelog.in"),
    "header": read("include/tessary.h"),
}
check("this tree's record", problems(**files), [])

# Altered copies. A new export, Sample, and what a release of it changes.
current = re.search(r'^#define TESSARY_VERSION "([0-9.]+)"', files["header"], re.M).group(1)
major, minor, patch = version_key(current)
count = len(re.findall(r"^ *X\(", files["table"], re.M))
next_minor = f"{major}.{minor + 1}.0"
table = files["table"].replace("    X(EvalRuby, ", '    X(Sample, 99, 0, sample, "a new export")\\\n    X(EvalRuby, ')


def symbols(version):
    return files["symbols"] + f" Sample@TESSARY_0 {version}\n"


def header(version):
    return files["header"].replace(f'TESSARY_VERSION "{current}"', f'TESSARY_VERSION "{version}"')


def entry(version, text):
    return f"tessary ({version}) unstable; urgency=medium\n\n  * {text}\n\n -- A <a@b>  date\n\n" + files["changelog"]


released = entry(next_minor, f"{NUMBERS[count + 1].capitalize()} C functions: Sample is new.")
cases = [
    ("the table alone", dict(table=table), "the symbols file lists"),
    ("the table and the symbols file at the current version", dict(table=table, symbols=symbols(current)),
     f"changelog {current}: says {count} C functions, the symbols file has {count + 1}"),
    ("no changelog entry", dict(table=table, symbols=symbols(next_minor), header=header(next_minor)),
     f"Sample came in {next_minor}, which has no changelog entry"),
    ("the header left behind", dict(table=table, symbols=symbols(next_minor), changelog=released),
     f"the header says {current}, the newest changelog entry {next_minor}"),
    ("an entry that does not name it",
     dict(table=table, symbols=symbols(next_minor), header=header(next_minor),
          changelog=released.replace("Sample is new", "one is new")),
     f"changelog {next_minor} does not name Sample"),
    ("a patch version",
     dict(table=table, symbols=symbols(f"{major}.{minor}.{patch + 1}"), header=header(f"{major}.{minor}.{patch + 1}"),
          changelog=released.replace(next_minor, f"{major}.{minor}.{patch + 1}", 1)),
     "must be a new minor version"),
    ("a wrong count",
     dict(table=table, symbols=symbols(next_minor), header=header(next_minor),
          changelog=released.replace(NUMBERS[count + 1].capitalize(), NUMBERS[count].capitalize(), 1)),
     f"says {count} C functions, the symbols file has {count + 1}"),
]
for what, changes, reason in cases:
    found = problems(**{**files, **changes})
    if not any(reason in p for p in found):
        check(f"{what}: fails for '{reason}'", found, [f"... {reason} ..."])
# And the release done right passes.
check("a new minor version with its entry",
      problems(**{**files, **dict(table=table, symbols=symbols(next_minor), header=header(next_minor),
                                  changelog=released)}), [])
sys.exit(report())
