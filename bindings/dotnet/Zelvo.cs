// ZelvoDll for C# (.NET Framework 4.x, .NET 6 and later, mono): add this file to your project, or
// reference the assembly built from it (the kit's dotnet/Zelvo.dll, or the NuGet package Zelvo),
// and put the ZelvoDll.dll that matches your program's bitness (x86 or x64) beside its .exe (the
// NuGet package does that itself).
//
//     using (var port = new Zelvo.ZelvoPort("COM3"))
//     {
//         Console.WriteLine(port.VersionText());
//         port.WriteSettings("1234567", 0x05, "890");
//     }
//
// Zelvo.Native declares every export as the library defines it: bool is one byte (I1), replies
// of the classic calls are IntPtr buffers the library owns until ReleaseReply, and the calls that
// can fail set the last Win32 error (Marshal.GetLastWin32Error). ZelvoPort is the port-handle API
// as a class: the handle is a SafeHandle, so the port is closed when the object is disposed or
// collected, and failures are exceptions.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using System.Threading.Tasks;

namespace Zelvo
{
    /// <summary>The library's exports, declared as they are defined (C, __stdcall on x86).</summary>
    public static class Native
    {
        /// <summary>The library's file name: ZelvoDll.dll on Windows; mono maps it to
        /// libZelvoDll.so on Linux.</summary>
        public const string Library = "ZelvoDll.dll";

        /// <summary>Largest reply of one read window, in bytes.</summary>
        public const int ReplyMaxLength = 1024;

        /// <summary>No window since the port was opened, or no port open.</summary>
        public const int ReadNone = 0;
        /// <summary>The window's capacity filled.</summary>
        public const int ReadFull = 1;
        /// <summary>100 ms passed after the latest byte with no other.</summary>
        public const int ReadGap = 2;
        /// <summary>1324 ms passed since the window began, with or without bytes.</summary>
        public const int ReadTimeout = 3;
        /// <summary>The device went away (a read or write failed).</summary>
        public const int ReadDeviceGone = 4;
        /// <summary>ZelvoCancel ended the window, with the bytes so far.</summary>
        public const int ReadCancelled = 5;

        /// <summary>A handle call's result: the device went away, now or earlier; the last Win32
        /// error is the failure the port recorded.</summary>
        public const int DeviceGone = -1;
        /// <summary>A handle call's result: the arguments were refused or the handle names no open
        /// port; nothing was sent or read.</summary>
        public const int Refused = -2;
        /// <summary>A handle call's result: ZelvoCancel ended its write; part of the frame may have
        /// gone out, nothing was read, the port stays open.</summary>
        public const int Cancelled = -3;

