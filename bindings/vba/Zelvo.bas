Attribute VB_Name = "Zelvo"
' ZelvoDll for VB6 and VBA (Office 32-bit and 64-bit): import this module (File > Import File)
' and put the ZelvoDll.dll that matches the *program's* bitness beside the document or the .exe
' (32-bit Office and VB6: x86\bin; 64-bit Office: x64\bin).
'
'     If Not ZelvoOpenClassic("COM3") Then MsgBox "cannot open COM3: error " & Err.LastDllError
'     MsgBox ZelvoTakeReply(GetVer())
'     CloseCommPort
'
' bool is one byte: every bool result is declared As Byte (0 false, anything else true), never As
' Boolean (2 bytes) or Long. The classic replies are pointers to library buffers: ZelvoTakeReply
' copies ReplyLength bytes and gives the buffer back with ReleaseReply.
Option Explicit

Public Const ZELVO_REPLY_MAX_LENGTH As Long = 1024
Public Const ZELVO_READ_NONE As Long = 0
Public Const ZELVO_READ_FULL As Long = 1
Public Const ZELVO_READ_GAP As Long = 2
Public Const ZELVO_READ_TIMEOUT As Long = 3
Public Const ZELVO_READ_DEVICE_GONE As Long = 4
Public Const ZELVO_READ_CANCELLED As Long = 5
Public Const ZELVO_DEVICE_GONE As Long = -1
Public Const ZELVO_REFUSED As Long = -2
Public Const ZELVO_CANCELLED As Long = -3

#If VBA7 Then
' Office 2010 and later, 32-bit or 64-bit: pointers are LongPtr.
Public Declare PtrSafe Function OpenCommPort Lib "ZelvoDll.dll" (ByVal portName As String) As Byte
Public Declare PtrSafe Function CloseCommPort Lib "ZelvoDll.dll" () As Byte
Public Declare PtrSafe Function PortWrite Lib "ZelvoDll.dll" (ByRef frame As Byte) As Long
Public Declare PtrSafe Function PortRead Lib "ZelvoDll.dll" () As LongPtr
Public Declare PtrSafe Function GetVer Lib "ZelvoDll.dll" () As LongPtr
Public Declare PtrSafe Function ReadSet Lib "ZelvoDll.dll" () As LongPtr
Public Declare PtrSafe Function SetDefault Lib "ZelvoDll.dll" () As LongPtr
Public Declare PtrSafe Function WriteSet Lib "ZelvoDll.dll" (ByVal fixedDigits As String, _
    ByVal value As Byte, ByVal count As Long, ByVal digits As String) As LongPtr
Public Declare PtrSafe Function test Lib "ZelvoDll.dll" () As Long
Public Declare PtrSafe Sub ReleaseReply Lib "ZelvoDll.dll" (ByVal reply As LongPtr)
Public Declare PtrSafe Function ReplyLength Lib "ZelvoDll.dll" (ByVal reply As LongPtr) As Long
Public Declare PtrSafe Function GetErrorText Lib "ZelvoDll.dll" () As LongPtr
Public Declare PtrSafe Function LastReadEnd Lib "ZelvoDll.dll" (ByRef systemError As Long) As Long
Public Declare PtrSafe Function ZelvoOpen Lib "ZelvoDll.dll" (ByVal portName As String) As LongPtr
Public Declare PtrSafe Function ZelvoClose Lib "ZelvoDll.dll" (ByVal port As LongPtr) As Byte
Public Declare PtrSafe Function ZelvoWrite Lib "ZelvoDll.dll" (ByVal port As LongPtr, _
    ByRef data As Byte, ByVal length As Long) As Long
Public Declare PtrSafe Function ZelvoRead Lib "ZelvoDll.dll" (ByVal port As LongPtr, _
    ByRef buffer As Byte, ByVal capacity As Long) As Long
Public Declare PtrSafe Function ZelvoGetVer Lib "ZelvoDll.dll" (ByVal port As LongPtr, _
    ByRef buffer As Byte, ByVal capacity As Long) As Long
Public Declare PtrSafe Function ZelvoReadSet Lib "ZelvoDll.dll" (ByVal port As LongPtr, _
    ByRef buffer As Byte, ByVal capacity As Long) As Long
