// vizburn: builds DVD-Video and data images and burns discs through the
// ZKVIZIvidev component. The arguments are read by CLI11; every subcommand
// has its own --help.
#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "commands.h"
#include "component.h"
#include "vdrive/virtual_writer.h"
#ifdef _WIN32
#include <vector>

#include "win/console.h"
#endif

namespace viz::cli {
namespace {

constexpr const char* kTraceHelp =
    "Print every command sent to the drive, with its CDB, status and sense, to stderr";
constexpr const char* kNoFollowLinksHelp =
    "Leave every symbolic link of a folder out of the image (each is named as left out)";
constexpr const char* kJsonHelp = "Print one JSON object on stdout instead of text";
constexpr const char* kDriveHelp =
    "The drive: its index in 'vizburn drives' (default 0) or its device path "
    "(/dev/sr0, virtual:0, \\\\.\\D: on Windows)";

void add_common(CLI::App* app, CommonOptions& o, bool json) {
  app->add_flag("--trace", o.trace, kTraceHelp);
  if (json) app->add_flag("--json", o.json, kJsonHelp);
}

void add_drive(CLI::App* app, DriveOptions& o, bool json) {
  app->add_option("--drive,-d", o.drive, kDriveHelp)->type_name("N|PATH");
  add_common(app, o.common, json);
}

// --json anywhere among the arguments: a usage error is a JSON object too.
bool json_asked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--json") return true;
  }
  return false;
}

}  // namespace

