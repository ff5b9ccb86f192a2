#!/usr/bin/env bash
# Starts the built service in the foreground; the default template project (when present) brings
# the simulated amplifiers.
set -euo pipefail
build=${1:-build}; host=${2:-127.0.0.1}; port=${3:-8080}
root="$(cd "$(dirname "$0")/.." && pwd)"
args=("$host" "$port")
template="$root/share/templates/default.korvo"
[ -f "$template" ] && args+=(-x "$template")
exec "$root/$build/BackendService/KorvoBackendService" "${args[@]}"
