#!/usr/bin/env python3
"""Writes a template project whose "vesk" component reaches amplifiers over OCP.1.

Usage: ocp1-template.py [--network ADDRESS] [--manifest FILE] [HOST:PORT ...] > ocp1.korvo

The shipped default template without its devices, with the component's settings
{"network": ADDRESS, "driver": "ocp1", "ocp1": {"devices": [...]}}. Devices are the HOST:PORT
arguments and, with --manifest, the ports of the lines ocp1-simfront printed (on 127.0.0.1).
Start the service with it: KorvoBackendService 127.0.0.1 -p 8080 -x ocp1.korvo"""
import argparse
import base64
import json
import pathlib
import re
import sys


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--network", default="127.0.0.1", help='interface address, or "offline"')
    parser.add_argument("--manifest", help="manifest lines of ocp1-simfront")
    parser.add_argument("devices", nargs="*", metavar="HOST:PORT")
    args = parser.parse_args()

    devices = list(args.devices)
    if args.manifest:
        ports = {}
        for line in pathlib.Path(args.manifest).read_text().splitlines():
            if line.strip():
                entry = json.loads(line)
                ports[entry["serial"]] = entry["port"]  # a later line for a serial supersedes
        devices += [f"127.0.0.1:{port}" for port in ports.values()]
    if not devices:
        parser.error("no devices: give HOST:PORT or --manifest")

    root = pathlib.Path(__file__).resolve().parent.parent
    text = (root / "share/templates/default.korvo").read_text(encoding="utf-8")
    text = re.sub(r"<Devices>.*?</Devices>", "<Devices></Devices>", text, flags=re.S)
    settings = {"network": args.network, "driver": "ocp1", "ocp1": {"devices": devices}}
    encoded = base64.b64encode(json.dumps(settings).encode()).decode()
    text, count = re.subn(r'(<Component name="vesk"><Settings encoding="base64">)[^<]*', lambda m: m.group(1) + encoded,
                          text)
    if count != 1:
        print("the default template has no vesk settings", file=sys.stderr)
        return 1
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
