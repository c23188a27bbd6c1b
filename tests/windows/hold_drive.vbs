' A job of this process holds the first writer drive while a second process
' (this script again) tries it, as a VBScript client of the registered
' component:
'   cscript //nologo hold_drive.vbs SOURCE_FOLDER
' While the first job records SOURCE_FOLDER, the second process's EjectDisc
' and LoadDisc are refused with the busy code 0x800700AA, and its Write ends
' with it ("Aborted Operation.") before it sends anything. The first job is
' then cancelled; once it has ended, the second process's EjectDisc opens
' the tray: the lock went with the job. Prints "OK" when every step held;
' the exit code counts the failures.
Option Explicit
Const kBusy = &H800700AA
Dim failures, o, args, st, ph, cp, desc, started, code
failures = 0
Set args = WScript.Arguments

Sub Check(ok, what)
  On Error Resume Next
  If Err.Number <> 0 Then
    WScript.Echo "FAIL " & what & " (error 0x" & Hex(Err.Number) & " " & Err.Description & ")"
    failures = failures + 1
    Err.Clear
  ElseIf Not ok Then
    WScript.Echo "FAIL " & what
    failures = failures + 1
  Else
    WScript.Echo "ok   " & what
  End If
End Sub

' Polled without WScript.Sleep, which this host may lack.
Sub WaitIdle()
  On Error Resume Next
  started = Timer
  Do While o.State <> 0 And Abs(Timer - started) < 600
  Loop
End Sub

' The second process: "second SOURCE" while the first records, "after" once
' its job has ended.
Sub Second(mode)
  On Error Resume Next
  o.RefreshDriveList
  Check o.DriveCount > 0, "[" & mode & "] the drive is listed"
  o.CurrentDrive = 0
  If mode = "after" Then
    o.EjectDisc
    Check True, "[after] EjectDisc opens the tray once the job has ended"
    Exit Sub
  End If
  o.EjectDisc
  code = Err.Number
  Err.Clear
  Check code = kBusy, "[second] EjectDisc is refused as busy (0x" & Hex(code) & ")"
  o.LoadDisc
  code = Err.Number
  Err.Clear
  Check code = kBusy, "[second] LoadDisc is refused as busy (0x" & Hex(code) & ")"
  o.AutoEject = False
  o.InputPath = args(1)
  o.Write
  Check True, "[second] Write starts"
  WaitIdle
  Check o.LastError = kBusy, "[second] its job ends with the busy code (0x" & Hex(o.LastError) & ")"
  o.GetProgress st, ph, cp, desc
  Check desc = "Aborted Operation.", "[second] its report [" & desc & "]"
End Sub

' Runs this script again as the second process; its output goes to a file
' (a pipe stays open behind Wine's services) and is shown here.
Function RunSecond(mode)
  On Error Resume Next
  Dim shell, fso, log, f
  Set shell = CreateObject("WScript.Shell")
  Set fso = CreateObject("Scripting.FileSystemObject")
  log = fso.GetParentFolderName(WScript.ScriptFullName) & "\hold_drive_" & mode & ".log"
  RunSecond = shell.Run("cmd /c cscript //nologo """ & WScript.ScriptFullName & """ " & mode & _
                        " """ & args(0) & """ > """ & log & """ 2>&1", 0, True)
  Set f = fso.OpenTextFile(log)
  If Not f.AtEndOfStream Then WScript.Echo f.ReadAll
  f.Close
End Function

On Error Resume Next
Set o = CreateObject("VIZIvidev.ZKVIZIvidev")
Check IsObject(o), "CreateObject"
If failures > 0 Then WScript.Quit failures

If args(0) = "second" Or args(0) = "after" Then
  Second args(0)
  WScript.Quit failures
End If

o.RefreshDriveList
Check o.DriveCount > 0, "RefreshDriveList lists a writer drive"
o.CurrentDrive = 0
o.AutoEject = False
o.InputPath = args(0)
o.Write
Check True, "the first job starts"
started = Timer
Do
  o.GetProgress st, ph, cp, desc
Loop While o.State <> 0 And desc <> "Writing data to disc." And Abs(Timer - started) < 600
Check desc = "Writing data to disc.", "the first job records [" & desc & "]"
Check RunSecond("second") = 0, "the second process, while the first records"
Check o.State <> 0, "the first job still records after the second process"
o.Cancel
WaitIdle
Check o.State = 0, "the first job ends on Cancel"
Check RunSecond("after") = 0, "the second process, after the first job"
Set o = Nothing

If failures = 0 Then WScript.Echo "OK"
WScript.Quit failures
