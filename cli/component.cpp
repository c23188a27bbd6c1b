/*
 * Stands between the command line and the burner component: it creates and releases the object,
 * converts text to and from BSTRs, and turns results into words. Creation does not report its own
 * failure; select_drive tests the stored status before its first call through the object, then
 * refreshes the list, finds the drive and makes it current. Failures flow through report_failure,
 * which joins the explained code with what the component remembers of its last failed command.
 * Messages for people go to stderr and the JSON failure object to stdout, so a script can parse
 * stdout alone.
 */
#include "component.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace viz::cli {

namespace {

// "  12 00 00 00 60 00"
std::string cdb_text(std::span<const std::uint8_t> cdb) {
  std::string text;
  // A space, two hex digits and the terminating NUL fill the four bytes exactly.
  char byte[4];
  for (std::uint8_t b : cdb) {
    std::snprintf(byte, sizeof byte, " %02X", b);
    text += byte;
  }
  return text;
}

// Delivery is tested before the status byte, because a command that was not delivered has no
// status to show. Sense data is put into words only for CHECK CONDITION; a status such as 0x08 is
// printed as "status 0x08".
void print_traced(const viz::burner::TracedCommand& t) {
  std::string outcome;
  if (FAILED(t.send_result)) {
    outcome = "not delivered (" + hex_code(t.send_result) + ")";
  } else if (t.status == 0x00) {
    outcome = "GOOD";
  } else if (t.status == 0x02) {
    outcome = "CHECK CONDITION, " + viz::burner::sense_words(t.sense_key, t.asc, t.ascq);
  } else {
    char s[32];
    std::snprintf(s, sizeof s, "status 0x%02X", t.status);
    outcome = s;
  }
  const std::string name = t.cdb.empty() ? std::string("?") : viz::burner::command_words(t.cdb[0]);
  // The precision limits the read to tag.size() characters, so the tag needs no terminating NUL.
  // The widths only pad: a longer tag or name pushes the line right and is not cut.
  std::fprintf(stderr, "trace: %-22.*s %-30s%s -> %s\n", static_cast<int>(t.tag.size()),
               t.tag.data(), name.c_str(), cdb_text(t.cdb).c_str(), outcome.c_str());
}

}  // namespace

// A failed create is kept in status_, so callers must check status() before using the object. The
// trace is set only after success, when there is an object to set it on.
Component::Component(std::shared_ptr<const devices::DeviceSource> devices, bool trace) {
  status_ = CZKVIZIvidev::create(nullptr, IID_IZKVIZIvidev, reinterpret_cast<void**>(&object_),
                                 std::move(devices), system_clock());
  if (SUCCEEDED(status_) && trace) native()->set_command_trace(print_traced);
}

Component::~Component() {
  release();
}

// Clearing the pointer makes a second call do nothing, so an early release followed by the
// destructor drops the reference once.
void Component::release() {
  if (object_) object_->Release();
  object_ = nullptr;
}

// The downcast holds because the constructor gets the object from CZKVIZIvidev::create; a null
// pointer stays null, which the callers below test for.
CZKVIZIvidev* Component::native() const {
  return static_cast<CZKVIZIvidev*>(object_);
}

// The tool's text is in the paths' form (UTF-8 on Windows, where the
// arguments come wide): every name the user gives reaches the component.
UniqueBstr to_bstr(std::string_view text) {
  return UniqueBstr(text::path_to_bstr(text));
}

std::string from_bstr(BSTR b) {
  return text::bstr_to_path(b);
}

std::filesystem::path file_path(const std::string& name) {
#ifdef _WIN32
  // A char8_t string makes the library decode the name as UTF-8; a plain char string would be read
  // in the system's code page.
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
#else
  return std::filesystem::path(name);
#endif
}

// HRESULT is signed, so it is cast to print its bits: -2147024891 gives 0x80070005.
std::string hex_code(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%.8X", static_cast<unsigned>(hr));
  return buf;
}

