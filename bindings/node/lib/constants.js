'use strict';
// The header's values (ZelvoDll.h, through the generated values.js) the binding needs, named
// once.
const values = require('./values');

module.exports = {
  REPLY_MAX_LENGTH: values.ZELVO_REPLY_MAX_LENGTH,
  DEVICE_GONE: values.ZELVO_DEVICE_GONE,
  REFUSED: values.ZELVO_REFUSED,
  CANCELLED: values.ZELVO_CANCELLED,
  // How a read window ended (ZELVO_READ_*), as readEnd gives it.
  READ_ENDS: Object.assign([], {
    [values.ZELVO_READ_NONE]: 'none', [values.ZELVO_READ_FULL]: 'full',
    [values.ZELVO_READ_GAP]: 'gap', [values.ZELVO_READ_TIMEOUT]: 'timeout',
    [values.ZELVO_READ_DEVICE_GONE]: 'deviceGone', [values.ZELVO_READ_CANCELLED]: 'cancelled',
  }),
  // What a trace reports (ZELVO_TRACE_*), as the 'trace' event's type gives it.
  TRACE_EVENTS: {
    [values.ZELVO_TRACE_WRITE]: 'write', [values.ZELVO_TRACE_RECEIVED]: 'received',
    [values.ZELVO_TRACE_WINDOW_END]: 'windowEnd', [values.ZELVO_TRACE_DEVICE_GONE]: 'deviceGone',
    [values.ZELVO_TRACE_REOPEN]: 'reopen', [values.ZELVO_TRACE_WINDOW_START]: 'windowStart',
  },
};
