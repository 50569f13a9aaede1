'use strict';
// One port: the library's handle, its calls in turn (each exchange on koffi's worker threads, off
// the event loop, or ...Sync on the calling thread), its failures as errors, its trace as events.

const { EventEmitter } = require('events');
const os = require('os');
const { library } = require('./library');
const { REPLY_MAX_LENGTH, DEVICE_GONE, REFUSED, READ_ENDS, TRACE_EVENTS } = require('./constants');
const { ZelvoError, refused, closedPort, abortError } = require('./errors');
const { lastSystemError } = require('./system_error');

// A port the program forgot is closed when it is collected; close() unregisters it first, so a
// handle is never closed twice.
const forgotten = new FinalizationRegistry((handle) => library().close(handle));

// The library's CANCELLED error, for a call that close() ended: the handle is gone by then, so
// its own text cannot be asked for.
const CANCELLED = process.platform === 'win32' ? 995 : os.constants.errno.ECANCELED;

// Internal to the package: exchangeAll() takes a turn in each port's queue.
const turn = Symbol('turn');
const handleOf = Symbol('handle');

// A frame ends at its first CR LF; one is added where it is missing, and bytes after it are
// refused, since they would not be sent.
function frameOf(data) {
  let frame;
  if (typeof data === 'string') {
    frame = Buffer.from(data, 'latin1');
  } else if (data instanceof Uint8Array) {
    frame = Buffer.from(data);
  } else {
    throw refused('a frame is a Buffer, a Uint8Array or a string');
  }
  const end = frame.indexOf('\r\n');
  if (end >= 0 && end !== frame.length - 2) {
    throw refused('bytes follow the frame\'s first CR LF; send each frame on its own');
  }
  return end < 0 ? Buffer.concat([frame, Buffer.from('\r\n')]) : frame;
}

class Port extends EventEmitter {
  #handle;
  #name;
  #queue = Promise.resolve();
  #trace = null;

  // Opens name (a local device, usb:VVVV:PPPP[:SERIAL], rfc2217://HOST:PORT, socket://HOST:PORT)
  // at once, on this thread: a local port in milliseconds, a network one within its bounds.
  constructor(name, options = {}) {
    super();
    if (typeof name !== 'string' || name.includes('\0')) {
      throw refused('a port name is a string without NUL characters');
    }
    const lib = library();
    const handle = lib.open(name);
    if (handle === null) {
      const errno = lastSystemError();
      throw new ZelvoError(lib.errorText(null), errno);
    }
    this.#handle = handle;
    this.#name = name;
    forgotten.register(this, handle, this);
    this.on('newListener', (event) => {
      if (event === 'trace' && this.#trace === null && this.#handle !== null) {
        this.#startTrace();
      }
    });
    this.on('removeListener', (event) => {
      if (event === 'trace' && this.listenerCount('trace') === 0) {
        this.#stopTrace();
      }
    });
    if (typeof options.trace === 'function') {
      this.on('trace', options.trace);
    }
  }

  get name() {
    return this.#name;
  }

  get isOpen() {
    return this.#handle !== null;
  }

  // Every Promise method takes { signal }, an AbortSignal: its abort ends the call at once (the
  // library's call is cancelled; a call still waiting for its turn never runs) and rejects it
  // with an AbortError; the port goes on. An aborted signal rejects before anything is sent.
  version(options) {
    return this.#exchange('getVer', [], options);
  }
  versionSync() {
    return this.#exchangeSync('getVer', []);
  }
  readSettings(options) {
    return this.#exchange('readSet', [], options);
  }
  readSettingsSync() {
    return this.#exchangeSync('readSet', []);
  }
  setDefault(options) {
    return this.#exchange('setDefault', [], options);
  }
  setDefaultSync() {
    return this.#exchangeSync('setDefault', []);
  }
  writeSettings(fixed, value, digits = '', options = undefined) {
    let args;
    try {
      args = Port.#settings(fixed, value, digits);
    } catch (error) {
      return Promise.reject(error);
    }
    return this.#exchange('writeSet', args, options);
  }
  writeSettingsSync(fixed, value, digits = '') {
    return this.#exchangeSync('writeSet', Port.#settings(fixed, value, digits));
  }
  read(options) {
    return this.#exchange('read', [], options);
  }
  readSync() {
    return this.#exchangeSync('read', []);
  }

