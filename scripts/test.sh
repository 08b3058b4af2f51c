#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (the x11, audio and keyring ones
# start their own private servers through scripts/with-*.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev -j "$(nproc)"
jobs=$(( $(nproc) > 2 ? $(nproc) : 2 ))
ctest --preset dev -j "$jobs"
