{ ZelvoDll for Pascal (Delphi, Free Pascal): add this unit to your project's uses clause and put
  the ZelvoDll.dll that matches your program's bitness (x86 or x64) beside its .exe.

    if not OpenCommPort('COM3') then ...  GetLastError (Windows) says why
    WriteLn(ZelvoTakeReply(GetVer));

  Every export is declared as the library defines it: stdcall on 32-bit Windows (and ignored
  where there is one convention: 64-bit Windows, Linux x86-64); bool is one byte (ByteBool);
  the classic replies are PAnsiChar buffers owned by the library until ReleaseReply. }
unit Zelvo;

{$IFDEF FPC}{$mode objfpc}{$H+}{$ENDIF}

interface

const
  ZelvoLib = 'ZelvoDll';
  ZELVO_REPLY_MAX_LENGTH = 1024;
  { How LastReadEnd says the latest read window ended. }
  ZELVO_READ_NONE = 0;
  ZELVO_READ_FULL = 1;
  ZELVO_READ_GAP = 2;
  ZELVO_READ_TIMEOUT = 3;
  ZELVO_READ_DEVICE_GONE = 4;
  ZELVO_READ_CANCELLED = 5;
  { Results of the handle calls below zero. }
  ZELVO_DEVICE_GONE = -1;
  ZELVO_REFUSED = -2;
  ZELVO_CANCELLED = -3;

type
  { An open port of the handle API: opaque, nil when none. }
  PZelvoPort = Pointer;

{ The classic exports: one port per process, replies in library buffers. }
function OpenCommPort(PortName: PAnsiChar): ByteBool; stdcall; external ZelvoLib;
function CloseCommPort: ByteBool; stdcall; external ZelvoLib;
function PortWrite(Frame: PAnsiChar): LongInt; stdcall; external ZelvoLib;
function PortRead: PAnsiChar; stdcall; external ZelvoLib;
function GetVer: PAnsiChar; stdcall; external ZelvoLib;
function ReadSet: PAnsiChar; stdcall; external ZelvoLib;
function SetDefault: PAnsiChar; stdcall; external ZelvoLib;
function WriteSet(FixedDigits: PAnsiChar; Value: Byte; Count: LongInt;
  Digits: PAnsiChar): PAnsiChar; stdcall; external ZelvoLib;
function test: LongInt; stdcall; external ZelvoLib;
procedure ReleaseReply(Reply: PAnsiChar); stdcall; external ZelvoLib;
function ReplyLength(Reply: PAnsiChar): LongInt; stdcall; external ZelvoLib;
function GetErrorText: PAnsiChar; stdcall; external ZelvoLib;
function LastReadEnd(SystemError: PLongInt): LongInt; stdcall; external ZelvoLib;

{ Port handles: several ports, caller-owned buffers; results >= 0 are byte counts. }
function ZelvoOpen(PortName: PAnsiChar): PZelvoPort; stdcall; external ZelvoLib;
function ZelvoClose(Port: PZelvoPort): ByteBool; stdcall; external ZelvoLib;
function ZelvoWrite(Port: PZelvoPort; Data: Pointer; Length: LongInt): LongInt; stdcall; external ZelvoLib;
function ZelvoRead(Port: PZelvoPort; Buffer: Pointer; Capacity: LongInt): LongInt; stdcall; external ZelvoLib;
function ZelvoGetVer(Port: PZelvoPort; Buffer: Pointer; Capacity: LongInt): LongInt; stdcall; external ZelvoLib;
function ZelvoReadSet(Port: PZelvoPort; Buffer: Pointer; Capacity: LongInt): LongInt; stdcall; external ZelvoLib;
function ZelvoSetDefault(Port: PZelvoPort; Buffer: Pointer; Capacity: LongInt): LongInt; stdcall; external ZelvoLib;
function ZelvoWriteSet(Port: PZelvoPort; FixedDigits: PAnsiChar; Value: Byte; Count: LongInt;
  Digits: PAnsiChar; Buffer: Pointer; Capacity: LongInt): LongInt; stdcall; external ZelvoLib;
function ZelvoErrorText(Port: PZelvoPort): PAnsiChar; stdcall; external ZelvoLib;
function ZelvoLastReadEnd(Port: PZelvoPort; SystemError: PLongInt): LongInt; stdcall; external ZelvoLib;
function ZelvoPurge(Port: PZelvoPort): ByteBool; stdcall; external ZelvoLib;
function ZelvoCancel(Port: PZelvoPort): ByteBool; stdcall; external ZelvoLib;
function ZelvoLibraryVersion: PAnsiChar; stdcall; external ZelvoLib;
type
  TZelvoTraceFn = procedure(Context: Pointer; Event: LongInt; Data: PByte; Length: LongInt;
    Microseconds: Int64); stdcall;
function ZelvoSetTrace(Port: PZelvoPort; Fn: TZelvoTraceFn; Context: Pointer): ByteBool; stdcall; external ZelvoLib;
function ZelvoListPorts(Buffer: PAnsiChar; Capacity: LongInt): LongInt; stdcall; external ZelvoLib;
function ZelvoExchangeAll(Ports: PPointer; Frames: PPointer; Lengths: PLongInt; Buffers: PPointer;
  Capacities: PLongInt; Results: PLongInt; Count: LongInt): LongInt; stdcall; external ZelvoLib;

{ A classic reply's bytes (ReplyLength of them, zero bytes kept); the buffer is given back. }
function ZelvoTakeReply(Reply: PAnsiChar): AnsiString;

{ The bytes a handle call put into Buffer: Count of them, its result ('' when the result is 0
  or below: ZELVO_DEVICE_GONE, ZELVO_REFUSED). }
function ZelvoReplyOf(Count: LongInt; const Buffer: array of Byte): AnsiString;

implementation

function ZelvoTakeReply(Reply: PAnsiChar): AnsiString;
begin
  Result := '';
  if Reply = nil then Exit;
  SetString(Result, Reply, ReplyLength(Reply));
  ReleaseReply(Reply);
end;

function ZelvoReplyOf(Count: LongInt; const Buffer: array of Byte): AnsiString;
begin
  Result := '';
  if Count > 0 then SetString(Result, PAnsiChar(@Buffer[0]), Count);
end;

end.
