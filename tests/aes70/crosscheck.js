#!/usr/bin/env node
// Runs the device checks that ship with the `aes70` controller package against OCP.1 devices, once
// directly and once through a proxy that cuts every transfer into random pieces, and counts the
// results: the package's own runner prints failures but always exits 0.
//
// Usage: node crosscheck.js host:port [host:port ...]
//        node crosscheck.js --manifest FILE   (the front's manifest: one JSON object per line)
// Prints one line per check and "N passed, N failed"; exits 1 when a check failed that is not a
// known exception below.
'use strict';

const fs = require('fs');
const net = require('net');
const util = require('util');

const { RemoteDevice } = require('aes70/lib/Controller');
const { TCPConnection } = require('aes70/lib/controller/TCP');

const checks = [].concat(
  require('aes70/tests/device/check_tree'),
  require('aes70/tests/device/property_changes'),
  require('aes70/tests/device/locking'),
  require('aes70/tests/device/keepalive'),
  require('aes70/tests/device/custom_class'));

// Failures we know and accept, by check: a check counts as a known exception only when every one of
// its failures matches one of the check's patterns; any other failure of it still fails it.
const knownExceptions = new Map([
  ['PropertyChanges', [
    {
      pattern: /^PropertyChanged event was not received for '[^']*'$/,
      reason: 'the check sets each property to its minimum, its maximum and back and expects an ' +
        'event for every set, but a simulated amplifier announces a property only when its value ' +
        'changes, and many values start at their minimum or maximum (a gain at 0 dB of -80..0 dB)',
    },
    {
      // SetPosition (4.2) refused with InvalidRequest (9).
      pattern: /^RemoteError[\s\S]*status: ret \{ value: 9\b[\s\S]*method_level: 4,\s*method_index: 2,/,
      reason: 'a load pilot calibration or impedance sweep switch takes from a controller only the ' +
        'positions that start a measurement; the check writes its maximum, a position only the ' +
        'amplifier enters while measuring, which it refuses with InvalidRequest (9)',
    },
  ]],
]);

// The known exceptions that cover every failure of a check, or null.
function knownException(result) {
  const known = knownExceptions.get(result.name) || [];
  const matched = new Set();
  for (const failure of result.failures) {
    const entry = known.find((k) => k.pattern.test(failure));
    if (!entry) return null;
    matched.add(entry);
  }
  return Array.from(matched);
}

const checkTimeoutMs = 60 * 1000;

function parseTargets(argv) {
  if (argv[0] === '--manifest') {
    // One JSON object per line, {"serial", "model", "port", ...}; a later line for a serial wins.
    const ports = new Map();
    for (const line of fs.readFileSync(argv[1], 'utf8').split('\n')) {
      if (!line.trim()) continue;
      const entry = JSON.parse(line);
      ports.set(entry.serial, entry.port);
    }
    return Array.from(ports.values(), (port) => ({ host: '127.0.0.1', port }));
  }
  return argv.map((text) => {
    const colon = text.lastIndexOf(':');
    return { host: text.slice(0, colon), port: parseInt(text.slice(colon + 1), 10) };
  });
}

// Forwards both ways in random pieces with a short pause between them, on 127.0.0.1 only.
class FragmentingProxy {
  constructor(target) {
    this.target = target;
    this.sockets = new Set();
    this.server = net.createServer((client) => this.forward(client));
  }

  listen() {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', () => resolve({ host: '127.0.0.1', port: this.server.address().port }));
    });
  }

  forward(client) {
    const device = net.connect(this.target);
    for (const socket of [client, device]) {
      this.sockets.add(socket);
      socket.on('close', () => this.sockets.delete(socket));
    }
    const pipe = (from, to) => {
      let pending = Buffer.alloc(0);
      let timer = null;
      const pump = () => {
        timer = null;
        if (!pending.length || to.destroyed) return;
        const n = 1 + Math.floor(Math.random() * pending.length);
        to.write(pending.subarray(0, n));
        pending = pending.subarray(n);
        if (pending.length) timer = setTimeout(pump, 2);
      };
      from.on('data', (data) => {
        pending = Buffer.concat([pending, data]);
        if (!timer) pump();
      });
      from.on('close', () => {
        if (timer) clearTimeout(timer);
        to.end();
      });
      from.on('error', () => to.destroy());
    };
    pipe(client, device);
    pipe(device, client);
  }

  close() {
    for (const socket of this.sockets) socket.destroy();
    this.server.close();
  }
}

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(what + ' timed out after ' + ms + ' ms')), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// One check: passed when it neither threw nor reported a failed condition.
async function runCheck(Check, target) {
  const connect = async () => {
    const connection = await TCPConnection.connect({ host: target.host, port: target.port, batch: 2048 });
    const device = new RemoteDevice(connection);
    device.set_keepalive_interval(1);
    return device;
  };
  const check = new Check(connect);
  const failures = [];
  check.fail = (fmt, ...args) => failures.push(util.format(fmt, ...args));
  try {
    await withTimeout((async () => {
      await check.prepare();
      await check.run();
    })(), checkTimeoutMs, check.describe());
  } catch (e) {
    failures.push(e && e.message ? e.message : util.format('%o', e));
  }
  try {
    await check.cleanup();
  } catch (e) {
    // A connection the device already closed may refuse to close again.
  }
  return { name: check.describe(), failures };
}

// A device that cannot be reached would let a check that waits for the device to close pass.
function reachable(target) {
  return new Promise((resolve) => {
    const socket = net.connect(target, () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

async function main() {
  const targets = parseTargets(process.argv.slice(2));
  if (!targets.length) {
    console.error('Usage: node crosscheck.js host:port [host:port ...] | --manifest FILE');
    process.exit(2);
  }
  let passed = 0;
  let failed = 0;
  let known = 0;
  for (const target of targets) {
    if (!(await reachable(target))) {
      failed++;
      console.log('FAIL %s:%d not reachable', target.host, target.port);
      continue;
    }
    const proxy = new FragmentingProxy(target);
    const fragmented = await proxy.listen();
    for (const [how, address] of [['direct', target], ['fragmented', fragmented]]) {
      for (const Check of checks) {
        const result = await runCheck(Check, address);
        const label = util.format('%s:%d %s %s', target.host, target.port, how, result.name);
        if (!result.failures.length) {
          passed++;
          console.log('PASS ' + label);
        } else if (knownException(result)) {
          known++;
          console.log('KNOWN ' + label + ': ' + knownException(result).map((k) => k.reason).join('; '));
          for (const failure of result.failures.slice(0, 5)) console.log('    ' + failure);
        } else {
          failed++;
          console.log('FAIL ' + label);
          for (const failure of result.failures.slice(0, 20)) console.log('    ' + failure);
          if (result.failures.length > 20) console.log('    … ' + (result.failures.length - 20) + ' more');
        }
      }
    }
    proxy.close();
  }
  console.log('%d passed, %d failed%s', passed, failed, known ? util.format(' (%d known exceptions)', known) : '');
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(2);
});
