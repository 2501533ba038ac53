#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Burnhaven and starts it on the
# simulated board with the sample description files.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake --preset release
cmake --build --preset release -j 8
exec build/release/bin/burnhaven "$@"