  write(data, options) {
    let frame;
    try {
      frame = frameOf(data);
    } catch (error) {
      return Promise.reject(error);
    }
    return this.#run(() => this.#async('write', [frame, frame.length]).then((n) => this.#count(n)),
      options);
  }
  writeSync(data) {
    const frame = frameOf(data);
    return this.#count(library().write(this.#open(), frame, frame.length));
  }

  purge() {
    return this.#run(async () => this.purgeSync());
  }
  purgeSync() {
    const lib = library();
    if (!lib.purge(this.#open())) {
      throw this.#failure(DEVICE_GONE);
    }
  }

  // Ends the call in progress, if any (it rejects with ECANCELED), and closes the port. Safe at
  // any time; a second close does nothing.
  close() {
    if (this.#handle === null) {
      return;
    }
    const handle = this.#handle;
    this.#handle = null;
    forgotten.unregister(this);
    library().close(handle);
    // The callback is released once no call that may still run it is in progress.
    const trace = this.#trace;
    this.#trace = null;
    if (trace !== null) {
      this.#queue.finally(() => library().koffi.unregister(trace));
    }
  }

  [turn](work) {
    return this.#run(work);
  }
  [handleOf]() {
    return this.#open();
  }

  static #settings(fixed, value, digits) {
    if (typeof fixed !== 'string' || typeof digits !== 'string') {
      throw refused('fixed and digits are strings of decimal digits');
    }
    if (!Number.isInteger(value) || value < 0 || value > 255) {
      throw refused('value is a byte: an integer from 0 to 255');
    }
    return [fixed, value, digits.length, digits];
  }

  #open() {
    if (this.#handle === null) {
      throw closedPort();
    }
    return this.#handle;
  }

  // Calls on one port run one after another, as the library would make them wait anyway: no
  // worker thread waits on the port's lock, and no failure is read while another call runs.
  #run(work, options) {
    const signal = options && options.signal;
    if (signal && signal.aborted) {
      return Promise.reject(abortError(signal));
    }
    let running = null;  // the library's call, once its turn has come
    let aborted = false;
    const result = this.#queue.then(() => {
      if (aborted) {
        return undefined;  // taken out of the queue before its turn: nothing runs
      }
      running = work();
      return running;
    });
    this.#queue = result.catch(() => {});
    if (!signal) {
      return result;
    }
    return new Promise((resolve, reject) => {
      const onAbort = () => {
        aborted = true;
        if (running === null) {
          reject(abortError(signal));
          return;
        }
        // The call may not have reached the library yet, and a cancel is not remembered: it is
        // repeated until the call has returned, and the Promise rejects then, so the port's
        // next call starts after it.
        const handle = this.#handle;
        const cancel = () => handle !== null && library().cancel(handle);
        cancel();
        const repeat = setInterval(cancel, 2);
        const ended = () => {
          clearInterval(repeat);
          reject(abortError(signal));
        };
        running.then(ended, ended);
      };
      signal.addEventListener('abort', onAbort, { once: true });
      result.then((value) => {
        signal.removeEventListener('abort', onAbort);
        if (!aborted) {
          resolve(value);
        }
      }, (error) => {
        signal.removeEventListener('abort', onAbort);
        if (!aborted) {
          reject(error);
        }
      });
    });
  }

  #async(fn, args) {
    return new Promise((resolve, reject) => {
      library()[fn].async(this.#open(), ...args, (error, result) => {
        if (error) {
          reject(error);
        } else {
          resolve(result);
        }
      });
    });
  }

  #exchange(fn, args, options) {
    const buffer = Buffer.alloc(REPLY_MAX_LENGTH);
    return this.#run(() =>
      this.#async(fn, [...args, buffer, buffer.length]).then((n) => this.#reply(n, buffer)),
    options);
  }

  #exchangeSync(fn, args) {
    const buffer = Buffer.alloc(REPLY_MAX_LENGTH);
    return this.#reply(library()[fn](this.#open(), ...args, buffer, buffer.length), buffer);
  }

  #reply(n, buffer) {
    if (n < 0) {
      throw this.#failure(n);
    }
    const reply = Buffer.from(buffer.subarray(0, n));
    reply.readEnd = READ_ENDS[library().lastReadEnd(this.#open(), [0])] || 'none';
    return reply;
  }

  #count(n) {
    if (n < 0) {
      throw this.#failure(n);
    }
    return n;
  }

  #failure(result) {
    if (this.#handle === null) {
      return new ZelvoError('the port was closed during the call', CANCELLED);
    }
    const lib = library();
    if (result === REFUSED) {
      return refused(lib.errorText(this.#handle));
    }
    const error = [0];
    lib.lastReadEnd(this.#handle, error);
    return new ZelvoError(lib.errorText(this.#handle), error[0]);
  }

  #startTrace() {
    const lib = library();
    const { koffi } = lib;
    this.#trace = koffi.register((context, event, data, length, microseconds) => {
      const type = TRACE_EVENTS[event] || String(event);
      const record = { type, data: null, microseconds: Number(microseconds) };
      if ((type === 'write' || type === 'received') && data !== null && length > 0) {
        record.data = Buffer.from(koffi.decode(data, koffi.array('uint8_t', length)));
      } else if (type === 'windowEnd') {
        record.readEnd = READ_ENDS[length] || 'none';
      } else if (type === 'deviceGone') {
        record.errno = length;
      }
      this.emit('trace', record);
    }, koffi.pointer(lib.traceFn));
    lib.setTrace(this.#handle, this.#trace, null);
  }

  #stopTrace() {
    if (this.#trace === null || this.#handle === null) {
      return;
    }
    const lib = library();
    const trace = this.#trace;
    this.#trace = null;
    this.#run(async () => {
      lib.setTrace(this.#handle, null, null);
      lib.koffi.unregister(trace);
    });
  }
}

module.exports = { Port, frameOf, turn, handleOf };
