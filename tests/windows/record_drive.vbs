' Records a folder on the first writer drive through the registered
' component, as a VBScript client, and writes the same image to a file:
'   cscript //nologo record_drive.vbs SOURCE_FOLDER IMAGE_FILE
' The disc stays in the drive (AutoEject off) to be read back. Prints "OK"
' when every step held; the exit code counts the failures.
Option Explicit
Dim failures, o, args, st, ph, cp, desc, started
failures = 0
Set args = WScript.Arguments

Sub Check(ok, what)
  If Err.Number <> 0 Then
    WScript.Echo "FAIL " & what & " (error 0x" & Hex(Err.Number) & " " & Err.Description & ")"
    failures = failures + 1
    Err.Clear
  ElseIf Not ok Then
    WScript.Echo "FAIL " & what
    failures = failures + 1
  End If
End Sub

On Error Resume Next
Set o = CreateObject("VIZIvidev.ZKVIZIvidev")
Check IsObject(o), "CreateObject"
If failures > 0 Then WScript.Quit failures

o.RefreshDriveList
Check o.DriveCount > 0, "RefreshDriveList lists a writer drive (DriveCount " & o.DriveCount & ")"
If failures > 0 Then WScript.Quit failures
WScript.Echo "drive 0: " & o.GetDriveName(0) & " at " & o.GetDriveId(0)
o.CurrentDrive = 0
Check o.CurrentDrive = 0, "CurrentDrive = 0"
Check o.Writeable, "the blank disc is writeable"
WScript.Echo "disc type " & o.GetDiscTypeName(o.DiscType)
o.AutoEject = False
o.InputPath = args(0)
o.ISOOutputFile = args(1)
Check o.ImageSize > 0, "ImageSize"
o.Write
Check True, "Write"
' Polled without WScript.Sleep, which this host may lack; a job that does
' not end within the limit fails the script.
started = Timer
Do While o.State <> 0 And Abs(Timer - started) < 600
Loop
Check o.State = 0, "the job ends"
Check o.LastError = 0, "LastError is 0 (0x" & Hex(o.LastError) & ")"
o.GetProgress st, ph, cp, desc
Check st = 0 And ph = 5 And cp = 10000, "GetProgress " & st & " " & ph & " " & cp
Check desc = "Operation completed.", "GetProgress description [" & desc & "]"
Set o = Nothing

If failures = 0 Then WScript.Echo "OK"
WScript.Quit failures
