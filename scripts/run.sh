#!/usr/bin/env bash
# Builds Sketchmind and runs it. The application starts its own service; without a display it
# runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target sketchmind sketchmind-service

app=(build/app/sketchmind "$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: running under Xvfb (set SKETCHMIND_SCREENSHOT=/tmp/shot.png to see it)."
    app=(xvfb-run -a -s "-screen 0 1280x900x24" "${app[@]}")
fi
exec "${app[@]}"
