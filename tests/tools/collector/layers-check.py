#!/usr/bin/env python3
"""The collector's layers depend only downwards: every header that a file of tools/collector/
includes from that folder belongs to the file's own CMake target or to one that the target links,
directly or through the targets it links. Reads tools/collector/CMakeLists.txt for the targets,
their sources and their links. Usage: layers-check.py SOURCE_DIR"""

import os
import re
import sys

# Headers without a source file of their own, and the target they belong to.
HEADER_ONLY = {"Report.h": "ombrex_collector_report"}


def main():
    folder = os.path.join(sys.argv[1], "tools", "collector")
    with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as f:
        cmake = re.sub(r"#.*", "", f.read())
    owner = {}  # source file -> target
    links = {}  # target -> collector targets it links
    for name, body in re.findall(r"add_(?:library|executable)\((\S+)\s+([^)]*)\)", cmake):
        for word in body.split():
            if word.endswith(".cpp"):
                owner[word] = name
        links.setdefault(name, set())
    for name, body in re.findall(r"target_link_libraries\((\S+)\s+([^)]*)\)", cmake):
        links.setdefault(name, set()).update(w for w in body.split() if w in links)

    def below(target):
        seen, todo = set(), [target]
        while todo:
            for linked in links.get(todo.pop(), ()):
                if linked not in seen:
                    seen.add(linked)
                    todo.append(linked)
        return seen

    def target_of(header):
        if header in HEADER_ONLY:
            return HEADER_ONLY[header]
        return owner.get(header[:-2] + ".cpp")

    problems = []
    for source in sorted(os.listdir(folder)):
        if not source.endswith((".cpp", ".h")):
            continue
        mine = owner.get(source) if source.endswith(".cpp") else target_of(source)
        if mine is None:
            problems.append("%s belongs to no target" % source)
            continue
        with open(os.path.join(folder, source), encoding="utf-8") as f:
            included = re.findall(r'#include "tools/collector/([A-Za-z]+\.h)"', f.read())
        for header in included:
            theirs = target_of(header)
            if theirs is None:
                problems.append("%s includes %s, which belongs to no target" % (source, header))
            elif theirs != mine and theirs not in below(mine):
                problems.append("%s (%s) includes %s of %s, which is not below it" %
                                (source, mine, header, theirs))
    for problem in problems:
        print(problem)
    print("%d files of %d targets checked, %d problems" % (
        len([s for s in os.listdir(folder) if s.endswith((".cpp", ".h"))]), len(links),
        len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
