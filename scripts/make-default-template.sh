#!/usr/bin/env bash
# Writes share/templates/default.korvo from a running service: the default simulated fleet found on
# the device network, adopted into the project, the user interface's adaptation layer loaded, stored
# through the native API. The extension's settings are cut down to the network (so the template names
# no machine's interfaces and brings the default fleet), and the header gets fixed texts.
set -euo pipefail
build=${1:-build}
root="$(cd "$(dirname "$0")/.." && pwd)"
out=${2:-$root/share/templates/default.korvo}
binary="$root/$build/BackendService/KorvoBackendService"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null || echo 18765)
api="http://127.0.0.1:$port/api/v1"

home=$(mktemp -d)
trap 'curl -s "http://127.0.0.1:$port/stop" >/dev/null || true; rm -rf "$home"' EXIT
HOME="$home" "$binary" 127.0.0.1 "$port" >/dev/null &

for _ in $(seq 100); do curl -s "$api/components" >/dev/null && break; sleep 0.1; done
curl -sf -X POST --data-binary 'DeviceLayerImpl' "$api/components" >/dev/null
curl -sf -X POST --data-binary 'TVAdaptationLayer' "$api/components" >/dev/null

ids=()
for _ in $(seq 100); do
  mapfile -t ids < <(curl -sf "$api/system/unmanaged_devices" | grep -o '[0-9a-f-]\{36\}')
  [ ${#ids[@]} -ge 5 ] && break
  sleep 0.1
done
[ ${#ids[@]} -eq 5 ] || { echo "expected the five amplifiers of the default fleet, found ${#ids[@]}" >&2; exit 1; }
for id in "${ids[@]}"; do
  curl -sf -X POST --data-binary "{\"id\":\"$id\"}" "$api/system/devices" >/dev/null
done

settings=$(printf '%s' '{"network":"127.0.0.1"}' | base64 -w0)
# The adaptation layer's data as it stores it: its configuration and its frames.
tval=$(curl -sf "$api/components/TVAdaptationLayer/settings" | base64 -w0)
# The device layer first: it has no settings of its own and is recalled before the extension; the
# adaptation layer last, so that its frames follow the devices the recall brings.
components="<Components><Component name=\"DeviceLayerImpl\"><Settings encoding=\"base64\"/></Component><Component name=\"vesk\"><Settings encoding=\"base64\">$settings</Settings></Component><Component name=\"TVAdaptationLayer\"><Settings encoding=\"base64\">$tval</Settings></Component></Components>"
header='<Header><Name>Default</Name><Description>Simulated amplifiers</Description><Version>1.0.0</Version><Owner>Korvo</Owner><Timestamp>2026-01-01T00:00:00+0000</Timestamp></Header>'
curl -sf "$api/system" |
  sed -e "s|<Header>.*</Header>|$header|" \
      -e "s|<Components>.*</Components>|$components|" \
      > "$out"
echo "wrote $out"
