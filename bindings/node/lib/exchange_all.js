'use strict';
// One exchange on each of many ports at once (ZelvoExchangeAll), on one worker thread: many
// devices take one window's time.

const { library } = require('./library');
const { REPLY_MAX_LENGTH, DEVICE_GONE, REFUSED, READ_ENDS } = require('./constants');
const { ZelvoError, refused } = require('./errors');
const { Port, frameOf, turn, handleOf } = require('./port');

// frames[i] is port i's frame (CR LF added unless it ends in one), or null to only read.
// Resolves to one item per port: its reply (a Buffer with readEnd), or the Error its own call
// would have rejected with, so that one port never hides the others' replies.
async function exchangeAll(ports, frames) {
  if (!Array.isArray(ports) || !Array.isArray(frames) || ports.length !== frames.length) {
    throw refused('one frame (or null) for each port');
  }
  if (ports.some((port) => !(port instanceof Port)) || new Set(ports).size !== ports.length) {
    throw refused('each port once, each a Port');
  }
  const encoded = frames.map((frame) => (frame === null ? null : frameOf(frame)));
  // A turn in every port's queue: no other call on them runs meanwhile.
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  const ready = ports.map((port) => new Promise((resolve) => port[turn](() => {
    resolve();
    return held;
  })));
  await Promise.all(ready);
  try {
    return await exchangeNow(ports, encoded);
  } finally {
    release();
  }
}

function exchangeNow(ports, frames) {
  const lib = library();
  const handles = ports.map((port) => port[handleOf]());
  const buffers = ports.map(() => Buffer.alloc(REPLY_MAX_LENGTH));
  const results = new Int32Array(ports.length);
  return new Promise((resolve, reject) => {
    lib.exchangeAll.async(
      handles, frames, frames.map((frame) => (frame === null ? 0 : frame.length)), buffers,
      buffers.map((buffer) => buffer.length), results, ports.length, (error, status) => {
        if (error) {
          reject(error);
          return;
        }
        if (status !== 0) {
          reject(refused('the ports and frames describe no exchange'));
          return;
        }
        resolve(handles.map((handle, i) => outcome(lib, handle, results[i], buffers[i])));
      });
  });
}

function outcome(lib, handle, result, buffer) {
  if (result === REFUSED) {
    return refused(lib.errorText(handle));
  }
  const error = [0];
  const end = lib.lastReadEnd(handle, error);
  if (result === DEVICE_GONE) {
    return new ZelvoError(lib.errorText(handle), error[0]);
  }
  const reply = Buffer.from(buffer.subarray(0, result));
  reply.readEnd = READ_ENDS[end] || 'none';
  return reply;
}

module.exports = { exchangeAll };
