// The command-line tool's handle on the component: creation with the run's
// devices and the system clock, BSTR conversions, words for result codes, the
// drive selection by index or device path, and the drive's own words when a
// command fails.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "burner/burner_object.h"

namespace viz::devices {
class DeviceSource;
}

namespace viz::cli {

// Owns one component object for the lifetime of a command.
class Component {
 public:
  // The object lists the drives of `devices`. trace: every drive command and
  // its outcome to stderr.
  explicit Component(std::shared_ptr<const devices::DeviceSource> devices, bool trace = false);
  ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  HRESULT status() const { return status_; }
  IZKVIZIvidev* operator->() const { return object_; }
  // The native operations (progress callback, diagnostics) are on the class.
  CZKVIZIvidev* native() const;
  // Releases the object now (its destruction ends a running job, whose
  // abort steps run).
  void release();

 private:
  HRESULT status_;
  IZKVIZIvidev* object_ = nullptr;
};

// A new BSTR from 8-bit text (the caller frees it), and back.
UniqueBstr to_bstr(std::string_view text);
std::string from_bstr(BSTR b);

// A file name of the tool's text for the C++ streams, which take ANSI text
// on Windows but a path whole.
std::filesystem::path file_path(const std::string& name);

// "0x80070002"
std::string hex_code(HRESULT hr);
// One line that says what a result code means, in words.
std::string explain(HRESULT hr);

// The text of a BSTR out-value, freed; empty when the call failed.
template <typename Call>
std::string text_of(Call call) {
  BSTR b = nullptr;
  HRESULT hr = call(&b);
  std::string text = SUCCEEDED(hr) ? from_bstr(b) : std::string();
  SysFreeString(b);
  return text;
}

// Product identification as shown: trailing blanks dropped.
std::string trimmed(std::string text);
std::string disc_type_name(Component& c, LONG type);
// A write speed's name as vizburn shows it, with the SI unit "kB/s" (the
// component names speeds "16x (2822 KB/s)").
std::string speed_name(Component& c, LONG index);

// The last failed drive command in words ("MODE SELECT(10) failed: ..."),
// when there is one.
std::optional<std::string> failed_command_words(Component& c);

// Why the component's last failure failed, as it said; empty when it gave
// no reason.
std::string failure_reason(const Component& c);
// The reason as the final report shows it: empty as well where it only
// restates the refusal of the failed drive command, which is told in the
// drive's words.
std::string reason_to_show(const Component& c);
// "vizburn: reason: ..." to stderr when there is one to show.
void print_reason(const Component& c);

// Prints "vizburn: WHAT: explanation (code)", the reason and the failed
// drive command, if any, to stderr; returns kExitFailed. With
// `json_command`, the failure's JSON object (print_failure_json) too.
int report_failure(Component& c, const std::string& what, HRESULT hr,
                   const char* json_command = nullptr);

// Whether `drive` is a well-formed drive: a whole number 0 or more, or a
// device path ("/dev/sr0", "virtual:0").
bool valid_drive_argument(const std::string& drive);

// Refreshes the drive list and selects `drive`. On failure prints the one
// wording for a missing drive (or the component's error) and returns false;
// with `json`, the failure's JSON object too. `index` receives the drive's
// index.
bool select_drive(Component& c, const std::string& command, const std::string& drive, LONG& index,
                  bool json = false);

// With --json every outcome is one JSON object on stdout. This is the one of
// a command that ends before its own object: {"command", "succeeded": false,
// "exit_status", "error" (usage, no-drive, no-source, interrupted, failed),
// "message"}, with "result" and "result_hex" when a result code goes with it.
void print_failure_json(const std::string& command, int exit_status, const std::string& error,
                        const std::string& message, std::optional<HRESULT> result = std::nullopt);

// A usage error of `command` (none: of the program itself): the message and
// where help is, on stderr; with `json`, its JSON object too. Returns the
// usage exit status.
int usage_error(const std::string& command, const std::string& message, bool json);

}  // namespace viz::cli