int run(int argc, char** argv) {
  CLI::App app{
      "vizburn builds ISO 9660/UDF images of folders (DVD-Video folders included) and records "
      "them, or image files, on CD and DVD discs.",
      "vizburn"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string(VIZBURN_VERSION));
  app.footer(
      "Run 'vizburn COMMAND --help' for one command. Exit status: 0 success, 1 failure, "
      "2 usage error, 130 interrupted twice.");

  std::function<int()> action;

  WriteOptions w;
  CLI::App* write =
      app.add_subcommand("write", "Write a folder or an image file to an image file and/or a disc");
  write->add_option("SOURCE", w.source, "The folder to compose, or the image file to copy")
      ->required();
  write
      ->add_option("--iso", w.iso,
                   "Write the image to this file ('-': to standard output, every word to stderr)")
      ->type_name("FILE");
  write
      ->add_option("--drive,-d", w.drive,
                   "Record on this drive: its index in 'vizburn drives' or its device path "
                   "(/dev/sr0, virtual:0, \\\\.\\D: on Windows)")
      ->type_name("N|PATH");
  write->add_flag("--test", w.test,
                  "Test-write: the drive goes through the motions, the disc "
                  "stays as it is (CD-R, CD-RW, DVD-R, DVD-RW only)");
  write->add_option("--volume", w.volume, "The volume name (up to 32 bytes)")->type_name("NAME");
  write
      ->add_option("--speed", w.speed,
                   "The write speed: a factor as 'vizburn speeds' names it (16x), a value in "
                   "kB/s, or max; one the disc does not offer gives the fastest offered below it")
      ->type_name("SPEED");
  write->add_flag("--verify", w.verify,
                  "After recording, read the disc back and compare it with what was sent");
  write->add_flag("--force", w.force,
                  "Record on a disc of a kind vizburn does not know (a DVD-R DL, for example), or "
                  "write a SOURCE file that is not a disc image as it is");
  write->add_flag("--no-reserve-track", w.no_reserve_track,
                  "Do not reserve the track before recording a CD");
  write->add_flag("--no-eject", w.no_eject, "Leave the disc in the drive afterwards");
  write->add_flag("--keep-partial", w.keep_partial,
                  "Keep the image file of a failed or cancelled job instead of removing it");
  write->add_flag("--strict", w.strict,
                  "Fail, writing nothing, when anything would be left out of the image, and "
                  "fail the job when a file grows while it is copied");
  write->add_flag("--no-follow-links", w.no_follow_links, kNoFollowLinksHelp);
  write->add_flag("--quiet,-q", w.quiet, "Print nothing but errors");
  add_common(write, w.common, true);
  write->callback([&] {
    w.volume_given = write->count("--volume") > 0;
    w.speed_given = write->count("--speed") > 0;
    action = [&] { return cmd_write(w); };
  });

  SizeOptions s;
  CLI::App* size = app.add_subcommand("size", "Print the size of the image that SOURCE gives");
  size->add_option("SOURCE", s.source, "A folder or an image file")->required();
  size->add_flag("--strict", s.strict, "Fail when anything would be left out of the image");
  size->add_flag("--no-follow-links", s.no_follow_links, kNoFollowLinksHelp);
  add_common(size, s.common, true);
  size->callback([&] { action = [&] { return cmd_size(s); }; });

  EraseOptions e;
  CLI::App* erase = app.add_subcommand("erase", "Blank or format the rewritable disc in a drive");
  add_drive(erase, e.drive, true);
  erase->add_flag("--force", e.force, "Erase a disc of a kind vizburn does not know");
  erase->add_flag("--no-eject", e.no_eject, "Leave the disc in the drive afterwards");
  erase->add_flag("--quiet,-q", e.quiet, "Print nothing but errors");
  erase->callback([&] { action = [&] { return cmd_erase(e); }; });

  VerifyOptions v;
  CLI::App* verify = app.add_subcommand(
      "verify", "Compare the disc in a drive with an image file or a folder's image");
  verify
      ->add_option("SOURCE", v.source,
                   "The image file, or the folder whose image is composed again")
      ->required();
  add_drive(verify, v.drive, true);
  verify->add_flag("--no-follow-links", v.no_follow_links,
                   "Compose the folder's image as 'write --no-follow-links' did");
  verify->add_flag("--quiet,-q", v.quiet, "Print nothing but errors");
  verify->callback([&] { action = [&] { return cmd_verify(v); }; });

  DriveOptions watch_o;
  CLI::App* watch =
      app.add_subcommand("watch", "Print tray and speed-list events of a drive until Ctrl-C");
  add_drive(watch, watch_o, false);
  watch->callback([&] { action = [&] { return cmd_watch(watch_o); }; });

  DrivesOptions d;
  CLI::App* drives =
      app.add_subcommand("drives", "List the writer drives with the disc types they support");
  drives->add_flag("--all,-a", d.all, "Also list the drives that read discs but cannot write");
  add_common(drives, d.common, true);
  drives->callback([&] { action = [&] { return cmd_drives(d); }; });

  DriveOptions disc_o;
  CLI::App* disc =
      app.add_subcommand("disc", "Tell what disc is in a drive and what can be done with it");
  add_drive(disc, disc_o, true);
  disc->callback([&] { action = [&] { return cmd_disc(disc_o); }; });

  DriveOptions speeds_o;
  CLI::App* speeds =
      app.add_subcommand("speeds", "List the write speeds a drive offers for its disc");
  add_drive(speeds, speeds_o, true);
  speeds->callback([&] { action = [&] { return cmd_speeds(speeds_o); }; });

  DriveOptions eject_o;
  CLI::App* eject = app.add_subcommand("eject", "Open the tray of a drive");
  add_drive(eject, eject_o, false);
  eject->callback([&] { action = [&] { return cmd_eject(eject_o); }; });

  DriveOptions load_o;
  CLI::App* load = app.add_subcommand("load", "Close the tray of a drive");
  add_drive(load, load_o, false);
  load->callback([&] { action = [&] { return cmd_load(load_o); }; });

  constexpr const char* kExitStatus =
      "Exit status: 0 success, 1 failure (or a difference found by a verify), 2 usage error, "
      "130 interrupted twice.";
  for (CLI::App* sub : app.get_subcommands({})) sub->footer(kExitStatus);
  app.footer(std::string("Run 'vizburn COMMAND --help' for one command. ") + kExitStatus);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    std::string command;
    for (const CLI::App* sub : app.get_subcommands()) command = sub->get_name();
    if (command.empty() && argc < 2) {
      std::fprintf(stderr, "%s", app.help().c_str());
      return kExitUsage;
    }
    return usage_error(command, error.what(), json_asked(argc, argv));
  }
  const bool json = json_asked(argc, argv);
  // The drive arguments are checked before anything is opened.
  for (const std::string* drive : {&e.drive.drive, &v.drive.drive, &watch_o.drive, &disc_o.drive,
                                   &speeds_o.drive, &eject_o.drive, &load_o.drive}) {
    if (!valid_drive_argument(*drive)) {
      std::string command = app.get_subcommands().front()->get_name();
      return usage_error(
          command, "--drive takes a drive number or a device path, not '" + *drive + "'", json);
    }
  }
  if (!w.drive.empty() && !valid_drive_argument(w.drive)) {
    return usage_error(
        "write", "--drive takes a drive number or a device path, not '" + w.drive + "'", json);
  }
  // A malformed virtual drive list would otherwise just leave the drives out.
  if (std::getenv("VIZBURN_VIRTUAL_DRIVES")) {
    const std::string error = viz::vdrive::virtual_writers_config_error();
    if (!error.empty()) {
      std::fprintf(stderr, "vizburn: %s\n", error.c_str());
      if (json) {
        print_failure_json(app.get_subcommands().front()->get_name(), kExitUsage, "usage", error);
      }
      return kExitUsage;
    }
  }
  return action ? action() : kExitUsage;
}

}  // namespace viz::cli

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
#ifdef _WIN32
  // argv holds the ANSI forms, '?' for what the code page lacks: the wide
  // command line names every file.
  const viz::cli::ConsoleStreams console;
  std::vector<std::string> args = viz::cli::utf8_arguments();
  std::vector<char*> utf8_argv;
  for (std::string& a : args) utf8_argv.push_back(a.data());
  utf8_argv.push_back(nullptr);
  if (!args.empty()) return viz::cli::run(static_cast<int>(args.size()), utf8_argv.data());
#endif
  return viz::cli::run(argc, argv);
}
