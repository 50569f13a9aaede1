// A C# host that declares the exports exactly as the README tells C# users, run on mono against
// the Linux library and the simulator: so what the README says is checked by a real .NET runtime.
//   mono host.exe PORT
using System;
using System.Runtime.InteropServices;

static class Host
{
    // The README's declarations, word for word.
    [DllImport("ZelvoDll.dll", SetLastError = true)] [return: MarshalAs(UnmanagedType.I1)]
    static extern bool OpenCommPort(string portName);
    [DllImport("ZelvoDll.dll")] [return: MarshalAs(UnmanagedType.I1)]
    static extern bool CloseCommPort();
    [DllImport("ZelvoDll.dll")] static extern IntPtr GetVer();
    [DllImport("ZelvoDll.dll")] static extern int ReplyLength(IntPtr reply);
    [DllImport("ZelvoDll.dll")] static extern void ReleaseReply(IntPtr reply);
    [DllImport("ZelvoDll.dll")] static extern IntPtr WriteSet(string fixedDigits, byte value, int count, string digits);
    [DllImport("ZelvoDll.dll")] static extern IntPtr GetErrorText();
    [DllImport("ZelvoDll.dll")] static extern int test();

    static int passed, failed;

    static void Check(bool ok, string what)
    {
        if (ok) { passed++; } else { failed++; Console.WriteLine("FAILED " + what); }
    }

    // Copies ReplyLength bytes out, then gives the buffer back.
    static byte[] Take(IntPtr reply)
    {
        byte[] bytes = new byte[ReplyLength(reply)];
        Marshal.Copy(reply, bytes, 0, bytes.Length);
        ReleaseReply(reply);
        return bytes;
    }

    static string Text(byte[] bytes)
    {
        return System.Text.Encoding.ASCII.GetString(bytes);
    }

    static int Main(string[] args)
    {
        Check(test() == 3, "test() is 3");
        Check(!OpenCommPort("/dev/zelvo-no-such-device"), "a missing port does not open");
        int error = Marshal.GetLastWin32Error();
        Check(error == 2, "the failed open's error code is ENOENT (2), got " + error);
        Check(OpenCommPort(args[0]), "OpenCommPort " + args[0]);
        Check(Text(Take(GetVer())) == "ZELVO-SIM 1.0.0\r\n", "GetVer's reply");
        IntPtr refused = WriteSet("12x4567", 0x05, 0, "");
        Check(refused == IntPtr.Zero, "a refused WriteSet returns null");
        Check(Marshal.PtrToStringAnsi(GetErrorText()) == "'x' is not a valid integer value",
              "GetErrorText after the refusal");
        Check(Text(Take(WriteSet("1234567", 0x05, 3, "890"))) == "OK\r\n", "WriteSet's reply");
        Check(CloseCommPort(), "CloseCommPort");
        Check(!CloseCommPort(), "a second CloseCommPort is false");
        Console.WriteLine("csharp: {0} passed, {1} failed", passed, failed);
        return failed == 0 ? 0 : 1;
    }
}
