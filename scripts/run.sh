#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kovantri. Without a desktop display or an
# external monitor it runs on the simulated desktop and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target kovantri
exec ./build/dev/kovantri "$@"
