#!/usr/bin/env bash
# Installs what is missing, builds everything, lints the QML and runs every test through
# ctest, headless.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# Warnings fail the build here, so none slips in unnoticed.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build -j"$(nproc)"
# Every QML module's qmllint target; qmllint exits non-zero on any warning, which fails here.
cmake --build build --target all_qmllint
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --timeout 600
