'use strict';
// The machine's serial ports (ZelvoListPorts), as records with the C++ wrapper's fields.

const { library } = require('./library');
const { ZelvoError } = require('./errors');

// [{ name, usbId, serial, description }] in the order of their names; nothing is opened.
function listPorts() {
  const lib = library();
  for (;;) {
    const needed = lib.listPorts(null, 0);
    if (needed < 0) {
      throw new ZelvoError('the port list could not be made: out of memory', 12);
    }
    const buffer = Buffer.alloc(needed);
    if (lib.listPorts(buffer, needed) !== needed) {
      continue;  // the list grew between the two calls
    }
    return buffer
      .toString('utf8', 0, needed - 1)
      .split('\n')
      .filter((line) => line.length > 0)
      .map((line) => {
        const [name, usbId = '', serial = '', description = ''] = line.split('\t');
        return { name, usbId, serial, description };
      });
  }
}

module.exports = { listPorts };
