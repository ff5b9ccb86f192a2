#!/usr/bin/env bash
# Requests per second of GET api/v1/devices/{id}/objects (the whole object tree of one simulated
# amplifier) with the default template: a baseline build against this build, both loaded by wrk in
# the same run (one request per connection, 4 connections), alternating; prints the medians and
# their ratio.
# Usage: bench/object_tree.sh [baseline build folder] [build folder] [seconds per round] [rounds]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
before=$(realpath "${1:-/tmp/build-before}"); after=$(realpath "${2:-$root/build}")
seconds=${3:-10}; rounds=${4:-3}
template="$root/share/templates/default.korvo"
work=$(mktemp -d); pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

# Starts one service with its own HOME and prints its port.
start() {
  mkdir -p "$work/$1"
  HOME="$work/$1" "$2/BackendService/KorvoBackendService" 127.0.0.1 -x "$template" > "$work/$1.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q '127.0.0.1:[0-9]*' "$work/$1.out" && break
    sleep 0.1
  done
  grep -o '127.0.0.1:[0-9]*' "$work/$1.out" | head -1 | cut -d: -f2
}
before_port=$(start before "$before")
after_port=$(start after "$after")

# The first device of the list; the template's amplifiers have the same identifiers in both.
device=$(curl -s "http://127.0.0.1:$after_port/api/v1/devices" | jq -r '.[0].UUID')
target="/api/v1/devices/$device/objects"
for port in "$before_port" "$after_port"; do
  echo "port $port: $(curl -s "http://127.0.0.1:$port$target" | jq length) objects," \
       "$(curl -s "http://127.0.0.1:$port$target" | wc -c) bytes"
done

rps() {
  wrk -t1 -c4 -d"${seconds}s" -H "Connection: close" "http://127.0.0.1:$1$target" |
    awk '/Requests\/sec/ {print $2}'
}
source "$root/bench/wrk_rounds.sh"
compare_rounds "$rounds" before "$before_port" after "$after_port"
for port in "$before_port" "$after_port"; do curl -s -m 2 "http://127.0.0.1:$port/stop" > /dev/null || true; done
