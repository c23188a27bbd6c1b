// The subcommands of vizburn. Each runs on the options its parser filled in
// and returns the exit status: 0 success, 1 the operation failed (or a
// verify found a difference), 2 usage error, 130 interrupted twice.
#pragma once

#include <string>

namespace viz::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// Options every subcommand takes.
struct CommonOptions {
  bool trace = false;  // every drive command to stderr
  bool json = false;   // one JSON object on stdout
};

// Options of the commands that work on one drive.
struct DriveOptions {
  CommonOptions common;
  std::string drive = "0";  // an index or a device path
};

struct WriteOptions {
  CommonOptions common;
  std::string source;
  std::string iso;
  std::string drive;  // empty: no disc
  std::string volume;
  bool volume_given = false;
  std::string speed;  // not given: the drive's choice
  bool speed_given = false;
  bool test = false;
  bool no_eject = false;
  bool quiet = false;
  bool force = false;
  bool verify = false;
  bool keep_partial = false;
  bool no_reserve_track = false;
  bool strict = false;  // anything left out of the image fails the job
  bool no_follow_links = false;
};

struct EraseOptions {
  DriveOptions drive;
  bool no_eject = false;
  bool quiet = false;
  bool force = false;
};

struct VerifyOptions {
  DriveOptions drive;
  std::string source;
  bool quiet = false;
  bool no_follow_links = false;  // as the recording was composed
};

struct SizeOptions {
  CommonOptions common;
  std::string source;
  bool strict = false;
  bool no_follow_links = false;
};

struct DrivesOptions {
  CommonOptions common;
  bool all = false;
};

int cmd_write(const WriteOptions& o);
int cmd_erase(const EraseOptions& o);
int cmd_verify(const VerifyOptions& o);
int cmd_size(const SizeOptions& o);
int cmd_watch(const DriveOptions& o);
int cmd_drives(const DrivesOptions& o);
int cmd_disc(const DriveOptions& o);
int cmd_speeds(const DriveOptions& o);
int cmd_eject(const DriveOptions& o);
int cmd_load(const DriveOptions& o);

}  // namespace viz::cli
