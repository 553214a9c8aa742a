#!/bin/sh
# Installs what is missing, builds and runs every test, then fuzzes each fuzz
# target for a bounded time (scripts/fuzz.sh).
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
(cd build && ctest --output-on-failure -j "$(nproc)")
scripts/fuzz.sh
