'use strict';
// The system's error value a failed open left: errno, or on Windows GetLastError(), read right
// after the call on the thread that made it.

const { library } = require('./library');

let getLastError = null;

function lastSystemError() {
  const { koffi } = library();
  if (process.platform !== 'win32') {
    return koffi.errno();
  }
  if (getLastError === null) {
    getLastError = koffi.load('kernel32.dll').func('uint32_t __stdcall GetLastError()');
  }
  return getLastError();
}

module.exports = { lastSystemError };
