'use strict';
// Loading the library and declaring its exports through koffi: the library for this platform
// from prebuilds/ (or the one ZELVO_LIBRARY names), the handle API's prototypes, the trace's
// callback type. Nothing here is compiled for a Node or Electron version.

const path = require('path');
const koffi = require('koffi');

const FILES = {
  'linux-x64': 'libZelvoDll.so',
  'linux-arm64': 'libZelvoDll.so',
  'linux-arm': 'libZelvoDll.so',
  'win32-x64': 'ZelvoDll.dll',
  'win32-ia32': 'ZelvoDll.dll',
};

function libraryPath() {
  if (process.env.ZELVO_LIBRARY) {
    return process.env.ZELVO_LIBRARY;
  }
  const key = `${process.platform}-${process.arch}`;
  if (!FILES[key]) {
    throw new Error(`zelvo has no library for ${key}; set ZELVO_LIBRARY to one built for it`);
  }
  return path.join(__dirname, '..', 'prebuilds', key, FILES[key]);
}

let loaded = null;

// The exports, declared once at first use.
function library() {
  if (loaded !== null) {
    return loaded;
  }
  const lib = koffi.load(libraryPath());
  // Every export is __stdcall on 32-bit Windows; koffi ignores the keyword elsewhere.
  const call = process.platform === 'win32' && process.arch === 'ia32' ? '__stdcall ' : '';
  const declare = (signature) => lib.func(signature.replace('CALL ', call));
  koffi.opaque('ZelvoPort');
  const traceFn = koffi.proto(
    `void ${call}ZelvoTraceFn(void* context, int32_t event, const uint8_t* data, ` +
      'int32_t length, int64_t microseconds)');
  loaded = {
    koffi,
    traceFn,
    open: declare('ZelvoPort* CALL ZelvoOpen(const char* name)'),
    close: declare('bool CALL ZelvoClose(ZelvoPort* port)'),
    write: declare('int32_t CALL ZelvoWrite(ZelvoPort* port, const void* data, int32_t length)'),
    read: declare('int32_t CALL ZelvoRead(ZelvoPort* port, void* buffer, int32_t capacity)'),
    getVer: declare('int32_t CALL ZelvoGetVer(ZelvoPort* port, void* buffer, int32_t capacity)'),
    readSet: declare('int32_t CALL ZelvoReadSet(ZelvoPort* port, void* buffer, int32_t capacity)'),
    setDefault: declare(
      'int32_t CALL ZelvoSetDefault(ZelvoPort* port, void* buffer, int32_t capacity)'),
    writeSet: declare(
      'int32_t CALL ZelvoWriteSet(ZelvoPort* port, const char* fixed, uint8_t value, ' +
        'int32_t count, const char* digits, void* buffer, int32_t capacity)'),
    errorText: declare('const char* CALL ZelvoErrorText(ZelvoPort* port)'),
    lastReadEnd: declare('int32_t CALL ZelvoLastReadEnd(ZelvoPort* port, _Out_ int32_t* error)'),
    purge: declare('bool CALL ZelvoPurge(ZelvoPort* port)'),
    cancel: declare('bool CALL ZelvoCancel(ZelvoPort* port)'),
    exchangeAll: declare(
      'int32_t CALL ZelvoExchangeAll(ZelvoPort** ports, void** frames, int32_t* lengths, ' +
        'void** buffers, int32_t* capacities, _Out_ int32_t* results, int32_t count)'),
    setTrace: declare(
      'bool CALL ZelvoSetTrace(ZelvoPort* port, ZelvoTraceFn* fn, void* context)'),
    listPorts: declare('int32_t CALL ZelvoListPorts(void* buffer, int32_t capacity)'),
    version: declare('const char* CALL ZelvoLibraryVersion()'),
  };
  return loaded;
}

module.exports = { library, libraryPath };
