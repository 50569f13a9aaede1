// A C# host built with the Windows kit's Zelvo.cs, or against the assembly made from it (the one
// in the NuGet package), run on mono against the Linux library and the simulator: the
// declarations and the ZelvoPort class a C# user has, checked by a real .NET runtime.
//   mono host.exe PORT
using System;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using Zelvo;

static class Host
{
    static int passed, failed;

    static void Check(bool ok, string what)
    {
        if (ok) { passed++; } else { failed++; Console.WriteLine("FAILED " + what); }
    }

    static string Text(byte[] bytes)
    {
        return bytes == null ? null : Encoding.ASCII.GetString(bytes);
    }

    static void Classic(string port)
    {
        Check(Native.test() == 3, "test() is 3");
        Check(!Native.OpenCommPort("/dev/zelvo-no-such-device"), "a missing port does not open");
        int error = System.Runtime.InteropServices.Marshal.GetLastWin32Error();
        Check(error == 2, "the failed open's error code is ENOENT (2), got " + error);
        Check(Native.OpenCommPort(port), "OpenCommPort " + port);
        Check(Text(Native.TakeReply(Native.GetVer())) == "ZELVO-SIM 1.0.0\r\n", "GetVer's reply");
        int systemError;
        Check(Native.LastReadEnd(out systemError) == Native.ReadGap && systemError == 0,
              "LastReadEnd after a reply is GAP");
        Check(Native.WriteSet("12x4567", 0x05, 0, "") == IntPtr.Zero, "a refused WriteSet returns null");
        Check(Native.ErrorText() == "'x' is not a valid integer value", "GetErrorText after the refusal");
        Check(Text(Native.TakeReply(Native.WriteSet("1234567", 0x05, 3, "890"))) == "OK\r\n",
              "WriteSet's reply");
        Check(Native.PortWrite(new byte[] { 0xAA, 0xFA, 0x01, 0x0D, 0x0A }) == 5, "PortWrite sends the frame");
        Check(Text(Native.TakeReply(Native.PortRead())) == "SET F=1234567 V=05 D=890\r\n",
              "PortRead reads its reply");
        Check(Text(Native.TakeReply(Native.SetDefault())) == "OK\r\n", "SetDefault's reply");
        Check(Native.CloseCommPort(), "CloseCommPort");
        Check(!Native.CloseCommPort(), "a second CloseCommPort is false");
    }

    // The Task methods: a token's cancel ends the call at once and the port goes on.
    static void Tasks(ZelvoPort port)
    {
        Check(Text(port.VersionAsync().Result) == "ZELVO-SIM 1.0.0\r\n", "VersionAsync");
        using (var source = new CancellationTokenSource(150))
        {
            var watch = System.Diagnostics.Stopwatch.StartNew();
            try
            {
                port.ReadAsync(source.Token).Wait();  // a window with nothing sent: silent
                Check(false, "a cancelled ReadAsync throws");
            }
            catch (AggregateException e)
            {
                Check(e.InnerException is OperationCanceledException,
                      "a cancelled ReadAsync throws OperationCanceledException: " + e.InnerException);
            }
            Check(watch.ElapsedMilliseconds >= 140 && watch.ElapsedMilliseconds < 150 + 100,
                  "the cancel ended the window at once: " + watch.ElapsedMilliseconds + " ms");
            Check(port.LastReadEnd() == Native.ReadCancelled, "the window's end is ReadCancelled");
        }
        using (var fired = new CancellationTokenSource())
        {
            fired.Cancel();
            Check(port.WriteAsync(Encoding.ASCII.GetBytes("AT\r\n"), fired.Token).Status ==
                  TaskStatus.Canceled, "an already cancelled token sends nothing");
        }
        Check(Text(port.SettingsAsync(CancellationToken.None).Result).StartsWith("SET F="),
              "the port goes on after a cancel");
        Check(port.Cancel(), "Cancel with no call in progress is not remembered");
        Check(Text(port.DefaultsAsync().Result) == "OK\r\n", "DefaultsAsync after it");
    }

    static void Handles(string name)
    {
        try
        {
            using (new ZelvoPort("/dev/zelvo-no-such-device")) { }
            Check(false, "a missing port throws");
        }
        catch (ZelvoException e)
        {
            Check(e.SystemError == 2 && e.Message.Contains("zelvo-no-such-device"),
                  "the failed open says why: " + e.SystemError + " " + e.Message);
        }
        using (var port = new ZelvoPort(name))
        {
            Check(port.VersionText() == "ZELVO-SIM 1.0.0", "ZelvoPort.VersionText");
            Tasks(port);
            Check(Text(port.WriteSettings("7654321", 0x2A, "12")) == "OK\r\n", "ZelvoPort.WriteSettings");
            Check(Text(port.Settings()) == "SET F=7654321 V=2A D=12\r\n", "ZelvoPort.Settings");
            try
            {
                port.WriteSettings("76x4321", 1, "");
                Check(false, "refused digits throw");
            }
            catch (ArgumentException e)
            {
                Check(e.Message.StartsWith("'x' is not a valid integer value"), "the refusal says why: " + e.Message);
            }
            try
            {
                port.Write(Encoding.ASCII.GetBytes("no terminator"));
                Check(false, "a frame without CR LF throws");
            }
            catch (ArgumentException) { Check(true, ""); }
            try
            {
                using (new ZelvoPort(name)) { }
                Check(false, "a second open of a held port throws");
            }
            catch (ZelvoException e) { Check(e.SystemError == 16, "EBUSY (16) for a held port, got " + e.SystemError); }
            Check(Text(port.Defaults()) == "OK\r\n", "ZelvoPort.Defaults");
            Check(port.Write(new byte[] { 0xAA, 0xFA, 0xAA, 0x0D, 0x0A }) == 5, "ZelvoPort.Write");
            Check(Text(port.Read()) == "ZELVO-SIM 1.0.0\r\n", "ZelvoPort.Read");
            Check(port.LastReadEnd() == Native.ReadGap, "ZelvoPort.LastReadEnd after a reply is GAP");
            port.Purge();
            Check(port.ErrorText() == "no CR LF within the 13 bytes given",
                  "ZelvoPort.ErrorText keeps the latest refusal: " + port.ErrorText());
            port.Dispose();
            try
            {
                port.Version();
                Check(false, "a disposed port throws");
            }
            catch (ObjectDisposedException) { Check(true, ""); }
        }
        // Disposed, so the device is free again: the handle really was closed.
        using (var again = new ZelvoPort(name)) { Check(again.Version().Length > 0, "reopened after Dispose"); }
        Check(Native.LibraryVersion().Split('.').Length == 3, "LibraryVersion: " + Native.LibraryVersion());
        Check(Native.ListPorts() != null, "ListPorts");
    }

    static int Main(string[] args)
    {
        Classic(args[0]);
        Handles(args[0]);
        Console.WriteLine("csharp: {0} passed, {1} failed", passed, failed);
        return failed == 0 ? 0 : 1;
    }
}