namespace {

struct Explanation {
  std::uint32_t code;
  const char* words;
};

// Win32-facility codes carry a Windows error number (the component turns
// the runtime's errno values into the Windows errors they mean).
constexpr Explanation kExplanations[] = {
    {0x80004001, "this operation is not supported by this build yet"},
    {0x80004004, "the operation was cancelled"},
    {0x80004005, "the operation failed"},
    {0x80004003, "a required argument was missing"},
    {0x80070002, "the file or folder was not found"},
    {0x80070003, "the path was not found"},
    {0x80070004, "too many files are open"},
    {0x80070005, "access was denied"},
    {0x80070006, "the file handle is not valid"},
    {0x80070008, "out of memory"},
    {0x8007000E, "out of memory"},
    {0x80070013, "the medium is write-protected (read-only)"},
    {0x80070015, "the device is not ready"},
    {0x8007001F, "the device does not work"},
    {0x80070020, "the file is in use by another program"},
    {0x80070026, "a source file ended early: it changed while the image was being written"},
    {0x80070032, "the operation is not supported here"},
    {0x80070037, "the device does not exist"},
    {0x80070050, "the file already exists"},
    {0x80070057, "an argument was invalid (for example the image file would overwrite its source)"},
    {0x8007006D, "the pipe was closed"},
    {0x80070070, "the disk is full"},
    {0x80070079, "the device did not answer in time"},
    {0x8007007B, "a file name is not valid"},
    {0x80070091, "the folder is not empty"},
    {static_cast<std::uint32_t>(kBusy), "the component is busy with another job"},
    {0x800700CE, "a file name or path is too long"},
    {0x800700DF,
     "a file is too large (one UDF file entry describes at most 217 extents of just under "
     "1 GiB: 233,001,531,392 bytes)"},
    {0x8007010B, "a folder was named where a file was expected"},
    {0x80070216,
     "the source is too large for an image (an image file of more than 2^31 - 1 sectors, 4 TiB, "
     "a folder image of more than 2^32 - 1 sectors, 8 TiB, or more folders than its path tables "
     "can number)"},
    {0x800703EE, "a source file grew while the image was being written"},
    {0x800700B7, "two sources give the same name in one folder of the image"},
    {0x8007045D, "an input/output error occurred on the device"},
    {0x80070458, "there is no disc in the drive"},
    {0x80070781, "a link could not be followed (it loops)"},
    {0x8002000B, "an index was out of range"},
};

}  // namespace

// The table comes first, then the general form for Win32-facility codes, whose low 16 bits are the
// error number: 0x80070019 is not listed and gives "system error 25". Meant for failures only,
// since S_OK would also end as "unexpected error".
std::string explain(HRESULT hr) {
  for (const Explanation& e : kExplanations) {
    if (static_cast<std::uint32_t>(hr) == e.code) return e.words;
  }
  if ((static_cast<std::uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u) {
    return "system error " + std::to_string(static_cast<std::uint32_t>(hr) & 0xFFFFu);
  }
  return "unexpected error";
}

}  // namespace viz::cli

