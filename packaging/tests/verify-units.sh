#!/usr/bin/env bash
# Installs the build folder ($1) into a scratch root and checks both systemd units with systemd-analyze
# verify. The units name /usr/bin/KorvoBackendService, which verify requires to exist: the copies
# checked point into the scratch root instead, nothing else changed. Exit 77 (skipped) where
# systemd-analyze cannot run here.
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvo-units.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed"
mkdir -p "$scratch/runtime" && chmod 700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime"
printf '[Service]\nExecStart=/bin/true\n' >"$scratch/probe.service"
systemd-analyze verify "$scratch/probe.service" >"$scratch/probe.log" 2>&1 \
  || skip "systemd-analyze cannot verify a unit here: $(head -n 1 "$scratch/probe.log")"
systemd-analyze --user verify "$scratch/probe.service" >"$scratch/probe.log" 2>&1 \
  || skip "systemd-analyze cannot verify a user unit here: $(head -n 1 "$scratch/probe.log")"

DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >"$scratch/install.log" 2>&1 \
  || { cat "$scratch/install.log"; fail "cmake --install"; }
for kind in system user; do
  unit="$scratch/root/usr/lib/systemd/$kind/korvo-backend-service.service"
  [ -f "$unit" ] || fail "no $kind unit installed"
  mkdir -p "$scratch/$kind"
  checked="$scratch/$kind/korvo-backend-service.service"
  sed "s#^ExecStart=/usr/#ExecStart=$scratch/root/usr/#" "$unit" >"$checked"
  flags=()
  [ "$kind" = user ] && flags=(--user)
  if ! systemd-analyze "${flags[@]}" verify "$checked" >"$scratch/verify.log" 2>&1 || [ -s "$scratch/verify.log" ]; then
    cat "$scratch/verify.log"
    fail "the $kind unit does not verify"
  fi
  echo "$kind unit verified"
done