Public Declare PtrSafe Function ZelvoSetDefault Lib "ZelvoDll.dll" (ByVal port As LongPtr, _
    ByRef buffer As Byte, ByVal capacity As Long) As Long
Public Declare PtrSafe Function ZelvoWriteSet Lib "ZelvoDll.dll" (ByVal port As LongPtr, _
    ByVal fixedDigits As String, ByVal value As Byte, ByVal count As Long, _
    ByVal digits As String, ByRef buffer As Byte, ByVal capacity As Long) As Long
Public Declare PtrSafe Function ZelvoErrorText Lib "ZelvoDll.dll" (ByVal port As LongPtr) As LongPtr
Public Declare PtrSafe Function ZelvoLastReadEnd Lib "ZelvoDll.dll" (ByVal port As LongPtr, _
    ByRef systemError As Long) As Long
Public Declare PtrSafe Function ZelvoPurge Lib "ZelvoDll.dll" (ByVal port As LongPtr) As Byte
Public Declare PtrSafe Function ZelvoCancel Lib "ZelvoDll.dll" (ByVal port As LongPtr) As Byte
Public Declare PtrSafe Function ZelvoLibraryVersion Lib "ZelvoDll.dll" () As LongPtr
Public Declare PtrSafe Function ZelvoSetTrace Lib "ZelvoDll.dll" (ByVal port As LongPtr, _
    ByVal fn As LongPtr, ByVal context As LongPtr) As Byte
Public Declare PtrSafe Function ZelvoListPorts Lib "ZelvoDll.dll" (ByRef buffer As Byte, _
    ByVal capacity As Long) As Long
Public Declare PtrSafe Function ZelvoExchangeAll Lib "ZelvoDll.dll" (ByRef ports As LongPtr, _
    ByRef frames As LongPtr, ByRef lengths As Long, ByRef buffers As LongPtr, _
    ByRef capacities As Long, ByRef results As Long, ByVal count As Long) As Long
Private Declare PtrSafe Sub CopyMemory Lib "kernel32" Alias "RtlMoveMemory" _
    (ByRef destination As Any, ByVal source As LongPtr, ByVal length As LongPtr)
Private Declare PtrSafe Function lstrlenA Lib "kernel32" (ByVal text As LongPtr) As Long
#Else
' VB6 and Office before 2010 (32-bit only): pointers are Long.
Public Declare Function OpenCommPort Lib "ZelvoDll.dll" (ByVal portName As String) As Byte
Public Declare Function CloseCommPort Lib "ZelvoDll.dll" () As Byte
Public Declare Function PortWrite Lib "ZelvoDll.dll" (ByRef frame As Byte) As Long
Public Declare Function PortRead Lib "ZelvoDll.dll" () As Long
Public Declare Function GetVer Lib "ZelvoDll.dll" () As Long
Public Declare Function ReadSet Lib "ZelvoDll.dll" () As Long
Public Declare Function SetDefault Lib "ZelvoDll.dll" () As Long
Public Declare Function WriteSet Lib "ZelvoDll.dll" (ByVal fixedDigits As String, _
    ByVal value As Byte, ByVal count As Long, ByVal digits As String) As Long
Public Declare Function test Lib "ZelvoDll.dll" () As Long
Public Declare Sub ReleaseReply Lib "ZelvoDll.dll" (ByVal reply As Long)
Public Declare Function ReplyLength Lib "ZelvoDll.dll" (ByVal reply As Long) As Long
Public Declare Function GetErrorText Lib "ZelvoDll.dll" () As Long
Public Declare Function LastReadEnd Lib "ZelvoDll.dll" (ByRef systemError As Long) As Long
Public Declare Function ZelvoOpen Lib "ZelvoDll.dll" (ByVal portName As String) As Long
Public Declare Function ZelvoClose Lib "ZelvoDll.dll" (ByVal port As Long) As Byte
Public Declare Function ZelvoWrite Lib "ZelvoDll.dll" (ByVal port As Long, _
    ByRef data As Byte, ByVal length As Long) As Long
Public Declare Function ZelvoRead Lib "ZelvoDll.dll" (ByVal port As Long, _
    ByRef buffer As Byte, ByVal capacity As Long) As Long
Public Declare Function ZelvoGetVer Lib "ZelvoDll.dll" (ByVal port As Long, _
    ByRef buffer As Byte, ByVal capacity As Long) As Long
