' A member that fails raises its code with the component's reason as its
' description and the component's source, as a VBScript client sees it:
' each refusal the command-line tool explains, a busy one included.
'   cscript //nologo describe_errors.vbs
' Prints "OK" when every case held; the exit code counts the failures.
Option Explicit
Dim failures, o
failures = 0

' words: the description's beginning ("" for any description at all).
Sub Expect(what, number, words)
  If Err.Number <> number Then
    WScript.Echo "FAIL " & what & ": error 0x" & Hex(Err.Number) & ", not 0x" & Hex(number)
    failures = failures + 1
  ElseIf Len(Err.Description) = 0 Then
    WScript.Echo "FAIL " & what & ": no description"
    failures = failures + 1
  ElseIf Left(Err.Description, Len(words)) <> words Then
    WScript.Echo "FAIL " & what & ": described as [" & Err.Description & "], not [" & words & "...]"
    failures = failures + 1
  ElseIf Err.Source <> "VIZIvidev.ZKVIZIvidev" Then
    WScript.Echo "FAIL " & what & ": source [" & Err.Source & "]"
    failures = failures + 1
  Else
    WScript.Echo "ok " & what & ": " & Err.Description
  End If
  Err.Clear
End Sub

Sub ExpectNone(what)
  If Err.Number <> 0 Then
    WScript.Echo "FAIL " & what & ": error 0x" & Hex(Err.Number)
    failures = failures + 1
  End If
  Err.Clear
End Sub

Const kBusy = "a job is running on this object: wait until State reads Idle"
Set o = CreateObject("VIZIvidev.ZKVIZIvidev")
On Error Resume Next
o.VolumeName = String(33, "A")
Expect "VolumeName of 33 characters", &H80070057, "the volume name is 33 bytes; at most 32"
o.CurrentDrive = 99
Expect "CurrentDrive = 99", &H8002000B, "there is no drive 99: the drive list holds "
Dim s
s = o.GetDriveName(99)
Expect "GetDriveName(99)", &H8002000B, "there is no drive 99: the drive list holds "
s = o.GetSpeedValue(5)
Expect "GetSpeedValue(5)", &H8002000B, "there is no speed 5: the speed list holds "
s = o.GetDiscTypeName(99)
Expect "GetDiscTypeName(99)", &H80070057, "there is no disc type 99"
' Without a drive selected, members that reach the drive fail, each time.
o.EjectDisc
Expect "EjectDisc without a drive", &H80004005, "open_device: no drive at the selected index"
o.LoadDisc
Expect "LoadDisc without a drive", &H80004005, "open_device: no drive at the selected index"
' What succeeds leaves no error behind.
o.VolumeName = "SHORT"
ExpectNone "VolumeName = SHORT"

' A job without an image file waits for a drive: the object is busy until
' it is cancelled.
o.InputPath = "Z:\nonexistent"
o.Write
ExpectNone "Write"
o.VolumeName = "OTHER"
Expect "VolumeName while a job runs", &H800700AA, kBusy
o.Write
Expect "Write while a job runs", &H800700AA, kBusy
o.EjectDisc
Expect "EjectDisc while a job runs", &H800700AA, kBusy
o.ResetToDefaults
Expect "ResetToDefaults while a job runs", &H800700AA, kBusy
o.Cancel
' Polled without WScript.Sleep, which this host may lack.
Dim started
started = Timer
Do While o.State <> 0 And Abs(Timer - started) < 60
Loop
If o.State <> 0 Then
  WScript.Echo "FAIL the cancelled job did not end"
  failures = failures + 1
End If
o.VolumeName = "AFTER"
ExpectNone "VolumeName after the job"
Set o = Nothing

If failures = 0 Then WScript.Echo "OK"
WScript.Quit failures
