#!/usr/bin/env bash
# Installs what the libFuzzer build needs on top of scripts/install-deps.sh: clang and its
# runtime libraries (libFuzzer, ASan, UBSan). The normal build and tests never need these.
# Idempotent: only missing packages are installed. Works as root, uses sudo otherwise.
set -euo pipefail

"$(dirname "$0")/install-deps.sh"

packages=(clang libclang-rt-14-dev)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
