// drive_probe DEVICE DISC: examines one drive through the drive layer, as the
// burner object would, whether or not it can write. DISC is the disc type the
// drive should report ("CD-ROM", "DVD-ROM", ... or "None" for no disc).
//
// Prints one line per check, "CHECK <name> PASS|FAIL <detail>", where a name
// may carry the mend it waits for as "[mend N]", and "INFO" lines; the
// caller judges. Exit status: 0 when every check passed, 1 otherwise, 2 on a
// usage error.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "drive/disc_types.h"
#include "drive/drive_control.h"
#include "platform/devices.h"
#include "platform/scsi.h"
#include "platform/threads.h"

namespace {

using viz::drive::DriveControl;

class ProbeHost final : public viz::drive::DriveHost {
 public:
  viz::StopLevel get_stop_level() override { return viz::StopLevel::kRun; }
  void report_progress(std::int32_t) override {}
  bool job_running() override { return false; }
};

// The checks made so far.
class Checks {
 public:
  void operator()(const char* name, bool ok, const std::string& detail) {
    std::printf("CHECK %s %s %s\n", name, ok ? "PASS" : "FAIL", detail.c_str());
    std::fflush(stdout);
    if (!ok) ++failures_;
  }
  int exit_status() const { return failures_ == 0 ? 0 : 1; }

