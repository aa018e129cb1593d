"""The library's structure as its includes draw it: every file includes only
files of its own layer or of the layers below, and no two modules (a header
and its source) include each other, however indirectly.

check_layers.py SRC_DIR: prints each fault and exits 1 when there is one."""
import os
import re
import sys

LAYERS = ["platform", "support", "interp", "eval", "state", "exports"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def modules(src):
    """{module: set of modules it includes}, a module being layer/stem."""
    graph = {}
    for layer in LAYERS:
        folder = os.path.join(src, layer)
        for name in sorted(os.listdir(folder)):
            stem, ext = os.path.splitext(name)
            if ext not in (".h", ".cpp"):
                continue
            module = f"{layer}/{stem}"
            graph.setdefault(module, set())
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                for target in INCLUDE.findall(f.read()):
                    if target == "tessary.h":
                        continue  # the public header: plain C declarations
                    if "/" not in target:
                        target = f"{layer}/{target}"
                    if not os.path.exists(os.path.join(src, target)):
                        continue  # made by the build (embedded text), not a module
                    graph[module].add(os.path.splitext(target)[0])
    return graph


def faults(graph):
    found = []
    for module, targets in sorted(graph.items()):
        level = LAYERS.index(module.split("/")[0])
        for target in sorted(targets):
            if target not in graph:
                found.append(f"{module} includes {target}, which is not in a layer")
            elif LAYERS.index(target.split("/")[0]) > level:
                found.append(f"{module} includes {target}, a layer above it")
    # A circle: a module that reaches itself through the others.
    for start in sorted(graph):
        seen, stack = set(), [(start, [start])]
        while stack:
            module, path = stack.pop()
            for target in graph.get(module, ()):
                if target == module:
                    continue
                if target == start:
                    found.append("circle: " + " -> ".join(path + [start]))
                    stack = []
                    break
                if target not in seen:
                    seen.add(target)
                    stack.append((target, path + [target]))
    return found


if __name__ == "__main__":
    graph = modules(sys.argv[1])
    problems = faults(graph)
    for problem in problems:
        print(problem)
    print(f"{len(graph)} modules, {sum(len(t) for t in graph.values())} includes, {len(problems)} faults")
    sys.exit(1 if problems else 0)
