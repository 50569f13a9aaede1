// zelvo: talk to the Zelvo device over a serial port. The words are those of the library's
// header, ZelvoDll.h, which is its manual.

import { EventEmitter } from 'events';

/**
 * How a read window ended: `'full'` the capacity (1024 bytes) filled; `'gap'` 100 ms passed after
 * the latest byte with no other; `'timeout'` 1324 ms passed since the window began, with or
 * without bytes; `'deviceGone'` the device went away; `'none'` no window yet.
 */
export type ReadEnd = 'none' | 'full' | 'gap' | 'timeout' | 'deviceGone' | 'cancelled';

/**
 * Options of every Promise method: `signal`'s abort ends the call at once (the library's call is
 * cancelled, or a call still waiting for its turn never runs) and rejects it with an
 * `AbortError` (`name === 'AbortError'`); the port goes on. An already aborted signal rejects
 * before anything is sent.
 */
export interface CallOptions {
  signal?: AbortSignal;
}

/** The bytes of one read window, and how it ended. */
export interface Reply extends Buffer {
  readEnd: ReadEnd;
}

/** What a trace reports: one event on the port's line. */
export interface TraceEvent {
  /**
   * `'write'` a frame the port took; `'received'` bytes received, each run as the read got it;
   * `'windowStart'` a window began; `'windowEnd'` a window ended; `'deviceGone'` the device went
   * away; `'reopen'` a port named by identity found its device again.
   */
  type: 'write' | 'received' | 'windowStart' | 'windowEnd' | 'deviceGone' | 'reopen';
  /** The bytes, for `'write'` and `'received'`; else null. */
  data: Buffer | null;
  /** For `'windowEnd'`: how the window ended. */
  readEnd?: ReadEnd;
  /** For `'deviceGone'`: the system's error value. */
  errno?: number;
  /** On the monotonic clock, since the port was opened. */
  microseconds: number;
}

export interface PortOptions {
  /** A listener for the port's `'trace'` events, from the open on. */
  trace?: (event: TraceEvent) => void;
}

/**
 * A failure: `code` is the errno name (`'EBUSY'`, `'ENOENT'`, `'EACCES'`, `'EIO'` for a device
 * that went away, `'ECANCELED'` for a call that `close()` ended), `errno` the system's value, and
 * the message the library's own reason ("cannot open /dev/ttyUSB0: in use by pid 4242 (zelvo)").
 */
export class ZelvoError extends Error {
  readonly code: string;
  readonly errno: number;
}

/**
 * One serial port, opened exclusively at 9600 baud, 8 data bits, no parity, one stop bit, no
 * XON/XOFF, DTR and RTS held off. Each exchange sends one frame that ends in CR LF and returns
 * what arrives within one read window. A port's calls run one after another.
 *
 * Failures reject (or, for the `...Sync` forms, throw) a {@link ZelvoError}; input the library
 * refuses, with nothing sent, a `RangeError` with `code: 'ERR_INVALID_ARG_VALUE'`; any call after
 * `close()` an `Error` with `code: 'ERR_PORT_CLOSED'`.
 */
export class Port extends EventEmitter {
  /**
   * Opens `name` at once: "/dev/ttyUSB0", "COM3", usb:VVVV:PPPP[:SERIAL] (the one present USB
   * serial device of that identity, followed across replugs), rfc2217://HOST:PORT (a network
   * serial server speaking RFC 2217) or socket://HOST:PORT (a raw TCP stream).
   * @throws {ZelvoError} when the port cannot be opened or refuses the line settings.
   */
  constructor(name: string, options?: PortOptions);
  /** The name the port was opened by. */
  readonly name: string;
  /** False once `close()` has been called. */
  readonly isOpen: boolean;

  /** Sends AA FA AA 0D 0A and returns the device's reply of one window. */
  version(options?: CallOptions): Promise<Reply>;
  versionSync(): Reply;
  /** Sends AA FA 01 0D 0A and returns the reply. */
  readSettings(options?: CallOptions): Promise<Reply>;
  readSettingsSync(): Reply;
  /**
   * Sends AA FA 03, seven digit fields from `fixed`, `value`, the count of `digits`, a digit
   * field for each of them, CR LF, and returns the reply. A digit field is one character "0".."9"
   * sent as the byte 0..9; another character is refused ("'x' is not a valid integer value").
   */
  writeSettings(fixed: string, value: number, digits?: string, options?: CallOptions): Promise<Reply>;
  writeSettingsSync(fixed: string, value: number, digits?: string): Reply;
  /** Sends AA FA 02 0D 0A (the device's defaults) and returns the reply. */
  setDefault(options?: CallOptions): Promise<Reply>;
  setDefaultSync(): Reply;
  /**
   * Sends one frame of the host's own (CR LF added unless it ends in one; bytes after a CR LF
   * are refused) and resolves once the port has taken it: the bytes sent.
   */
  write(frame: Buffer | Uint8Array | string, options?: CallOptions): Promise<number>;
  writeSync(frame: Buffer | Uint8Array | string): number;
  /** Reads one window. Bytes beyond a window, or a reply later than its window, start the next. */
  read(options?: CallOptions): Promise<Reply>;
  readSync(): Reply;
  /** Discards what the port has received and not yet read (a reply later than its window). */
  purge(): Promise<void>;
  purgeSync(): void;
  /**
   * Ends the call in progress, if any (it rejects with `'ECANCELED'`), and closes the port. A
   * second close does nothing. A port the program forgot is closed when it is collected.
   */
  close(): void;

  /**
   * `'trace'`: what goes on the port's line. A listener runs inside the call it reports and must
   * not call this port's `...Sync` methods.
   */
  on(event: 'trace', listener: (event: TraceEvent) => void): this;
  on(event: string | symbol, listener: (...args: any[]) => void): this;
}

/**
 * One exchange on each port at once: port i's frame (CR LF added unless it ends in one; null
 * only reads) is sent, then one window is read from every port, each timed on its own, so many
 * devices take one window's time. Resolves to one item per port: its reply, or the Error its own
 * call would have rejected with.
 */
export function exchangeAll(
  ports: Port[], frames: Array<Buffer | Uint8Array | string | null>): Promise<Array<Reply | Error>>;

/** One serial port of this machine, as the system lists it; nothing is opened. */
export interface PortInfo {
  /** What to open: "/dev/ttyUSB0", "COM3". */
  name: string;
  /** "0403:6001", lower-case hex; empty for a port that is no USB adapter. */
  usbId: string;
  /** The adapter's serial number, where it has one. */
  serial: string;
  /** The adapter's maker and product, or the driver behind the port. */
  description: string;
}

/** The machine's serial ports, in the order of their names (COM2 before COM10). */
export function listPorts(): PortInfo[];

/** The loaded library's version, "MAJOR.MINOR.PATCH". */
export function libraryVersion(): string;
