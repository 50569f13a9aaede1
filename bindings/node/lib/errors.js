'use strict';
// Failures as Node users know them: an Error whose code is the errno name ('EBUSY', 'ENOENT',
// 'EACCES') and whose message is the library's own text; refused input as a RangeError.

const os = require('os');

const POSIX_NAMES = Object.fromEntries(
  Object.entries(os.constants.errno).map(([name, value]) => [value, name]));

// Windows' error values as the errno names their meaning has (as libuv maps most of them); a
// COM port another program holds is refused "Access is denied", which means EBUSY here.
const WINDOWS_NAMES = {
  2: 'ENOENT', 3: 'ENOENT', 5: 'EBUSY', 6: 'ENOTTY', 32: 'EBUSY', 87: 'EINVAL', 123: 'EINVAL',
  170: 'EBUSY', 995: 'ECANCELED', 1117: 'EIO', 1167: 'ENODEV', 10053: 'ECONNABORTED',
  10054: 'ECONNRESET', 10060: 'ETIMEDOUT', 10061: 'ECONNREFUSED', 10065: 'EHOSTUNREACH',
  10041: 'EPROTO', 10043: 'EPROTONOSUPPORT', 11001: 'ENOTFOUND',
};

function errorName(value) {
  const names = process.platform === 'win32' ? WINDOWS_NAMES : POSIX_NAMES;
  return names[value] || 'EUNKNOWN';
}

class ZelvoError extends Error {
  // message: the library's text; errno: the system's error value it recorded.
  constructor(message, errno) {
    super(message);
    this.name = 'ZelvoError';
    this.errno = errno;
    this.code = errorName(errno);
  }
}

// What an AbortSignal's abort rejects a Promise with, as Node's own APIs (fs.promises,
// timers/promises) reject: name 'AbortError', code 'ABORT_ERR', the signal's reason as cause.
function abortError(signal) {
  const error = new Error('The operation was aborted', { cause: signal.reason });
  error.name = 'AbortError';
  error.code = 'ABORT_ERR';
  return error;
}

function refused(message) {
  const error = new RangeError(message);
  error.code = 'ERR_INVALID_ARG_VALUE';
  return error;
}

function closedPort() {
  const error = new Error('the port is closed');
  error.code = 'ERR_PORT_CLOSED';
  return error;
}

module.exports = { ZelvoError, refused, closedPort, errorName, abortError };
