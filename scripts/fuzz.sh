#!/bin/sh
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, and runs each for a bounded
# time: FUZZ_SECONDS (default 60) a target. Each starts from its committed
# seeds in tests/fuzz/corpus/<target>; what it finds new is kept in
# build-fuzz/corpus/<target>, an input that fails in build-fuzz/findings/.
# Fails when any target finds a crash, a leak, undefined behaviour or a
# broken rule of its own.
set -e
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
launcher=""
command -v ccache >/dev/null && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
cmake -S . -B build-fuzz -DKESTOVAR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo $launcher
targets="BookLoad BirthdayScan IniFile NameDeclension JpegDecoder"
for t in $targets; do
  cmake --build build-fuzz -j "$(nproc)" --target "fuzz_$t"
done
mkdir -p build-fuzz/findings
for t in $targets; do
  mkdir -p "build-fuzz/corpus/$t"
  echo "== $t: $seconds s"
  build-fuzz/tests/fuzz/"fuzz_$t" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/findings/$t-" \
    "build-fuzz/corpus/$t" "tests/fuzz/corpus/$t" 2>"build-fuzz/$t.log" || {
      tail -n 60 "build-fuzz/$t.log"
      echo "fuzz target $t failed; the input is in build-fuzz/findings/" >&2
      exit 1
    }
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "build-fuzz/$t.log" | sed "s/^/$t /"
done
