#!/usr/bin/python3
"""The distributed program reaches the command only through its published
headers: no source under mpi/ includes a header of app/.

    no_app_includes.py SOURCE_DIR
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def main():
    root = os.path.abspath(sys.argv[1])
    mpi = os.path.join(root, "mpi")
    # Where a quoted include is looked for: beside the file, then the
    # include directories the program is built with.
    found = []
    for folder, _, names in os.walk(mpi):
        for name in names:
            if not name.endswith((".cpp", ".h", ".c")):
                continue
            path = os.path.join(folder, name)
            with open(path) as f:
                text = f.read()
            for header in INCLUDE.findall(text):
                places = [os.path.join(folder, header), os.path.join(mpi, header),
                          os.path.join(root, "src", header), os.path.join(root, "include", header)]
                if any(os.path.exists(p) for p in places):
                    continue
                if os.path.exists(os.path.join(root, "app", header)):
                    found.append(f"{os.path.relpath(path, root)}: includes app/{header}")
                else:
                    found.append(f"{os.path.relpath(path, root)}: includes {header}, found nowhere")
    for f in found:
        print("FAIL:", f)
    print(f"{len(found)} problems")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
