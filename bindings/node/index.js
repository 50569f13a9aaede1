'use strict';
// zelvo: talk to the Zelvo device over a serial port, through the ZelvoDll library carried in
// prebuilds/ (called through koffi: nothing to compile, for any Node or Electron version).

const { Port } = require('./lib/port');
const { listPorts } = require('./lib/listing');
const { exchangeAll } = require('./lib/exchange_all');
const { ZelvoError } = require('./lib/errors');
const { library } = require('./lib/library');

// The loaded library's version, "MAJOR.MINOR.PATCH".
function libraryVersion() {
  return library().libraryVersion();
}

module.exports = { Port, listPorts, exchangeAll, libraryVersion, ZelvoError };
