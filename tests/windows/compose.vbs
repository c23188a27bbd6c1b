' Composes an image through the registered component, as a VBScript client.
'   cscript //nologo compose.vbs PROGID SOURCE_FOLDER IMAGE_FILE
' With a virtual writer configured it also selects drive and speed by
' VBScript integer literals; an IMAGE_FILE of "-" names none, so the job
' records the disc. Prints "sectors N", then "OK" when every step
' held; the exit code counts the failures.
Option Explicit
Dim failures, o, args, sectors, st, ph, cp, desc, i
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
Set o = CreateObject(args(0))
Check IsObject(o), "CreateObject " & args(0)
If failures > 0 Then WScript.Quit failures

Check TypeName(o) = "IZKVIZIvidev", "TypeName is " & TypeName(o)
Check o.CurrentDrive = -1, "CurrentDrive starts at -1"
Check o.State = 0, "State starts Idle"
Check o.LastError = 0, "LastError starts at 0"
Check o.InputPath = "", "InputPath starts empty"
Check o.AutoEject = True, "AutoEject starts true"
Check o.GetDriveName(-1) = "None", "GetDriveName(-1) is None"

o.RefreshDriveList
Check True, "RefreshDriveList"
If o.DriveCount > 0 Then
  ' Integer literals travel as VT_I2.
  o.CurrentDrive = 0
  Check o.CurrentDrive = 0, "CurrentDrive = 0"
  o.RefreshSpeedList
  Check o.SpeedCount > 0, "RefreshSpeedList"
  o.CurrentSpeed = 0
  Check o.CurrentSpeed = 0, "CurrentSpeed = 0"
End If

o.InputPath = args(1)
Check o.InputPath = args(1), "InputPath"
If args(2) <> "-" Then
  o.ISOOutputFile = args(2)
  Check o.ISOOutputFile = args(2), "ISOOutputFile"
End If
sectors = o.ImageSize
Check sectors > 0, "ImageSize"
WScript.Echo "sectors " & sectors
o.Write
Check True, "Write"
' Polled without WScript.Sleep, which this host may lack.
i = Timer
Do While o.State <> 0 And Abs(Timer - i) < 60
Loop
Check o.State = 0, "the job ends"
Check o.LastError = 0, "LastError is 0 (0x" & Hex(o.LastError) & ")"
o.GetProgress st, ph, cp, desc
Check st = 0 And ph = 5 And cp = 10000, "GetProgress " & st & " " & ph & " " & cp
Check desc = "Operation completed.", "GetProgress description [" & desc & "]"
Set o = Nothing

If failures = 0 Then WScript.Echo "OK"
WScript.Quit failures
