'use strict';
// The Node.js package against the device simulator (zelvo-sim) on pseudo-terminals. The package
// is ZELVO_PACKAGE (the folder an npm install made) or this source tree; zelvo-sim is ZELVO_SIM
// or the one on PATH. Run with node --expose-gc --test.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { test } = require('node:test');

const zelvo = require(process.env.ZELVO_PACKAGE || path.join(__dirname, '..'));
const { Port, listPorts, exchangeAll, libraryVersion, ZelvoError } = zelvo;

// zelvo-sim as a child process: resolves to { path, stop() } once it has printed its port.
function simulator(...options) {
  const child = spawn(process.env.ZELVO_SIM || 'zelvo-sim', options, {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    readline.createInterface({ input: child.stdout }).once('line', (line) => {
      resolve({
        path: line.trim(),
        stop: () => new Promise((done) => {
          child.once('exit', done);
          child.kill();
        }),
      });
    });
  });
}

async function withPort(options, body) {
  const sim = await simulator(...options);
  const port = new Port(sim.path);
  try {
    await body(port, sim);
  } finally {
    port.close();
    await sim.stop();
  }
}

const text = (buffer) => buffer.toString('latin1');

test('every command sends its frame and gives the exact reply, with how its window ended', () =>
  withPort([], async (port) => {
    const written = [];
    port.on('trace', (event) => {
      if (event.type === 'write') {
        written.push(event.data.toString('hex'));
      }
    });
    const version = await port.version();
    assert.equal(text(version), 'ZELVO-SIM 1.0.0\r\n');
    assert.equal(version.readEnd, 'gap');
    assert.equal(text(await port.readSettings()), 'SET F=0000000 V=00 D=\r\n');
    assert.equal(text(await port.writeSettings('1234567', 0x05, '890')), 'OK\r\n');
    assert.equal(text(await port.readSettings()), 'SET F=1234567 V=05 D=890\r\n');
    assert.equal(text(await port.setDefault()), 'OK\r\n');
    assert.equal(await port.write(Buffer.from([0xaa, 0xfa, 0xaa])), 5, 'CR LF added once');
    assert.equal(text(await port.read()), 'ZELVO-SIM 1.0.0\r\n');
    assert.deepEqual(written, [
      'aafaaa0d0a', 'aafa010d0a', 'aafa030102030405060705030809000d0a', 'aafa010d0a',
      'aafa020d0a', 'aafaaa0d0a',
    ]);
    // The ...Sync forms, for scripts, give the same.
    assert.equal(text(port.versionSync()), 'ZELVO-SIM 1.0.0\r\n');
    assert.equal(text(port.writeSettingsSync('7654321', 255, '')), 'OK\r\n');
    assert.equal(text(port.readSettingsSync()), 'SET F=7654321 V=FF D=\r\n');
    assert.equal(text(port.setDefaultSync()), 'OK\r\n');
    assert.equal(port.writeSync('\xaa\xfa\xaa\r\n'), 5);
    assert.equal(text(port.readSync()), 'ZELVO-SIM 1.0.0\r\n');
    await port.purge();
    port.purgeSync();
  }));

test('the trace gives each event as an object', () =>
  withPort([], async (port) => {
    const events = [];
    const port2trace = (event) => events.push(event);
    port.on('trace', port2trace);
    await port.version();
    port.off('trace', port2trace);
    await port.version();
    const types = events.map((event) => event.type);
    assert.deepEqual(types.filter((type) => type !== 'received'),
      ['write', 'windowStart', 'windowEnd']);
    assert.equal(Buffer.concat(events.filter((e) => e.type === 'received').map((e) => e.data))
      .toString(), 'ZELVO-SIM 1.0.0\r\n');
    assert.equal(events.at(-1).readEnd, 'gap');
    assert.ok(events.every((event) => Number.isFinite(event.microseconds)));
  }));

test('failures carry the errno names Node users know and the library\'s text', async () => {
  const missing = path.join(os.tmpdir(), `zelvo-no-such-port-${process.pid}`);
  assert.throws(() => new Port(missing), (error) =>
    error instanceof ZelvoError && error.code === 'ENOENT' &&
    error.message.startsWith(`cannot open ${missing}: No such file or directory`));
  const file = path.join(os.tmpdir(), `zelvo-notes-${process.pid}.txt`);
  fs.writeFileSync(file, 'notes\n');
  try {
    assert.throws(() => new Port(file), { code: 'ENOTTY',
      message: `cannot open ${file}: not a serial device` });
  } finally {
    fs.unlinkSync(file);
  }
  assert.throws(() => new Port('usb:0403:6001:NO-SUCH-ADAPTER'), (error) =>
    error.code === 'ENOENT' && /no USB serial device/.test(error.message));
  assert.throws(() => new Port('socket://127.0.0.1:99999'), { code: 'EINVAL' });
  await withPort([], async (port, sim) => {
    assert.throws(() => new Port(sim.path), (error) => error.code === 'EBUSY' &&
      error.message === `cannot open ${sim.path}: in use by pid ${process.pid} (node)`);
    await assert.rejects(port.writeSettings('12x4567', 5, ''), {
      name: 'RangeError', code: 'ERR_INVALID_ARG_VALUE', message: "'x' is not a valid integer value",
    });
    await assert.rejects(port.write('AT\r\nmore'), { code: 'ERR_INVALID_ARG_VALUE' });
    assert.throws(() => port.writeSettingsSync('1234567', 256, ''), { code: 'ERR_INVALID_ARG_VALUE' });
    port.close();
    port.close();
    await assert.rejects(port.version(), { code: 'ERR_PORT_CLOSED' });
    assert.throws(() => port.versionSync(), { code: 'ERR_PORT_CLOSED' });
  });
});

