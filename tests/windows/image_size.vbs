' The size of an image file too large for the interface's LONG:
'   cscript //nologo image_size.vbs IMAGE_FILE
' ImageSize answers 0 for it, never a wrapped count. Prints "OK" when it
' held; the exit code counts the failures.
Option Explicit
Dim o, failures, n
failures = 0
Set o = CreateObject("VIZIvidev.ZKVIZIvidev")
o.InputPath = WScript.Arguments(0)
n = o.ImageSize
If n <> 0 Then
  WScript.Echo "FAIL ImageSize of a 5 TiB image file is " & n & ", not 0"
  failures = failures + 1
End If
If failures = 0 Then WScript.Echo "OK"
WScript.Quit failures
