#!/usr/bin/env bash
# Runs a command under its own X display and D-Bus session, in scratch home and XDG folders, so
# that nothing it starts outlives it and nothing of the user's is touched. The bus starts none of
# the machine's services (tests/support/session-bus.conf).
set -euo pipefail
bus_config="$(cd "$(dirname "$0")/../support" && pwd)/session-bus.conf"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch"/{home,data,cache,config,runtime}
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" \
  XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" \
  NO_AT_BRIDGE=1 GDK_BACKEND=x11
unset DBUS_SESSION_BUS_ADDRESS

xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session --config-file="$bus_config" -- "$@"