test('a device that goes away is an error with its errno, on that call and every later one', () =>
  withPort(['--hangup-after', '1'], async (port) => {
    assert.equal(text(await port.version()), 'ZELVO-SIM 1.0.0\r\n');
    let gone = null;
    for (let call = 0; call < 3 && gone === null; call += 1) {
      gone = await port.version().then(() => null, (error) => error);
    }
    assert.ok(gone instanceof ZelvoError);
    assert.equal(gone.code, 'EIO');
    assert.match(gone.message, /^the device went away during a (write|read): /);
    await assert.rejects(port.version(), { code: 'EIO', message: gone.message });
  }));

test('a silent window runs off the event loop: a 10 ms interval keeps firing', () =>
  withPort(['--silent'], async (port) => {
    let ticks = 0;
    const interval = setInterval(() => { ticks += 1; }, 10);
    const started = performance.now();
    const reply = await port.version();
    const took = performance.now() - started;
    clearInterval(interval);
    assert.equal(reply.length, 0);
    assert.equal(reply.readEnd, 'timeout');
    assert.ok(took >= 1323, `the window lasted ${took} ms`);
    assert.ok(ticks >= 60, `only ${ticks} ticks in ${took} ms`);
  }));

test('close() from another tick ends the call in progress at once', () =>
  withPort(['--silent'], async (port) => {
    const started = performance.now();
    setTimeout(() => port.close(), 200);
    await assert.rejects(port.version(), { code: 'ECANCELED' });
    const took = performance.now() - started;
    assert.ok(took >= 199 && took < 200 + 600, `ended after ${took} ms`);
    assert.equal(port.isOpen, false);
  }));

const cancelMs = 30 + Number(process.env.ZELVO_TEST_TIME_SLACK_MS || 0);

test('an AbortSignal ends the call at once and the port goes on', () =>
  withPort(['--delay', '500'], async (port) => {
    const controller = new AbortController();
    const pending = port.version({ signal: controller.signal });
    await new Promise((done) => setTimeout(done, 150));
    const aborted = performance.now();
    controller.abort();
    await assert.rejects(pending, { name: 'AbortError', code: 'ABORT_ERR' });
    // The next call's turn comes once the library's call has returned.
    const settled = performance.now();
    assert.ok(settled - aborted < cancelMs, `the call ended ${settled - aborted} ms after the abort`);
    // The reply came after its window: the next read's.
    const late = await port.read();
    assert.equal(text(late), 'ZELVO-SIM 1.0.0\r\n');
    assert.equal(late.readEnd, 'gap');
    await assert.rejects(port.readSettings({ signal: AbortSignal.timeout(100) }),
      { name: 'AbortError' });
    assert.equal(text(await port.read()), 'SET F=0000000 V=00 D=\r\n');
  }));

test('an aborted signal sends nothing, and a queued call aborted leaves the running one', () =>
  withPort(['--delay', '200'], async (port) => {
    const done = new AbortController();
    done.abort();
    await assert.rejects(port.write('AT', { signal: done.signal }), { name: 'AbortError' });
    const first = port.version();
    const queued = new AbortController();
    const second = port.setDefault({ signal: queued.signal });
    queued.abort();
    await assert.rejects(second, { name: 'AbortError' });
    assert.equal(text(await first), 'ZELVO-SIM 1.0.0\r\n', 'the running call ran on');
    // Nothing of the aborted calls reached the device: the next window holds no reply of theirs.
    const nothing = await port.read();
    assert.equal(nothing.length, 0);
  }));

test('exchangeAll on 8 devices takes one window, each reply its own', async () => {
  const sims = await Promise.all(Array.from({ length: 8 }, (_, i) =>
    simulator(...(i % 2 === 0 ? ['--silent'] : []))));
  const ports = sims.map((sim) => new Port(sim.path));
  try {
    const started = performance.now();
    const replies = await exchangeAll(ports, ports.map(() => '\xaa\xfa\xaa'));
    const took = performance.now() - started;
    replies.forEach((reply, i) => {
      assert.equal(text(reply), i % 2 === 0 ? '' : 'ZELVO-SIM 1.0.0\r\n');
      assert.equal(reply.readEnd, i % 2 === 0 ? 'timeout' : 'gap');
    });
    assert.ok(took >= 1323 && took < 1324 + 600, `8 devices took ${took} ms`);
    await assert.rejects(exchangeAll([ports[0], ports[0]], [null, null]),
      { code: 'ERR_INVALID_ARG_VALUE' });
    ports[1].close();
    await assert.rejects(exchangeAll([ports[0], ports[1]], [null, null]),
      { code: 'ERR_PORT_CLOSED' });
  } finally {
    ports.forEach((port) => port.close());
    await Promise.all(sims.map((sim) => sim.stop()));
  }
});

test('a port the program forgot is closed when collected', { skip: !global.gc }, async () => {
  const sim = await simulator();
  try {
    (() => { new Port(sim.path); })();
    let reopened = null;
    for (let round = 0; round < 20 && reopened === null; round += 1) {
      global.gc();
      await new Promise((resolve) => setTimeout(resolve, 20));
      try {
        reopened = new Port(sim.path);
      } catch (error) {
        assert.equal(error.code, 'EBUSY');
      }
    }
    assert.ok(reopened !== null, 'the forgotten port still holds the device');
    reopened.close();
  } finally {
    await sim.stop();
  }
});

test('listPorts and libraryVersion', () => {
  const ports = listPorts();
  assert.ok(Array.isArray(ports));
  for (const port of ports) {
    assert.deepEqual(Object.keys(port), ['name', 'usbId', 'serial', 'description']);
    assert.ok(port.name.length > 0);
  }
  assert.match(libraryVersion(), /^\d+\.\d+\.\d+$/);
});
