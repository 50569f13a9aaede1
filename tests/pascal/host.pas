{ A Pascal host with the declarations README-windows.txt gives, compiled by Free Pascal and run
  against the Linux library and the simulator:  host PORT }
program host;

{$mode objfpc}{$H+}

uses SysUtils;

{ The declarations of README-windows.txt: stdcall on 32-bit Windows, the C convention elsewhere;
  bool is one byte (ByteBool); replies are PAnsiChar buffers given back with ReleaseReply. }
const
  ZelvoLib = 'ZelvoDll';

function OpenCommPort(PortName: PAnsiChar): ByteBool;
  {$IFDEF CPU386}{$IFDEF WINDOWS}stdcall{$ELSE}cdecl{$ENDIF}{$ELSE}cdecl{$ENDIF}; external ZelvoLib;
function CloseCommPort: ByteBool;
  {$IFDEF CPU386}{$IFDEF WINDOWS}stdcall{$ELSE}cdecl{$ENDIF}{$ELSE}cdecl{$ENDIF}; external ZelvoLib;
function GetVer: PAnsiChar;
  {$IFDEF CPU386}{$IFDEF WINDOWS}stdcall{$ELSE}cdecl{$ENDIF}{$ELSE}cdecl{$ENDIF}; external ZelvoLib;
function WriteSet(FixedDigits: PAnsiChar; Value: Byte; Count: LongInt; Digits: PAnsiChar): PAnsiChar;
  {$IFDEF CPU386}{$IFDEF WINDOWS}stdcall{$ELSE}cdecl{$ENDIF}{$ELSE}cdecl{$ENDIF}; external ZelvoLib;
function ReplyLength(Reply: PAnsiChar): LongInt;
  {$IFDEF CPU386}{$IFDEF WINDOWS}stdcall{$ELSE}cdecl{$ENDIF}{$ELSE}cdecl{$ENDIF}; external ZelvoLib;
procedure ReleaseReply(Reply: PAnsiChar);
  {$IFDEF CPU386}{$IFDEF WINDOWS}stdcall{$ELSE}cdecl{$ENDIF}{$ELSE}cdecl{$ENDIF}; external ZelvoLib;
function GetErrorText: PAnsiChar;
  {$IFDEF CPU386}{$IFDEF WINDOWS}stdcall{$ELSE}cdecl{$ENDIF}{$ELSE}cdecl{$ENDIF}; external ZelvoLib;

var
  Passed, Failed: Integer;

procedure Check(Ok: Boolean; const What: string);
begin
  if Ok then Inc(Passed) else begin Inc(Failed); WriteLn('FAILED ', What); end;
end;

{ The reply's bytes, ReplyLength of them, and the buffer given back. }
function Take(Reply: PAnsiChar): AnsiString;
begin
  SetString(Result, Reply, ReplyLength(Reply));
  ReleaseReply(Reply);
end;

begin
  Passed := 0;
  Failed := 0;
  Check(not OpenCommPort('/dev/zelvo-no-such-device'), 'a missing port does not open');
  Check(OpenCommPort(PAnsiChar(ParamStr(1))), 'OpenCommPort');
  Check(Take(GetVer) = 'ZELVO-SIM 1.0.0'#13#10, 'GetVer''s reply');
  Check(WriteSet('12x4567', 5, 0, '') = nil, 'a refused WriteSet returns nil');
  Check(StrPas(GetErrorText) = '''x'' is not a valid integer value', 'GetErrorText');
  Check(Take(WriteSet('1234567', 5, 3, '890')) = 'OK'#13#10, 'WriteSet''s reply');
  Check(CloseCommPort, 'CloseCommPort');
  Check(not CloseCommPort, 'a second CloseCommPort is false');
  WriteLn('pascal: ', Passed, ' passed, ', Failed, ' failed');
  if Failed > 0 then Halt(1);
end.
