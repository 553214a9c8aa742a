#!/bin/sh
# Checks every C++ source of the project against .clang-format, with Debian's
# clang-format. Usage: check_format.sh <project folder>. Prints each
# misformatted place and exits 1 when there is one.
set -eu
cd "$1"
format=$(command -v clang-format || command -v clang-format-14 || true)
if [ -z "$format" ]; then
    echo "clang-format is not installed (Debian package clang-format)" >&2
    exit 1
fi
find src tests bench -name '*.cpp' -o -name '*.h' | sort |
    xargs "$format" --dry-run --Werror --style=file
echo "every source file follows .clang-format"
