#!/usr/bin/env bash
# Builds Sketchmind, starts the local realtime service and runs the application against it.
# Without a desktop keyring it brings up a private one; without a display it uses Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target sketchmind sketchmind-service sketchmind-render

port="${SKETCHMIND_PORT:-8765}"
log=$(mktemp "${TMPDIR:-/tmp}/sketchmind-service.XXXXXX")
build/service/sketchmind-service --port "$port" >"$log" 2>&1 &
service=$!
trap 'kill "$service" 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 50); do
    if grep -q "listening" "$log"; then break; fi
    if ! kill -0 "$service" 2>/dev/null; then cat "$log" >&2; exit 1; fi
    sleep 0.1
done
head -n 1 "$log"

app=(build/app/sketchmind "$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: running under Xvfb (set SKETCHMIND_SCREENSHOT=/tmp/shot.png to see it)."
    app=(xvfb-run -a -s "-screen 0 1280x900x24" "${app[@]}")
fi

# A Secret Service on the session bus is used as it is; otherwise a private gnome-keyring
# session keeps the key in a keyring of its own under ~/.local/share/sketchmind-keyring.
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] &&
    dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
        org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1; then
    "${app[@]}"
else
    keyrings="${XDG_DATA_HOME:-$HOME/.local/share}/sketchmind-keyring"
    mkdir -p -m 700 "$keyrings"
    echo "No desktop keyring: using a private one in $keyrings."
    SKETCHMIND_KEYRINGS="$keyrings" dbus-run-session -- sh -c '
        XDG_DATA_HOME="$SKETCHMIND_KEYRINGS" gnome-keyring-daemon --start --daemonize \
            --components=secrets >/dev/null 2>&1
        printf %s sketchmind | XDG_DATA_HOME="$SKETCHMIND_KEYRINGS" \
            gnome-keyring-daemon --replace --daemonize --unlock >/dev/null 2>&1
        exec "$@"' run "${app[@]}"
fi
