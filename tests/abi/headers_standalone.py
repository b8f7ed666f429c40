#!/usr/bin/env python3
"""Checks that the public header set stands on its own.

Each public header must compile as the only include of a host translation
unit, with the warnings a host might turn on made errors, and the umbrella
header must include every other public header: a host that includes one
header, or only the umbrella, then never meets a missing declaration.
"""
import os
import re
import subprocess
import sys
import tempfile

FLAGS = ["-std=c++17", "-fsyntax-only", "-Wall", "-Wextra", "-Wpedantic", "-Werror"]


def main():
    compiler, include_dir = sys.argv[1], sys.argv[2]
    header_dir = os.path.join(include_dir, "cartree")
    headers = sorted(h for h in os.listdir(header_dir) if h.endswith(".h"))
    failures = 0

    with open(os.path.join(header_dir, "cartree.h")) as umbrella:
        included = set(re.findall(r'#include "cartree/([^"]+)"', umbrella.read()))
    for h in headers:
        if h != "cartree.h" and h not in included:
            print(f"FAIL cartree.h does not include {h}")
            failures += 1

    with tempfile.TemporaryDirectory() as work:
        for h in headers:
            tu = os.path.join(work, "probe.cpp")
            with open(tu, "w") as f:
                # Twice, to check the include guard as well.
                f.write(f'#include "cartree/{h}"\n#include "cartree/{h}"\n')
            out = subprocess.run([compiler, *FLAGS, "-I", include_dir, tu],
                                 capture_output=True, text=True)
            if out.returncode != 0:
                print(f"FAIL {h} does not compile on its own:\n{out.stderr}")
                failures += 1
            else:
                print(f"ok   {h}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
