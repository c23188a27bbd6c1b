// Composes an image through the registered component, as a JScript client.
//   cscript //nologo compose.js PROGID SOURCE_FOLDER IMAGE_FILE
// Prints "sectors N", then "OK" when every step held.
var failures = 0;
function check(ok, what) {
  if (!ok) {
    WScript.Echo("FAIL " + what);
    failures++;
  }
}
try {
  var args = WScript.Arguments;
  var o = new ActiveXObject(args(0));
  check(o.CurrentDrive == -1, "CurrentDrive starts at -1");
  check(o.State == 0, "State starts Idle");
  check(o.GetDriveName(-1) == "None", "GetDriveName(-1) is None");
  check(o.AutoEject === true, "AutoEject starts true");
  o.VolumeName = "JSCRIPT";
  check(o.VolumeName == "JSCRIPT", "VolumeName");
  o.InputPath = args(1);
  o.ISOOutputFile = args(2);
  var sectors = o.ImageSize;
  check(sectors > 0, "ImageSize");
  WScript.Echo("sectors " + sectors);
  o.Write();
  // Polled without WScript.Sleep, which this host may lack.
  var t0 = new Date().getTime();
  while (o.State != 0 && new Date().getTime() - t0 < 60000) {
  }
  check(o.State == 0, "the job ends");
  check(o.LastError == 0, "LastError is 0 (" + o.LastError + ")");
  o = null;
} catch (e) {
  WScript.Echo("FAIL " + e.message + " (0x" + (e.number >>> 0).toString(16) + ")");
  failures++;
}
if (failures == 0) WScript.Echo("OK");
WScript.Quit(failures);
