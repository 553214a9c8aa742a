#!/bin/sh
# Configures and builds into build/ (the program lands in build/program/).
#
#   scripts/build.sh            everything: the program, its tests and benchmarks
#   scripts/build.sh TARGET...  only those targets and what they need
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ $# -gt 0 ]; then
  for target in "$@"; do
    set -- "$@" --target "$target"
    shift
  done
fi
cmake --build build -j "$(nproc)" "$@"
