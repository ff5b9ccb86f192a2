#!/usr/bin/env bash
# Requests per second of OPTIONS /api/devices: the service against a bare Beast server answering the
# same bytes with the same one-request-per-connection, one-I/O-thread model. Both are loaded by wrk
# in the same run, alternating, and the ratio of the medians is printed.
# Usage: bench/http_options.sh [build folder] [seconds per round] [rounds]
set -euo pipefail
build=${1:-build}; seconds=${2:-10}; rounds=${3:-3}
root="$(cd "$(dirname "$0")/.." && pwd)"
home=$(mktemp -d); trap 'kill $svc $bare 2>/dev/null; rm -rf "$home"' EXIT

HOME=$home "$root/$build/BackendService/KorvoBackendService" 127.0.0.1 > "$home/svc.out" 2>&1 & svc=$!
"$root/$build/bench/bare_beast_server" > "$home/bare.out" 2>&1 & bare=$!
sleep 1
svc_port=$(grep -o '127.0.0.1:[0-9]*' "$home/svc.out" | cut -d: -f2)
bare_port=$(grep -o '[0-9]*$' "$home/bare.out")

rps() { wrk -t1 -c32 -d"${seconds}s" -s "$root/bench/options.lua" "http://127.0.0.1:$1" | awk '/Requests\/sec/ {print $2}'; }
source "$root/bench/wrk_rounds.sh"
compare_rounds "$rounds" "bare Beast" "$bare_port" service "$svc_port"
curl -s -m 2 "http://127.0.0.1:$svc_port/stop" || true
