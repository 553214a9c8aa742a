#!/bin/sh
# Installs what is missing, builds and starts Kestovar.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec build/program/Kestovar "$@"
