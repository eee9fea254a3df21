#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring (a real Secret
# Service), with HOME and the XDG folders pointed at a fresh temporary folder that is removed
# on exit, so the user's keyring and settings are never touched. Exits with the command's status.
#   tests/with-keyring.sh COMMAND [ARGS...]
set -eu

if [ "$#" -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "with-keyring.sh: $tool not found (scripts/install-deps.sh installs it)" >&2
        exit 2
    fi
done

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/sketchmind-keyring.XXXXXX")
trap 'rm -rf "$sandbox"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -m 700 "$sandbox/home" "$sandbox/data" "$sandbox/config" "$sandbox/cache" "$sandbox/runtime"

export HOME="$sandbox/home"
export XDG_DATA_HOME="$sandbox/data"
export XDG_CONFIG_HOME="$sandbox/config"
export XDG_CACHE_HOME="$sandbox/cache"
export XDG_RUNTIME_DIR="$sandbox/runtime"
# Tests that need the sandbox refuse to run without it.
export SKETCHMIND_KEYRING_SANDBOX=1
# No desktop hints: the keychain library must pick the Secret Service.
unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION \
    GNOME_KEYRING_CONTROL SSH_AUTH_SOCK DBUS_SESSION_BUS_ADDRESS 2>/dev/null || true

# The keyring daemons end with the session bus when the command returns. Without the unlock
# step a store would wait for a GUI prompter and fail.
set +e
dbus-run-session -- sh -c '
    log="$XDG_RUNTIME_DIR/keyring.log"
    if ! gnome-keyring-daemon --start --daemonize --components=secrets >"$log" 2>&1 ||
       ! printf %s sketchmind | gnome-keyring-daemon --replace --daemonize --unlock >>"$log" 2>&1
    then
        echo "with-keyring.sh: gnome-keyring did not start:" >&2
        cat "$log" >&2
        exit 2
    fi
    "$@"
' with-keyring "$@"
status=$?
exit "$status"
