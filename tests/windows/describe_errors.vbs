' A member that fails raises its code with a description and the
' component's source, as a VBScript client sees it.
'   cscript //nologo describe_errors.vbs
' Prints "OK" when every case held; the exit code counts the failures.
Option Explicit
Dim failures, o
failures = 0

Sub Expect(what, number)
  If Err.Number <> number Then
    WScript.Echo "FAIL " & what & ": error 0x" & Hex(Err.Number) & ", not 0x" & Hex(number)
    failures = failures + 1
  ElseIf Len(Err.Description) = 0 Then
    WScript.Echo "FAIL " & what & ": no description"
    failures = failures + 1
  ElseIf Err.Source <> "VIZIvidev.ZKVIZIvidev" Then
    WScript.Echo "FAIL " & what & ": source [" & Err.Source & "]"
    failures = failures + 1
  Else
    WScript.Echo "ok " & what & ": " & Err.Description
  End If
  Err.Clear
End Sub

Set o = CreateObject("VIZIvidev.ZKVIZIvidev")
On Error Resume Next
o.VolumeName = String(40, "A")
Expect "VolumeName of 40 characters", &H80070057
o.CurrentDrive = 99
Expect "CurrentDrive = 99", &H8002000B
Dim s
s = o.GetDriveName(99)
Expect "GetDriveName(99)", &H8002000B
' Without a drive selected, members that reach the drive fail, each time.
o.EjectDisc
Expect "EjectDisc without a drive", &H80004005
o.LoadDisc
Expect "LoadDisc without a drive", &H80004005
' What succeeds leaves no error behind.
o.VolumeName = "SHORT"
If Err.Number <> 0 Then
  WScript.Echo "FAIL VolumeName = SHORT: error 0x" & Hex(Err.Number)
  failures = failures + 1
End If
Set o = Nothing

If failures = 0 Then WScript.Echo "OK"
WScript.Quit failures
