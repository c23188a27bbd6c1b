/*
 * Registers the shared flags on a subcommand and binds them to its options struct; add_drive goes
 * through add_common, so a drive command gets both sets.
 */
#include "options.h"

#include <CLI/CLI.hpp>

namespace viz::cli {
namespace {

constexpr const char* kTraceHelp =
    "Print every command sent to the drive, with its CDB, status and sense, to stderr";
constexpr const char* kJsonHelp = "Print one JSON object on stdout instead of text";
constexpr const char* kDriveHelp =
    "The drive: its index in 'vizburn drives' (default 0) or its device path "
    "(/dev/sr0, virtual:0, \\\\.\\D: on Windows)";

}  // namespace

void add_common(CLI::App* app, CommonOptions& o, bool json, const Invocation& run) {
  o.devices = run.devices;
  // CLI11 keeps references to these fields and writes them during the parse, so o must outlive it.
  app->add_flag("--trace", o.trace, kTraceHelp);
  if (json) app->add_flag("--json", o.json, kJsonHelp);
}

void add_drive(CLI::App* app, DriveOptions& o, bool json, const Invocation& run) {
  app->add_option("--drive,-d", o.drive, kDriveHelp)->type_name("N|PATH");
  add_common(app, o.common, json, run);
}

}  // namespace viz::cli
