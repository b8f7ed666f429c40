#!/usr/bin/env python3
"""Checks that the layers under src/ depend one way.

Each folder may include headers of the folders listed for it and no others:
the data layer (storage) and the public model (model) stand on the
foundation alone, so neither drags the growth machinery in.
"""
import os
import re
import sys

ALLOWED = {
    "foundation": {"foundation"},
    "storage": {"foundation", "storage"},
    "model": {"foundation", "model"},
    "statcore": {"foundation", "storage", "model", "statcore"},
    "cart": {"foundation", "storage", "model", "statcore", "cart"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"(\w+)/')


def main():
    src = sys.argv[1]
    failures = 0
    for layer, allowed in ALLOWED.items():
        folder = os.path.join(src, layer)
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            with open(path) as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m and m.group(1) in ALLOWED and m.group(1) not in allowed:
                        print(f"FAIL {layer}/{name}:{number} includes {m.group(1)}/")
                        failures += 1
    print("layers depend one way" if failures == 0 else f"{failures} includes cross a layer")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
