#!/usr/bin/env bash
# Installs the tools the tests run beside the build: the aes70 controller package for the OCP.1
# cross-check, at the version and hash pinned in tests/aes70/package-lock.json.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v npm >/dev/null; then
  echo "Installing: nodejs npm"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nodejs npm
fi

# npm ci installs exactly what the lock file names and checks its integrity hash.
stamp=tests/aes70/node_modules/.korvo-lock
if [ ! -f "$stamp" ] || ! cmp -s tests/aes70/package-lock.json "$stamp"; then
  npm ci --prefix tests/aes70 --no-audit --no-fund --loglevel=error
  cp tests/aes70/package-lock.json "$stamp"
fi
