// ZelvoDll for C# (.NET Framework 4.x, .NET 6 and later, mono): add this file to your project and
// put the ZelvoDll.dll that matches your program's bitness (x86 or x64) beside its .exe.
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

namespace Zelvo
{
    /// <summary>The library's exports, declared as they are defined (C, __stdcall on x86).</summary>
    public static class Native
    {
        public const string Library = "ZelvoDll.dll";

        /// <summary>Largest reply of one read window, in bytes.</summary>
        public const int ReplyMaxLength = 1024;

        // How LastReadEnd and ZelvoLastReadEnd say the latest read window ended (ZelvoDll.h:
        // FULL the capacity filled, GAP 100 ms after the latest byte, TIMEOUT 1324 ms after the
        // window began, with or without bytes).
        public const int ReadNone = 0, ReadFull = 1, ReadGap = 2, ReadTimeout = 3, ReadDeviceGone = 4;

        // Results of the handle calls below zero.
        public const int DeviceGone = -1, Refused = -2;

        // ---- The classic exports: one port per process, replies in library buffers ----------
        [DllImport(Library, SetLastError = true)] [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool OpenCommPort(string portName);
        [DllImport(Library)] [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool CloseCommPort();
        [DllImport(Library, SetLastError = true)]
        public static extern int PortWrite(byte[] frame);
        [DllImport(Library, SetLastError = true)] public static extern IntPtr PortRead();
        [DllImport(Library, SetLastError = true)] public static extern IntPtr GetVer();
        [DllImport(Library, SetLastError = true)] public static extern IntPtr ReadSet();
        [DllImport(Library, SetLastError = true)] public static extern IntPtr SetDefault();
        [DllImport(Library, SetLastError = true)]
        public static extern IntPtr WriteSet(string fixedDigits, byte value, int count, string digits);
        [DllImport(Library)] public static extern int test();
        [DllImport(Library)] public static extern void ReleaseReply(IntPtr reply);
        [DllImport(Library)] public static extern int ReplyLength(IntPtr reply);
        [DllImport(Library)] public static extern IntPtr GetErrorText();
        [DllImport(Library)] public static extern int LastReadEnd(out int systemError);

        // ---- Port handles: several ports, caller-owned buffers ------------------------------
        [DllImport(Library, SetLastError = true)]
        public static extern PortHandle ZelvoOpen(string portName);
        [DllImport(Library)] [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool ZelvoClose(IntPtr port);
        [DllImport(Library, SetLastError = true)]
        public static extern int ZelvoWrite(PortHandle port, byte[] data, int length);
        [DllImport(Library, SetLastError = true)]
        public static extern int ZelvoRead(PortHandle port, byte[] buffer, int capacity);
        [DllImport(Library, SetLastError = true)]
        public static extern int ZelvoGetVer(PortHandle port, byte[] buffer, int capacity);
        [DllImport(Library, SetLastError = true)]
        public static extern int ZelvoReadSet(PortHandle port, byte[] buffer, int capacity);
        [DllImport(Library, SetLastError = true)]
        public static extern int ZelvoSetDefault(PortHandle port, byte[] buffer, int capacity);
        [DllImport(Library, SetLastError = true)]
        public static extern int ZelvoWriteSet(PortHandle port, string fixedDigits, byte value,
                                               int count, string digits, byte[] buffer, int capacity);
        [DllImport(Library)] public static extern IntPtr ZelvoErrorText(PortHandle port);
        /// <summary>Pass IntPtr.Zero: why this thread's latest ZelvoOpen failed.</summary>
        [DllImport(Library)] public static extern int ZelvoLastReadEnd(PortHandle port, out int systemError);
        [DllImport(Library, SetLastError = true)] [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool ZelvoPurge(PortHandle port);
        [DllImport(Library)] public static extern IntPtr ZelvoLibraryVersion();
        /// <summary>A trace callback (ZelvoSetTrace): keep the delegate alive while it is set.</summary>
        [UnmanagedFunctionPointer(CallingConvention.Winapi)]
        public delegate void TraceFn(IntPtr context, int traceEvent, IntPtr data, int length,
                                     long microseconds);
        [DllImport(Library)] [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool ZelvoSetTrace(PortHandle port, TraceFn fn, IntPtr context);
        [DllImport(Library, SetLastError = true)]
        public static extern int ZelvoListPorts(byte[] buffer, int capacity);
        [DllImport(Library, SetLastError = true)]
        public static extern int ZelvoExchangeAll(IntPtr[] ports, IntPtr[] frames, int[] lengths,
            IntPtr[] buffers, int[] capacities, int[] results, int count);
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

        /// <summary>ZelvoLibraryVersion() as a string: the loaded library's version, e.g. "1.1.0".</summary>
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
        public PortHandle() : base(IntPtr.Zero, true) { }

        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

        protected override bool ReleaseHandle()
        {
            return Native.ZelvoClose(handle);
        }
    }

    /// <summary>The port could not be opened, or a call on it failed: SystemError is the system's error.</summary>
    public class ZelvoException : IOException
    {
        public int SystemError { get; private set; }

        public ZelvoException(string message, int systemError) : base(message)
        {
            SystemError = systemError;
            HResult = systemError;
        }
    }

    /// <summary>The device went away: the port stays unusable until it is disposed.</summary>
    public class DeviceGoneException : ZelvoException
    {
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
