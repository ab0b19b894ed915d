#!/usr/bin/env bash
# Builds the project, then starts the viewer.
set -euo pipefail
cd "$(dirname "$0")"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: set DISPLAY (X11) or WAYLAND_DISPLAY to start the viewer." >&2
  exit 1
fi
scripts/install-deps.sh build
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target NimboAnalyzeHeader nimbo-hdr
exec build/app/NimboAnalyzeHeader
