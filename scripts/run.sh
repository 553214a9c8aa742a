#!/bin/sh
# Installs what is missing, builds the program (not its tests) and starts it.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh Kestovar KestovarUi kestovar-vcard kestovar-sync
exec build/program/Kestovar "$@"
