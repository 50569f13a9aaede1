{ A Pascal host built with the Windows kit's Zelvo unit, compiled by Free Pascal and run against
  the Linux library and the simulator:  host PORT }
program host;

{$mode objfpc}{$H+}

uses SysUtils, Zelvo;

var
  Passed, Failed: Integer;
  Port: PZelvoPort;
  Buffer: array[0..ZELVO_REPLY_MAX_LENGTH - 1] of Byte;
  SystemError: LongInt;

procedure Check(Ok: Boolean; const What: string);
begin
  if Ok then Inc(Passed) else begin Inc(Failed); WriteLn('FAILED ', What); end;
end;

begin
  Passed := 0;
  Failed := 0;
  Check(test = 3, 'test is 3');
  Check(not OpenCommPort('/dev/zelvo-no-such-device'), 'a missing port does not open');
  Check(OpenCommPort(PAnsiChar(ParamStr(1))), 'OpenCommPort');
  Check(ZelvoTakeReply(GetVer) = 'ZELVO-SIM 1.0.0'#13#10, 'GetVer''s reply');
  Check(LastReadEnd(@SystemError) = ZELVO_READ_GAP, 'LastReadEnd after a reply');
  Check(WriteSet('12x4567', 5, 0, '') = nil, 'a refused WriteSet returns nil');
  Check(StrPas(GetErrorText) = '''x'' is not a valid integer value', 'GetErrorText');
  Check(ZelvoTakeReply(WriteSet('1234567', 5, 3, '890')) = 'OK'#13#10, 'WriteSet''s reply');
  Check(PortWrite(#$AA#$FA#$01#13#10) = 5, 'PortWrite');
  Check(ZelvoTakeReply(PortRead) = 'SET F=1234567 V=05 D=890'#13#10, 'PortRead');
  Check(CloseCommPort, 'CloseCommPort');
  Check(not CloseCommPort, 'a second CloseCommPort is false');

  Check(ZelvoOpen('/dev/zelvo-no-such-device') = nil, 'ZelvoOpen of a missing port is nil');
  Check(Pos('zelvo-no-such-device', StrPas(ZelvoErrorText(nil))) > 0, 'ZelvoErrorText(nil)');
  Port := ZelvoOpen(PAnsiChar(ParamStr(1)));
  Check(Port <> nil, 'ZelvoOpen');
  Check(ZelvoReplyOf(ZelvoGetVer(Port, @Buffer, SizeOf(Buffer)), Buffer) = 'ZELVO-SIM 1.0.0'#13#10,
        'ZelvoGetVer');
  Check(ZelvoWriteSet(Port, '12x4567', 5, 0, '', @Buffer, SizeOf(Buffer)) = ZELVO_REFUSED,
        'ZelvoWriteSet refuses bad digits');
  Check(ZelvoReplyOf(ZelvoSetDefault(Port, @Buffer, SizeOf(Buffer)), Buffer) = 'OK'#13#10,
        'ZelvoSetDefault');
  Check(ZelvoClose(Port), 'ZelvoClose');
  WriteLn('pascal: ', Passed, ' passed, ', Failed, ' failed');
  if Failed > 0 then Halt(1);
end.
