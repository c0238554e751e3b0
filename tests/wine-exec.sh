#!/usr/bin/env bash
# Runs a cross-built test program under Wine (the environment of tests/env.sh must be up).
[ -n "${WINE:-}" ] && [ -n "${WINEPREFIX:-}" ] || { echo "no Wine environment: source tests/env.sh and env_up first" >&2; exit 1; }
exec "$WINE" "$@"
