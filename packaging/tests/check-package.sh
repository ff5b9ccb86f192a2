#!/usr/bin/env bash
# Builds the Debian package from the build folder ($1), checks that its dependencies resolve on this
# machine, unpacks it into a scratch root and runs the service from there as its units would: with
# the installed template, on 127.0.0.1. It must use the packaged extension library, recall the template
# (the user interface's routes are served) and answer GET /api/version.
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvo-package.XXXXXX")
service=""
cleanup() {
  [ -n "$service" ] && kill -9 "$service" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail "cpack"; }
deb=$(ls "$scratch"/out/*.deb)
echo "package: $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libboost-log1.81.0 libboost-program-options1.81.0 libc6 libstdc++6; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed"
done
apt-get install --simulate "$deb" >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; fail "its dependencies do not resolve"; }

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
binary="$root/usr/bin/KorvoBackendService"
template="$root/usr/share/korvo-backend-service/templates/default.korvo"
[ -x "$binary" ] || fail "no service in /usr/bin"
[ -f "$template" ] || fail "no default template under /usr/share"
for kind in system user; do
  unit="$root/usr/lib/systemd/$kind/korvo-backend-service.service"
  grep -qx "ExecStart=/usr/bin/KorvoBackendService \${KORVO_HTTP_ADDRESS} \${KORVO_HTTP_PORT} -x /usr/share/korvo-backend-service/templates/default.korvo" "$unit" \
    || fail "the $kind unit does not start the installed service with the installed template"
  grep -qx "Environment=KORVO_HTTP_ADDRESS=127.0.0.1 KORVO_HTTP_PORT=8080" "$unit" || fail "the $kind unit is not bound to 127.0.0.1"
done
extension=$(realpath "$(ldd "$binary" | awk '/libVeskExtension/ {print $3}')")
[[ "$extension" == "$root/usr/lib/korvo-backend-service/libVeskExtension.so" ]] || fail "extension resolved to '$extension'"

mkdir -p "$scratch/home"
(cd "$scratch/home" && HOME="$scratch/home" exec "$binary" 127.0.0.1 -x "$template" >"$scratch/stdout" 2>"$scratch/stderr") &
service=$!
port=""
for _ in $(seq 300); do
  port=$(sed -n "s/^HTTP Service started at 'http:\/\/127\.0\.0\.1:\([0-9]*\)'$/\1/p" "$scratch/stdout")
  [ -n "$port" ] && break
  kill -0 "$service" 2>/dev/null || { cat "$scratch/stderr"; fail "the installed service ended at start"; }
  sleep 0.1
done
[ -n "$port" ] || fail "the installed service printed no start line"
get() { curl -fsS --retry 20 --retry-connrefused --retry-delay 0 --max-time 10 "http://127.0.0.1:$port$1"; }
version=$(get /api/version)
echo "GET /api/version: $version"
[[ "$version" == '{"build_version":"v'* ]] || fail "unexpected version answer"
# Without the template's user interface layer this path is not served (405, and curl fails).
frames=$(get /tval/frames)
[[ "$frames" == "["* ]] || fail "the template's user interface layer answered: $frames"
curl -sS --max-time 10 "http://127.0.0.1:$port/stop" >/dev/null 2>&1 || true  # never answered
code=0
wait "$service" || code=$?
service=""
[ "$code" -eq 0 ] || fail "the service ended with $code"
echo "the installed service started with the installed template, answered and stopped"
