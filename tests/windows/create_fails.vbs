' After unregistration: creation by either programmatic id must fail.
Option Explicit
Dim o, failures, id
failures = 0
On Error Resume Next
For Each id In Array("VIZIvidev.ZKVIZIvidev.2", "VIZIvidev.ZKVIZIvidev")
  Err.Clear
  Set o = CreateObject(id)
  If Err.Number = 0 Then
    WScript.Echo "FAIL " & id & " still creates an object"
    failures = failures + 1
  End If
Next
If failures = 0 Then WScript.Echo "OK"
WScript.Quit failures
