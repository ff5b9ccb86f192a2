#!/usr/bin/env python3
"""Starts the OCP.1 front with two simulated amplifiers on 127.0.0.1, waits for their manifest lines,
runs crosscheck.js against them and passes its verdict on. Usage: run-crosscheck.py FRONT NODE DIR"""
import json
import os
import subprocess
import sys
import tempfile
import time

front, node, folder = sys.argv[1:4]
if not os.path.isdir(os.path.join(folder, "node_modules", "aes70")):
    sys.exit("the aes70 package is not installed: run `make test-tools` (scripts/install-test-tools.sh)")

settings = {
    "network": "127.0.0.1",
    "simulation": {
        "drift": False,
        "amplifiers": [
            {"serial": "XC-1", "model": "KA-X4 Lite", "channels": 4},
            {"serial": "XC-2", "model": "KA-P8", "channels": 8},
        ],
    },
}
expected = len(settings["simulation"]["amplifiers"])

with tempfile.TemporaryDirectory() as work:
    with open(os.path.join(work, "settings.json"), "w") as f:
        json.dump(settings, f)
    manifest_path = os.path.join(work, "manifest.txt")
    env = dict(os.environ, HOME=work)
    with open(manifest_path, "w") as manifest:
        process = subprocess.Popen([front, os.path.join(work, "settings.json")], stdout=manifest, env=env)
    try:
        deadline = time.monotonic() + 60
        while True:
            with open(manifest_path) as f:
                serials = {json.loads(line)["serial"] for line in f if line.strip()}
            if len(serials) >= expected:
                break
            if process.poll() is not None or time.monotonic() > deadline:
                sys.exit("the front announced %d of %d devices" % (len(serials), expected))
            time.sleep(0.1)
        result = subprocess.run([node, os.path.join(folder, "crosscheck.js"), "--manifest", manifest_path])
    finally:
        process.terminate()
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            sys.exit("the front did not end on SIGTERM")
    if process.returncode != 0:
        sys.exit("the front ended with %d" % process.returncode)
    sys.exit(result.returncode)
