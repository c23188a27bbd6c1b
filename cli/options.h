// The options the commands share, and what the parse hands back to run.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace CLI {
class App;
}
namespace viz::devices {
class DeviceSource;
}

namespace viz::cli {

// Options every subcommand takes.
struct CommonOptions {
  bool trace = false;  // every drive command to stderr
  bool json = false;   // one JSON object on stdout
  // The drives the command's component objects list: the run's.
  std::shared_ptr<const devices::DeviceSource> devices;
};

// Options of the commands that work on one drive.
struct DriveOptions {
  CommonOptions common;
  std::string drive = "0";  // an index or a device path
};

// What the parse chose: the command to run and the drive argument it
// takes, which is checked before anything is opened.
struct Invocation {
  std::function<int()> action;
  const std::string* drive = nullptr;  // none: the command names no drive
  bool lists_drives = false;           // the drives listing
  // The machine's drives and the virtual writers of VIZBURN_VIRTUAL_DRIVES,
  // which every command's objects share.
  std::shared_ptr<const devices::DeviceSource> devices;
};

constexpr const char* kNoFollowLinksHelp =
    "Leave every symbolic link of a folder out of the image (each is named as left out)";

// --trace, and --json when the command has a JSON answer; the run's devices.
void add_common(CLI::App* app, CommonOptions& o, bool json, const Invocation& run);
// --drive with its default, and the common options.
void add_drive(CLI::App* app, DriveOptions& o, bool json, const Invocation& run);

}  // namespace viz::cli
