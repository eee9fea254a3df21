#!/usr/bin/env bash
# Installs what the libFuzzer build needs on top of the usual packages: clang and its runtime
# libraries (libFuzzer, ASan, UBSan). The normal build and tests never need these.
set -euo pipefail
exec "$(dirname "$0")/install-deps.sh" clang libclang-rt-14-dev
