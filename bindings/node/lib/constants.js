'use strict';
// The header's values (ZelvoDll.h) the binding needs, named once.

module.exports = {
  REPLY_MAX_LENGTH: 1024,
  DEVICE_GONE: -1,
  REFUSED: -2,
  CANCELLED: -3,
  // How a read window ended (ZELVO_READ_*), as readEnd gives it.
  READ_ENDS: ['none', 'full', 'gap', 'timeout', 'deviceGone', 'cancelled'],
  // What a trace reports (ZELVO_TRACE_*), as the 'trace' event's type gives it.
  TRACE_EVENTS: {
    1: 'write', 2: 'received', 3: 'windowEnd', 4: 'deviceGone', 5: 'reopen', 6: 'windowStart',
  },
};
