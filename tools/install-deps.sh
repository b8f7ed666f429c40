#!/usr/bin/env bash
# Checks for the build and test toolchain and installs what is missing with
# apt-get (Debian). Safe to run repeatedly.
set -euo pipefail

need=()
command -v g++ >/dev/null || need+=(g++)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v make >/dev/null || need+=(make)
command -v pkg-config >/dev/null || need+=(pkg-config)
command -v clang++ >/dev/null || need+=(clang)
command -v python3 >/dev/null || need+=(python3)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
# Graphviz's dot draws the pictures of `cartree grow --svg`.
command -v dot >/dev/null || need+=(graphviz)
# The man pages are made from the command's --help; the Debian package's
# dependencies are found by dpkg-shlibdeps, which CPack runs with file.
command -v help2man >/dev/null || need+=(help2man)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v file >/dev/null || need+=(file)
# The Python module: built for and tested with Debian's interpreter.
[ -x /usr/bin/python3 ] || need+=(python3)
ls /usr/include/python3*/Python.h >/dev/null 2>&1 || need+=(python3-dev)
[ -f /usr/include/pybind11/pybind11.h ] || need+=(pybind11-dev)
/usr/bin/python3 -c "import numpy" 2>/dev/null || need+=(python3-numpy)
/usr/bin/python3 -c "import pytest" 2>/dev/null || need+=(python3-pytest)
/usr/bin/python3 -c "import sklearn" 2>/dev/null || need+=(python3-sklearn)
# The module's tests of pandas tables (nullable columns, pickled frames).
/usr/bin/python3 -c "import pandas" 2>/dev/null || need+=(python3-pandas)
# The module's docstring check (numpydoc's own validation).
/usr/bin/python3 -c "import numpydoc" 2>/dev/null || need+=(python3-numpydoc)
# Growth on a cluster runs on Dask's distributed scheduler.
/usr/bin/python3 -c "import dask" 2>/dev/null || need+=(python3-dask)
/usr/bin/python3 -c "import distributed" 2>/dev/null || need+=(python3-distributed)

if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi
echo "toolchain ready: $(g++ --version | head -n1); $(cmake --version | head -n1)"
