#!/usr/bin/env bash
# Installs what is missing, builds optimised as the release does (the `ci` preset), and runs
# every test (the x11, audio and keyring ones start their own private servers through
# scripts/with-*.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset ci
cmake --build --preset ci -j "$(nproc)"
jobs=$(( $(nproc) > 2 ? $(nproc) : 2 ))
ctest --preset ci -j "$jobs"