 private:
  int failures_ = 0;
};

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

std::string disc_type(DriveControl& drive) {
  const std::int32_t type = drive.disc_type();
  std::optional<std::string_view> name = viz::drive::disc_type_name(type);
  if (!name) return "type " + std::to_string(type);
  return std::string(*name);
}

// The disc type once the drive has settled: a tray that moved reports a
// medium change and becoming ready for a while before it answers steadily.
std::string settled_disc_type(DriveControl& drive, const std::string& want) {
  std::string seen;
  for (int i = 0; i < 100; ++i) {
    seen = disc_type(drive);
    if (seen == want) return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return seen;
}

const char* yes_no(bool v) {
  return v ? "yes" : "no";
}

struct DoorState {
  bool ejectable = false;
  bool loadable = false;
};

DoorState door_state(DriveControl& drive) {
  DoorState d;
  d.ejectable = drive.ejectable();
  d.loadable = drive.loadable();
  return d;
}

// One command sent straight through the pass-through call the drive layer
// sends on, with a 48-byte reply area.
struct RawReply {
  bool sent = false;
  DWORD error = 0;
  std::uint8_t status = 0, key = 0, asc = 0, ascq = 0;
  std::uint8_t data[48] = {};
};

RawReply send_raw(const std::string& path, std::initializer_list<std::uint8_t> cdb) {
  namespace scsi = viz::scsi;
  RawReply r;
  constexpr std::uint32_t kReplyBytes = sizeof r.data;
  std::uint8_t request[scsi::kDataOffset + kReplyBytes] = {};
  scsi::encode_data_in_request({cdb.begin(), cdb.size()}, kReplyBytes, 10, request);

  viz::devices::DeviceHandle handle;
  r.error = handle.open(viz::devices::DeviceSource(), path, false);
  if (r.error != 0) return r;
  DWORD returned = 0;
  r.sent = handle.DeviceIoControl(scsi::IOCTL_SCSI_PASS_THROUGH, request, sizeof request, request,
                                  sizeof request, &returned);
  if (!r.sent) {
    r.error = handle.last_error();
    return r;
  }
  r.status = request[scsi::kOffScsiStatus];
  r.key = request[scsi::kSenseOffset + scsi::kSenseOffKey] & 0x0F;
  r.asc = request[scsi::kSenseOffset + scsi::kSenseOffAsc];
  r.ascq = request[scsi::kSenseOffset + scsi::kSenseOffAscq];
  std::memcpy(r.data, request + scsi::kDataOffset, kReplyBytes);
  return r;
}

std::string describe(const RawReply& r) {
  char text[96];
  if (!r.sent) {
    std::snprintf(text, sizeof text, "not carried out: error %u", static_cast<unsigned>(r.error));
  } else {
    std::snprintf(text, sizeof text, "status %02Xh sense %X/%02X/%02X", r.status, r.key, r.asc,
                  r.ascq);
  }
  return text;
}

// READ TRACK INFORMATION (52h, track 1), which the drive does not know. It
// must give a carried-out call with CHECK CONDITION and the drive's sense,
// not a failed send or a hang: ILLEGAL REQUEST, INVALID COMMAND OPERATION
// CODE (5/20/00), or, with no disc, NOT READY, MEDIUM NOT PRESENT (2/3A).
void check_refused_command(Checks& check, const std::string& path, bool has_disc) {
  RawReply r = send_raw(path, {0x52, 0x01, 0, 0, 0, 0x01, 0, 0, sizeof r.data, 0});
  bool clean = r.sent && r.status == viz::scsi::kStatusCheckCondition &&
               (has_disc ? (r.key == 0x5 && r.asc == 0x20) : (r.key == 0x2 && r.asc == 0x3A));
  check("refused-command", clean, describe(r));
}

// The CDB length of an opcode's group (SPC): 6 for 00h-1Fh, 10 for 20h-5Fh,
// 16 for 80h-9Fh, 12 for A0h-BFh; 0 for the groups without a fixed length.
std::size_t group_length(std::uint8_t opcode) {
  constexpr std::size_t kLengths[8] = {6, 10, 10, 0, 16, 12, 0, 0};
  return kLengths[opcode >> 5];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: drive_probe DEVICE DISC\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::string want = argv[2];
  const bool has_disc = want != "None";

  Checks check;
  ProbeHost host;
  const viz::devices::DeviceSource machine;
  DriveControl drive(host, machine, viz::system_clock());
  // Every command the drive layer sends, by opcode, with the lengths it had.
  std::map<std::uint8_t, std::set<std::size_t>> sent;
  drive.set_command_trace([&sent](std::string_view, std::span<const std::uint8_t> cdb) {
    if (!cdb.empty()) sent[cdb[0]].insert(cdb.size());
  });
  HRESULT hr = drive.select_device(path);
  check("select", hr == S_OK, hex(hr));
  if (FAILED(hr)) return 1;
  std::printf("INFO %s: %s\n", path.c_str(), drive.drive_name(0).value_or("").c_str());

  std::string type = settled_disc_type(drive, want);
  check("disc-type", type == want, type);

  // A pressed disc is complete: nothing to record, test-write or erase. With
  // no disc the capacity is a failure, its value 0.
  const viz::drive::Result<std::uint32_t> got = drive.disc_capacity();
  hr = got.hr;
  const std::uint32_t capacity = got.value;
  if (has_disc) {
    check("capacity", hr == S_OK && capacity == 0, hex(hr) + ", " + std::to_string(capacity));
  } else {
    check("capacity-no-disc", FAILED(hr) && capacity == 0,
          hex(hr) + ", " + std::to_string(capacity));
  }
  const bool writeable = drive.writeable();
  const bool test_writeable = drive.test_writeable();
  const bool erasable = drive.eraseable();
  check("not-writeable", !writeable, yes_no(writeable));
  check("not-test-writeable", !test_writeable, yes_no(test_writeable));
  check("not-erasable", !erasable, yes_no(erasable));

  // Door closed: a drive that can eject is ejectable and, being closed,
  // not loadable. MECHANISM STATUS is a 12-byte command, which an ATA
  // drive takes in no other length.
  DoorState d = door_state(drive);
  check("closed-ejectable[mend 5]", d.ejectable, yes_no(d.ejectable));
  check("closed-not-loadable", !d.loadable, yes_no(d.loadable));

  hr = drive.eject_tray();
  check("eject", hr == S_OK, hex(hr));
  type = settled_disc_type(drive, "None");
  check("ejected-no-disc", type == "None", type);
  // With the tray out the properties follow what the drive itself says of
  // its door (MECHANISM STATUS byte 1 bit 4), whatever that is.
  d = door_state(drive);
  RawReply mech = send_raw(path, {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, sizeof mech.data, 0, 0});
  const bool door_open = (mech.data[1] & 0x10) != 0;
  std::printf("INFO tray out: MECHANISM STATUS %s, door bit %d\n", describe(mech).c_str(),
              door_open ? 1 : 0);
  if (mech.sent && mech.status == viz::scsi::kStatusGood) {
    check("tray-out-ejectable-as-door[mend 5]", d.ejectable == !door_open, yes_no(d.ejectable));
    check("tray-out-loadable-as-door[mend 5]", d.loadable == door_open, yes_no(d.loadable));
  }

  hr = drive.load_tray();
  check("load", hr == S_OK, hex(hr));
  type = settled_disc_type(drive, want);
  check("loaded-disc-type", type == want, type);
  if (has_disc) {
    d = door_state(drive);
    check("reloaded-ejectable[mend 5]", d.ejectable, yes_no(d.ejectable));
  }

  check_refused_command(check, path, has_disc);
  // The refusal leaves the drive usable.
  type = disc_type(drive);
  check("after-refusal-disc-type", type == want, type);

  for (const auto& [opcode, lengths] : sent) {
    char name[48];
    std::snprintf(name, sizeof name, "cdb-%02Xh-length[mend 5]", opcode);
    std::string seen;
    for (std::size_t n : lengths) seen += (seen.empty() ? "" : ",") + std::to_string(n);
    const std::size_t want = group_length(opcode);
    check(name, want == 0 || lengths == std::set<std::size_t>{want},
          seen + " bytes; the group takes " + std::to_string(want));
  }

  return check.exit_status();
}
