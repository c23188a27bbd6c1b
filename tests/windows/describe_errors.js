// A member that fails throws an error with its code, the component's reason
// as its description and message, as a JScript client sees it: each
// refusal the command-line tool explains, a busy one included.
//   cscript //nologo describe_errors.js
// Prints "OK" when every case held; the exit code counts the failures.
var failures = 0;
var o = new ActiveXObject("VIZIvidev.ZKVIZIvidev");

function hex(n) {
  return "0x" + (n >>> 0).toString(16).toUpperCase();
}

// words: the description's beginning.
function expect(what, number, words, call) {
  try {
    call();
  } catch (e) {
    if ((e.number >>> 0) != number) {
      WScript.Echo("FAIL " + what + ": error " + hex(e.number) + ", not " + hex(number));
      failures++;
    } else if (e.description.substr(0, words.length) != words || e.message != e.description) {
      WScript.Echo("FAIL " + what + ": described as [" + e.description + "], not [" + words + "...]");
      failures++;
    } else {
      WScript.Echo("ok " + what + ": " + e.description);
    }
    return;
  }
  WScript.Echo("FAIL " + what + ": no error");
  failures++;
}

function expectNone(what, call) {
  try {
    call();
  } catch (e) {
    WScript.Echo("FAIL " + what + ": error " + hex(e.number) + " " + e.description);
    failures++;
  }
}

var kBusy = "a job is running on this object: wait until State reads Idle";
var a33 = new Array(34).join("A");
expect("VolumeName of 33 characters", 0x80070057, "the volume name is 33 bytes; at most 32",
       function () { o.VolumeName = a33; });
expect("CurrentDrive = 99", 0x8002000B, "there is no drive 99: the drive list holds ",
       function () { o.CurrentDrive = 99; });
expect("GetDriveName(99)", 0x8002000B, "there is no drive 99: the drive list holds ",
       function () { o.GetDriveName(99); });
expect("GetSpeedName(5)", 0x8002000B, "there is no speed 5: the speed list holds ",
       function () { o.GetSpeedName(5); });
expect("GetDiscTypeWriteable(99)", 0x80070057, "there is no disc type 99",
       function () { o.GetDiscTypeWriteable(99); });
expect("EjectDisc without a drive", 0x80004005, "open_device: no drive at the selected index",
       function () { o.EjectDisc(); });
expectNone("VolumeName = SHORT", function () { o.VolumeName = "SHORT"; });

// A job without an image file waits for a drive: the object is busy until
// it is cancelled.
o.InputPath = "Z:\\nonexistent";
expectNone("Write", function () { o.Write(); });
expect("InputPath while a job runs", 0x800700AA, kBusy, function () { o.InputPath = "Z:\\x"; });
expect("TestWrite while a job runs", 0x800700AA, kBusy, function () { o.TestWrite(); });
expect("LoadDisc while a job runs", 0x800700AA, kBusy, function () { o.LoadDisc(); });
expect("RefreshDriveList while a job runs", 0x800700AA, kBusy, function () { o.RefreshDriveList(); });
o.Cancel();
// Polled without WScript.Sleep, which this host may lack.
var t0 = new Date().getTime();
while (o.State != 0 && new Date().getTime() - t0 < 60000) {
}
if (o.State != 0) {
  WScript.Echo("FAIL the cancelled job did not end");
  failures++;
}
expectNone("VolumeName after the job", function () { o.VolumeName = "AFTER"; });
o = null;

if (failures == 0) WScript.Echo("OK");
WScript.Quit(failures);
