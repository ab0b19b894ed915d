#!/usr/bin/env bash
# Builds the project, then starts the viewer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh build
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
echo "Built. The viewer is not part of the build yet; the header model is in build/header/."