        // ---- The classic exports: one port per process, replies in library buffers ----------
        /// <summary>Opens portName as the process-wide port; a port opened earlier is closed first.
        /// True when the device opened and took the line settings; after false the last Win32
        /// error tells why and GetErrorText says it in words.</summary>
        [DllImport(Library, SetLastError = true)] [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool OpenCommPort(string portName);
        /// <summary>Ends a classic call still in progress on another thread, purges the port's
        /// queues, drops DTR and RTS and closes it. True when a port was open.</summary>
        [DllImport(Library)] [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool CloseCommPort();
        /// <summary>Sends frame up to and including its first CR LF; the bytes sent, 0 when nothing
        /// was sent.</summary>
        [DllImport(Library, SetLastError = true)]
        public static extern int PortWrite(byte[] frame);
        /// <summary>Waits one read window and returns a new reply buffer (give it back with
        /// ReleaseReply, or read it with TakeReply).</summary>
        [DllImport(Library, SetLastError = true)] public static extern IntPtr PortRead();
        /// <summary>Sends AA FA AA 0D 0A and returns the reply of one window.</summary>
        [DllImport(Library, SetLastError = true)] public static extern IntPtr GetVer();
        /// <summary>Sends AA FA 01 0D 0A and returns the reply of one window.</summary>
        [DllImport(Library, SetLastError = true)] public static extern IntPtr ReadSet();
        /// <summary>Sends AA FA 02 0D 0A and returns the reply of one window.</summary>
        [DllImport(Library, SetLastError = true)] public static extern IntPtr SetDefault();
        /// <summary>Sends AA FA 03, seven digit fields, value, the low byte of count, count digit
        /// fields, CR LF, and returns the reply; IntPtr.Zero, sending nothing, when refused
        /// (GetErrorText says why).</summary>
        [DllImport(Library, SetLastError = true)]
        public static extern IntPtr WriteSet(string fixedDigits, byte value, int count, string digits);
        /// <summary>Always 3, to check that the library is loaded and callable.</summary>
        [DllImport(Library)] public static extern int test();
        /// <summary>Frees a buffer returned by PortRead or a command; IntPtr.Zero is ignored.</summary>
        [DllImport(Library)] public static extern void ReleaseReply(IntPtr reply);
        /// <summary>The bytes received into a reply buffer: 0..1024; 0 for IntPtr.Zero.</summary>
        [DllImport(Library)] public static extern int ReplyLength(IntPtr reply);
        /// <summary>Why the latest refused classic call on this thread was refused; "" before any.</summary>
        [DllImport(Library)] public static extern IntPtr GetErrorText();
        /// <summary>How the latest read window on the process-wide port ended (Read*), and the
        /// system's error of the failure that found the device gone, else 0.</summary>
        [DllImport(Library)] public static extern int LastReadEnd(out int systemError);

        // ---- Port handles: several ports, caller-owned buffers ------------------------------
        /// <summary>Opens portName exclusively with the line settings; an invalid handle when it
        /// cannot be opened (the last Win32 error tells why, ZelvoOpenErrorText in words).</summary>
        [DllImport(Library, SetLastError = true)]
        public static extern PortHandle ZelvoOpen(string portName);
        /// <summary>Ends the call in progress on the port, if any, then closes it. Safe from any
        /// thread at any time; PortHandle calls it.</summary>
        [DllImport(Library)] [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool ZelvoClose(IntPtr port);
        /// <summary>Sends the frame within data[0..length): the bytes up to and including the
        /// first CR LF. The bytes sent, DeviceGone or Refused.</summary>
        [DllImport(Library, SetLastError = true)]
        public static extern int ZelvoWrite(PortHandle port, byte[] data, int length);
        /// <summary>Reads one window of up to min(capacity, 1024) bytes: the count, DeviceGone or
        /// Refused.</summary>
        [DllImport(Library, SetLastError = true)]
        public static extern int ZelvoRead(PortHandle port, byte[] buffer, int capacity);
        /// <summary>Sends GetVer's frame, then reads one window into buffer as ZelvoRead does.</summary>
        [DllImport(Library, SetLastError = true)]
        public static extern int ZelvoGetVer(PortHandle port, byte[] buffer, int capacity);
        /// <summary>Sends ReadSet's frame, then reads one window into buffer.</summary>
        [DllImport(Library, SetLastError = true)]
        public static extern int ZelvoReadSet(PortHandle port, byte[] buffer, int capacity);
        /// <summary>Sends SetDefault's frame, then reads one window into buffer.</summary>
        [DllImport(Library, SetLastError = true)]
        public static extern int ZelvoSetDefault(PortHandle port, byte[] buffer, int capacity);
        /// <summary>Sends WriteSet's frame, then reads one window into buffer; WriteSet's
        /// refusals are Refused, with their texts.</summary>
        [DllImport(Library, SetLastError = true)]
        public static extern int ZelvoWriteSet(PortHandle port, string fixedDigits, byte value,
                                               int count, string digits, byte[] buffer, int capacity);
        /// <summary>Why the port's latest call failed or was refused ("" when none has).</summary>
        [DllImport(Library)] public static extern IntPtr ZelvoErrorText(PortHandle port);
        /// <summary>How the port's latest read window ended (Read*), and the error the port
        /// recorded when the device went away.</summary>
        [DllImport(Library)] public static extern int ZelvoLastReadEnd(PortHandle port, out int systemError);
        /// <summary>Discards what the port has received and not yet read; false once the device
        /// has gone.</summary>
        [DllImport(Library, SetLastError = true)] [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool ZelvoPurge(PortHandle port);
        /// <summary>Ends the port's call in progress on another thread, at once and for that call
        /// only; the port stays open. True; false for a handle that is not open.</summary>
        [DllImport(Library)] [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool ZelvoCancel(PortHandle port);
        /// <summary>The loaded library's version, "MAJOR.MINOR.PATCH".</summary>
        [DllImport(Library)] public static extern IntPtr ZelvoLibraryVersion();
        /// <summary>A trace callback (ZelvoSetTrace): keep the delegate alive while it is set.</summary>
        [UnmanagedFunctionPointer(CallingConvention.Winapi)]
        public delegate void TraceFn(IntPtr context, int traceEvent, IntPtr data, int length,
                                     long microseconds);
        /// <summary>Lets a host see what goes on the port's line: fn for every frame the port took,
        /// every run of bytes received, each window's end, the device going away; null turns it
        /// off.</summary>
        [DllImport(Library)] [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool ZelvoSetTrace(PortHandle port, TraceFn fn, IntPtr context);
        /// <summary>The machine's serial ports as text (see ListPorts): the bytes the list needs,
        /// its NUL included; nothing is written when capacity is smaller.</summary>
        [DllImport(Library, SetLastError = true)]
        public static extern int ZelvoListPorts(byte[] buffer, int capacity);
        /// <summary>One exchange on each of count ports at once, from one thread, in one window's
        /// time; each port's result in results.</summary>
        [DllImport(Library, SetLastError = true)]
        public static extern int ZelvoExchangeAll(IntPtr[] ports, IntPtr[] frames, int[] lengths,
            IntPtr[] buffers, int[] capacities, int[] results, int count);
        /// <summary>ZelvoErrorText(NULL): pass IntPtr.Zero for why this thread's latest ZelvoOpen
        /// failed.</summary>
        [DllImport(Library, EntryPoint = "ZelvoErrorText")]
        public static extern IntPtr ZelvoOpenErrorText(IntPtr none);

        /// <summary>A classic reply's bytes (ReplyLength of them); the buffer is given back.</summary>
        public static byte[] TakeReply(IntPtr reply)
        {
            if (reply == IntPtr.Zero) return null;
            try
            {
                var bytes = new byte[ReplyLength(reply)];
                Marshal.Copy(reply, bytes, 0, bytes.Length);
                return bytes;
            }
            finally
            {
                ReleaseReply(reply);
            }
        }

        /// <summary>ZelvoListPorts(): the machine's serial ports, one line each:
        /// NAME, VID:PID, SERIAL and DESCRIPTION separated by tabs.</summary>
        public static string[] ListPorts()
        {
            for (int attempt = 0; attempt < 5; ++attempt)
            {
                int needed = ZelvoListPorts(null, 0);
                if (needed <= 0) return new string[0];
                var buffer = new byte[needed];
                if (ZelvoListPorts(buffer, needed) == needed)
                    return Encoding.UTF8.GetString(buffer, 0, needed - 1)
                        .Split(new[] { '\n' }, StringSplitOptions.RemoveEmptyEntries);
            }
            return new string[0];
        }

        /// <summary>ZelvoLibraryVersion() as a string: the loaded library's version, e.g. "1.2.0".</summary>
        public static string LibraryVersion()
        {
            return Marshal.PtrToStringAnsi(ZelvoLibraryVersion()) ?? "";
        }

        /// <summary>GetErrorText() as a string: why this thread's latest classic call was refused.</summary>
        public static string ErrorText()
        {
            return Marshal.PtrToStringAnsi(GetErrorText()) ?? "";
        }
    }

    /// <summary>An open port's handle; closing it is ZelvoClose.</summary>
    public sealed class PortHandle : SafeHandle
    {
        /// <summary>No port yet: ZelvoOpen fills it in.</summary>
        public PortHandle() : base(IntPtr.Zero, true) { }

        /// <summary>True when no port was opened (ZelvoOpen failed).</summary>
        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

        /// <summary>Closes the port (ZelvoClose).</summary>
        protected override bool ReleaseHandle()
        {
            return Native.ZelvoClose(handle);
        }
    }

    /// <summary>The port could not be opened, or a call on it failed: SystemError is the system's error.</summary>
    public class ZelvoException : IOException
    {
        /// <summary>The system's error value (errno on Linux, the Win32 error on Windows).</summary>
        public int SystemError { get; private set; }

        /// <summary>message: the library's reason; systemError: the system's error value.</summary>
        public ZelvoException(string message, int systemError) : base(message)
        {
            SystemError = systemError;
            HResult = systemError;
        }
    }

    /// <summary>The device went away: the port stays unusable until it is disposed.</summary>
    public class DeviceGoneException : ZelvoException
    {
        /// <summary>message: the library's reason; systemError: the failure the port recorded.</summary>
        public DeviceGoneException(string message, int systemError) : base(message, systemError) { }
    }

    /// <summary>One open port over the handle API. Dispose it (or use it in a using block).</summary>
    public sealed class ZelvoPort : IDisposable
    {
        private readonly PortHandle port;

        /// <summary>Opens portName ("COM3", "rfc2217://host:2217") at 9600 8N1, exclusively.</summary>
        /// <exception cref="ArgumentNullException">portName is null.</exception>
        /// <exception cref="ZelvoException">It cannot be opened; SystemError says why (2: no such port,
        /// 5: another program holds it).</exception>
        public ZelvoPort(string portName)
        {
            if (portName == null) throw new ArgumentNullException("portName");
            port = Native.ZelvoOpen(portName);
            if (port.IsInvalid)
            {
                int error = Marshal.GetLastWin32Error();
                string reason = Marshal.PtrToStringAnsi(Native.ZelvoOpenErrorText(IntPtr.Zero));
                port.SetHandleAsInvalid();
                throw new ZelvoException(reason, error);
            }
        }

        /// <summary>Sends the frame in data up to and including its first CR LF; returns the bytes sent.</summary>
        /// <exception cref="ArgumentException">Refused (no CR LF in data): nothing was sent.</exception>
        /// <exception cref="DeviceGoneException">The write failed: the device went away.</exception>
        public int Write(byte[] data)
        {
            if (data == null) throw new ArgumentNullException("data");
            return Checked(Native.ZelvoWrite(Open(), data, data.Length));
        }

        /// <summary>Discards what has been received and not yet read (ZelvoPurge): a reply that came
        /// after its window had ended.</summary>
        /// <exception cref="DeviceGoneException">The device went away.</exception>
        public void Purge()
        {
            if (!Native.ZelvoPurge(Open())) Checked(Native.DeviceGone);
        }

        /// <summary>How the latest read window ended (ZelvoLastReadEnd): one of Native.Read*.</summary>
        public int LastReadEnd()
        {
            int error;
            return Native.ZelvoLastReadEnd(Open(), out error);
        }

        /// <summary>One read window: the bytes received (empty when the device said nothing).</summary>
        /// <exception cref="DeviceGoneException">The device went away.</exception>
        public byte[] Read()
        {
            return Window((b, c) => Native.ZelvoRead(Open(), b, c));
        }

        /// <summary>The device's version reply (GetVer), one read window.</summary>
        public byte[] Version() { return Window((b, c) => Native.ZelvoGetVer(Open(), b, c)); }

        /// <summary>The device's version reply as text, without its CR LF.</summary>
        public string VersionText() { return Encoding.ASCII.GetString(Version()).TrimEnd('\r', '\n'); }

        /// <summary>The device's settings reply (ReadSet), one read window.</summary>
        public byte[] Settings() { return Window((b, c) => Native.ZelvoReadSet(Open(), b, c)); }

        /// <summary>Resets the device's settings (SetDefault); its reply, one read window.</summary>
        public byte[] Defaults() { return Window((b, c) => Native.ZelvoSetDefault(Open(), b, c)); }

        /// <summary>Writes the settings (WriteSet): seven digits, a value, more digits; the reply.</summary>
        /// <exception cref="ArgumentException">The library refused the digits: nothing was sent.</exception>
        public byte[] WriteSettings(string fixedDigits, byte value, string digits)
        {
            if (fixedDigits == null) throw new ArgumentNullException("fixedDigits");
            digits = digits ?? "";
            return Window((b, c) => Native.ZelvoWriteSet(Open(), fixedDigits, value, digits.Length,
                                                         digits, b, c));
        }

        /// <summary>Why the latest call on this port failed or was refused ("" when none has).</summary>
        public string ErrorText()
        {
            return Marshal.PtrToStringAnsi(Native.ZelvoErrorText(Open())) ?? "";
        }

        /// <summary>Ends the call in progress on this port (made on another thread) at once, and only
        /// that call (ZelvoCancel): a read or command returns its bytes so far (LastReadEnd() is
        /// Native.ReadCancelled), a write throws OperationCanceledException. The port stays open.
        /// With no call in progress it does nothing. False once the port is disposed.</summary>
        public bool Cancel()
        {
            return !port.IsClosed && Native.ZelvoCancel(port);
        }

        // ---- Tasks: each call on a thread-pool thread, in turn with the port's other calls -------
        /// <summary>Version() as a task. When token fires the call ends at once (ZelvoCancel) and
        /// the task throws OperationCanceledException; the port stays open. The same holds for
        /// every ...Async method.</summary>
        public Task<byte[]> VersionAsync(CancellationToken token = default(CancellationToken))
        {
            return Run(Version, token);
        }

        /// <summary>Settings() as a task (see VersionAsync).</summary>
        public Task<byte[]> SettingsAsync(CancellationToken token = default(CancellationToken))
        {
            return Run(Settings, token);
        }

        /// <summary>Defaults() as a task (see VersionAsync).</summary>
        public Task<byte[]> DefaultsAsync(CancellationToken token = default(CancellationToken))
        {
            return Run(Defaults, token);
        }

        /// <summary>WriteSettings() as a task (see VersionAsync).</summary>
        public Task<byte[]> WriteSettingsAsync(string fixedDigits, byte value, string digits,
                                               CancellationToken token = default(CancellationToken))
        {
            return Run(() => WriteSettings(fixedDigits, value, digits), token);
        }

        /// <summary>Read() as a task (see VersionAsync).</summary>
        public Task<byte[]> ReadAsync(CancellationToken token = default(CancellationToken))
        {
            return Run(Read, token);
        }

        /// <summary>Write() as a task (see VersionAsync): a cancelled write may have sent part of
        /// its frame.</summary>
        public Task<int> WriteAsync(byte[] data, CancellationToken token = default(CancellationToken))
        {
            return Run(() => Write(data), token);
        }

        private readonly SemaphoreSlim turn = new SemaphoreSlim(1, 1);

        private async Task<T> Run<T>(Func<T> call, CancellationToken token)
        {
            token.ThrowIfCancellationRequested();  // nothing is sent
            await turn.WaitAsync(token).ConfigureAwait(false);  // a cancel while queued leaves the queue
            try
            {
                Task<T> work = Task.Run(call);  // not given the token: it runs until the library returns
                if (!token.CanBeCanceled) return await work.ConfigureAwait(false);
                var fired = new TaskCompletionSource<bool>();
                using (token.Register(() => fired.TrySetResult(true)))
                {
                    if (await Task.WhenAny(work, fired.Task).ConfigureAwait(false) == work)
                        return await work.ConfigureAwait(false);
                }
                // The call may not have reached the library yet, and a cancel is not remembered: it
                // is repeated until the call has returned, so the port's next call waits for nothing.
                while (!work.IsCompleted)
                {
                    Cancel();
                    await Task.WhenAny(work, Task.Delay(2)).ConfigureAwait(false);
                }
                try { await work.ConfigureAwait(false); } catch (Exception) { }  // its result is dropped
                throw new OperationCanceledException(token);
            }
            finally
            {
                turn.Release();
            }
        }

        /// <summary>Closes the port (ZelvoClose). A second Dispose does nothing.</summary>
        public void Dispose()
        {
            port.Dispose();
        }

        private PortHandle Open()
        {
            if (port.IsClosed) throw new ObjectDisposedException("ZelvoPort");
            return port;
        }

        private int Checked(int n)
        {
            if (n == Native.Refused) throw new ArgumentException(ErrorText());
            if (n == Native.Cancelled) throw new OperationCanceledException(ErrorText());
            if (n == Native.DeviceGone)
            {
                // The port's recorded failure; the last Win32 error only once the port is closed.
                int error;
                if (Native.ZelvoLastReadEnd(Open(), out error) == Native.Refused)
                    error = Marshal.GetLastWin32Error();
                throw new DeviceGoneException(ErrorText(), error);
            }
            return n;
        }

        private byte[] Window(Func<byte[], int, int> call)
        {
            var buffer = new byte[Native.ReplyMaxLength];
            int n = Checked(call(buffer, buffer.Length));
            Array.Resize(ref buffer, n);
            return buffer;
        }
    }
}
