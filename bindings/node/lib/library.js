'use strict';
// Loading the library and declaring its exports through koffi: the library for this platform
// from prebuilds/ (or the one ZELVO_LIBRARY names), the handle API's prototypes (exports.js,
// generated from the export table) under the binding's names, the trace's callback type. Nothing here is compiled for a Node or Electron version.

const path = require('path');
const koffi = require('koffi');
const PROTOTYPES = require('./exports');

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
  // Each prototype of exports.js under the export's name without "Zelvo", in camelCase
  // (ZelvoGetVer is getVer, ZelvoLibraryVersion libraryVersion).
  loaded = { koffi, traceFn };
  for (const [exported, signature] of Object.entries(PROTOTYPES)) {
    const name = exported.slice('Zelvo'.length);
    loaded[name[0].toLowerCase() + name.slice(1)] = declare(signature);
  }
  return loaded;
}

module.exports = { library, libraryPath };