Public Declare Function ZelvoReadSet Lib "ZelvoDll.dll" (ByVal port As Long, _
    ByRef buffer As Byte, ByVal capacity As Long) As Long
Public Declare Function ZelvoSetDefault Lib "ZelvoDll.dll" (ByVal port As Long, _
    ByRef buffer As Byte, ByVal capacity As Long) As Long
Public Declare Function ZelvoWriteSet Lib "ZelvoDll.dll" (ByVal port As Long, _
    ByVal fixedDigits As String, ByVal value As Byte, ByVal count As Long, _
    ByVal digits As String, ByRef buffer As Byte, ByVal capacity As Long) As Long
Public Declare Function ZelvoErrorText Lib "ZelvoDll.dll" (ByVal port As Long) As Long
Public Declare Function ZelvoLastReadEnd Lib "ZelvoDll.dll" (ByVal port As Long, _
    ByRef systemError As Long) As Long
Public Declare Function ZelvoPurge Lib "ZelvoDll.dll" (ByVal port As Long) As Byte
Public Declare Function ZelvoCancel Lib "ZelvoDll.dll" (ByVal port As Long) As Byte
Public Declare Function ZelvoLibraryVersion Lib "ZelvoDll.dll" () As Long
Public Declare Function ZelvoSetTrace Lib "ZelvoDll.dll" (ByVal port As Long, _
    ByVal fn As Long, ByVal context As Long) As Byte
Public Declare Function ZelvoListPorts Lib "ZelvoDll.dll" (ByRef buffer As Byte, _
    ByVal capacity As Long) As Long
Public Declare Function ZelvoExchangeAll Lib "ZelvoDll.dll" (ByRef ports As Long, _
    ByRef frames As Long, ByRef lengths As Long, ByRef buffers As Long, _
    ByRef capacities As Long, ByRef results As Long, ByVal count As Long) As Long
Private Declare Sub CopyMemory Lib "kernel32" Alias "RtlMoveMemory" _
    (ByRef destination As Any, ByVal source As Long, ByVal length As Long)
Private Declare Function lstrlenA Lib "kernel32" (ByVal text As Long) As Long
#End If

#If VBA7 Then
' n bytes at p as a String, one character per byte (zero bytes kept).
Private Function BytesAt(ByVal p As LongPtr, ByVal n As Long) As String
#Else
Private Function BytesAt(ByVal p As Long, ByVal n As Long) As String
#End If
    Dim bytes() As Byte
    BytesAt = ""
    If p = 0 Or n <= 0 Then Exit Function
    ReDim bytes(n - 1)
    CopyMemory bytes(0), p, n
    BytesAt = StrConv(bytes, vbUnicode)
End Function

' A classic reply's bytes as a String; the buffer is given back with ReleaseReply. "" for a null
' reply (a refused WriteSet).
#If VBA7 Then
Public Function ZelvoTakeReply(ByVal reply As LongPtr) As String
#Else
Public Function ZelvoTakeReply(ByVal reply As Long) As String
#End If
    ZelvoTakeReply = ""
    If reply = 0 Then Exit Function
    ZelvoTakeReply = BytesAt(reply, ReplyLength(reply))
    ReleaseReply reply
End Function

' A C string the library owns (GetErrorText, ZelvoErrorText) as a String.
#If VBA7 Then
Public Function ZelvoText(ByVal text As LongPtr) As String
#Else
Public Function ZelvoText(ByVal text As Long) As String
#End If
    ZelvoText = ""
    If text <> 0 Then ZelvoText = BytesAt(text, lstrlenA(text))
End Function

' OpenCommPort as a Boolean. After False, Err.LastDllError is the Windows error (2: no such port,
' 5: another program holds it).
Public Function ZelvoOpenClassic(ByVal portName As String) As Boolean
    ZelvoOpenClassic = OpenCommPort(portName) <> 0
End Function

' The bytes a handle call put into buffer: count of them ("" when count is 0 or below).
Public Function ZelvoReplyOf(ByVal count As Long, ByRef buffer() As Byte) As String
    ZelvoReplyOf = ""
    If count > 0 Then ZelvoReplyOf = BytesAt(VarPtr(buffer(LBound(buffer))), count)
End Function