namespace viz::cli {

// Strips spaces at the end only; leading spaces and tabs stay.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A type without a name still prints something usable, such as "type 7".
std::string disc_type_name(Component& c, LONG type) {
  std::string name = text_of([&](BSTR* b) { return c->GetDiscTypeName(type, b); });
  return name.empty() ? "type " + std::to_string(type) : name;
}

std::string speed_name(Component& c, LONG index) {
  std::string name = text_of([&](BSTR* b) { return c->GetSpeedName(index, b); });
  // Each replacement breaks the match at its own position, so searching again from the same place
  // moves on and the loop ends.
  for (std::size_t at = name.find("KB/s"); at != std::string::npos; at = name.find("KB/s", at)) {
    name[at] = 'k';
  }
  return name;
}

std::optional<std::string> failed_command_words(Component& c) {
  viz::burner::CommandFailure failure;
  if (!c.native() || !c.native()->last_failed_command(failure)) return std::nullopt;
  return failure.words;
}

std::string failure_reason(const Component& c) {
  return c.native() ? c.native()->last_error_reason() : std::string();
}

// Returns nothing when the reason merely repeats the drive's refusal, which report_failure prints
// in words of its own. All the tests must agree, tag prefix included, or the reason is shown. The
// emptiness test has to stay first: failure_reason gives an empty string when there is no object,
// so c.native() is not null after it.
std::string reason_to_show(const Component& c) {
  std::string reason = failure_reason(c);
  viz::burner::CommandFailure failure;
  // A refusal's reason is "TAG: ... ended with status ...".
  if (!reason.empty() && c.native()->last_failed_command(failure) && !failure.tag.empty() &&
      reason.rfind(failure.tag + ": ", 0) == 0 &&
      reason.find("ended with status") != std::string::npos) {
    return {};
  }
  return reason;
}

void print_reason(const Component& c) {
  if (const std::string reason = reason_to_show(c); !reason.empty()) {
    std::fprintf(stderr, "vizburn: reason: %s\n", reason.c_str());
  }
}

// Also works when the component could not be created, as both helpers then yield nothing. A null
// json_command leaves stdout untouched. The return value can serve directly as the exit status.
int report_failure(Component& c, const std::string& what, HRESULT hr, const char* json_command) {
  std::fprintf(stderr, "vizburn: %s: %s (%s)\n", what.c_str(), explain(hr).c_str(),
               hex_code(hr).c_str());
  print_reason(c);
  if (std::optional<std::string> words = failed_command_words(c)) {
    std::fprintf(stderr, "vizburn: the drive said: %s\n", words->c_str());
  }
  if (json_command)
    print_failure_json(json_command, kExitFailed, "failed", what + ": " + explain(hr), hr);
  return kExitFailed;
}

bool valid_drive_argument(const std::string& drive) {
  if (drive.empty()) return false;
  // A Linux device, a virtual writer, or a Windows device path (\\.\D:).
  if (drive[0] == '/' || drive.rfind("virtual:", 0) == 0 || drive.rfind("\\\\", 0) == 0)
    return true;
  for (char ch : drive) {
    if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
  }
  // At most nine digits, so the number stays within a 32-bit long and std::stol in select_drive
  // cannot overflow.
  return drive.size() < 10;
}

namespace {
// Windows device paths name the same device in either case (\\.\d: is D:).
bool same_drive_path(const std::string& listed, const std::string& given) {
  // std::equal below takes its length from listed alone, so unequal sizes must be turned away
  // first.
  if (listed.size() != given.size()) return false;
  // Other paths, such as /dev/sr0, are compared exactly because case matters there.
  if (given.rfind("\\\\", 0) != 0) return listed == given;
  return std::equal(listed.begin(), listed.end(), given.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}
}  // namespace

// Without a result both result keys are left out. With one, it appears as a signed number and as
// hex, for example -2147024891 and "0x80070005".
void print_failure_json(const std::string& command, int exit_status, const std::string& error,
                        const std::string& message, std::optional<HRESULT> result) {
  nlohmann::json j = {{"command", command},
                      {"succeeded", false},
                      {"exit_status", exit_status},
                      {"error", error},
                      {"message", message}};
  if (result) {
    j["result"] = static_cast<std::int64_t>(*result);
    j["result_hex"] = hex_code(*result);
  }
  std::printf("%s\n", j.dump(2).c_str());
  // Output to a pipe or file is fully buffered, so the object would otherwise wait there until a
  // later flush or exit.
  std::fflush(stdout);
}

// An empty command drops its separating space too, giving "vizburn: ..." instead of "vizburn
// write: ...".
int usage_error(const std::string& command, const std::string& message, bool json) {
  std::fprintf(stderr, "vizburn%s%s: %s (see 'vizburn%s%s --help')\n", command.empty() ? "" : " ",
               command.c_str(), message.c_str(), command.empty() ? "" : " ", command.c_str());
  if (json) print_failure_json(command, kExitUsage, "usage", message);
  return kExitUsage;
}

// Expects a drive that passed valid_drive_argument, since std::stol throws on an empty string. The
// index is meaningful only when this returns true. On false the message, and the JSON if asked
// for, has already been printed.
bool select_drive(Component& c, const std::string& command, const std::string& drive, LONG& index,
                  bool json) {
  const auto failed = [&](const std::string& what, HRESULT hr) {
    report_failure(c, what, hr);
    if (json) print_failure_json(command, kExitFailed, "failed", what + ": " + explain(hr), hr);
    return false;
  };
  // Must precede any call through c, which has no usable object if creation failed.
  if (FAILED(c.status())) return failed("cannot create the component", c.status());
  if (HRESULT hr = c->RefreshDriveList(); FAILED(hr)) return failed("cannot list the drives", hr);
  LONG count = 0;
  c->get_DriveCount(&count);
  index = -1;
  const bool by_path = !drive.empty() && !std::isdigit(static_cast<unsigned char>(drive[0]));
  if (by_path) {
    for (LONG i = 0; i < count; ++i) {
      if (same_drive_path(text_of([&](BSTR* b) { return c->GetDriveId(i, b); }), drive)) index = i;
    }
  } else {
    // Numbers count from 0: with three drives "2" is accepted, while "3" leaves index at -1 and
    // falls into the missing-drive message.
    const long n = std::stol(drive);
    if (n < count) index = static_cast<LONG>(n);
  }
  if (index < 0) {
    // One wording wherever a drive is missing.
    const std::size_t readers = c.native()->reader_drives().size();
    std::string which = by_path ? "no writer drive " + drive : "no drive " + drive;
    std::string known;
    if (count == 0) {
      known = "no writer drive was found";
    } else {
      known = "writer drives are 0 to " + std::to_string(count - 1);
    }
    if (readers > 0) {
      known += "; " + std::to_string(readers) + (readers == 1 ? " drive reads" : " drives read") +
               " discs but cannot write";
    }
    // For drive "5" with two writers and one reader: "there is no drive 5 (writer drives are 0 to
    // 1; 1 drive reads discs but cannot write; see 'vizburn drives --all')". The JSON error is
    // "no-drive", which tells this case from a failed call.
    const std::string message =
        "there is " + which + " (" + known + "; see 'vizburn drives --all')";
    std::fprintf(stderr, "vizburn %s: %s\n", command.c_str(), message.c_str());
    if (json) print_failure_json(command, kExitFailed, "no-drive", message);
    return false;
  }
  if (HRESULT hr = c->put_CurrentDrive(index); FAILED(hr)) {
    return failed("cannot select the drive", hr);
  }
  return true;
}

}  // namespace viz::cli
