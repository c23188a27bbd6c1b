// vizburn: builds DVD-Video and data images and burns discs through the
// ZKVIZIvidev component. The arguments are read by CLI11; every subcommand
// has its own --help.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "component.h"
#include "platform/threads.h"
#include "vdrive/virtual_writer.h"
#ifdef _WIN32
#include <vector>

#include "win/console.h"
#endif

namespace viz::cli {
namespace {

// --json anywhere among the arguments: a usage error is a JSON object too.
bool json_asked(int argc, char** argv) {
  // The raw arguments are scanned because a failed parse may stop before the bound flag is set.
  // The match is exact and ignores which command was named, so 'vizburn eject --json' gets its
  // usage error as JSON although eject has no such option.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--json") return true;
  }
  return false;
}

// The edit distance of two words: how many letters to add, drop or change.
std::size_t distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// A first word that names no command: which one, and the nearest known
// command or option.
std::string unknown_command(const CLI::App& app, const std::string& word) {
  std::vector<std::string> known;
  for (const CLI::App* sub : app.get_subcommands({})) known.push_back(sub->get_name());
  known.insert(known.end(), {"--version", "--help"});
  std::string bare = word;
  while (!bare.empty() && bare.front() == '-') bare.erase(bare.begin());
  std::string nearest;
  std::size_t best = 3;  // further than two edits is no likely typo
  for (const std::string& k : known) {
    std::string k_bare = k;
    while (!k_bare.empty() && k_bare.front() == '-') k_bare.erase(k_bare.begin());
    const std::size_t d = distance(bare, k_bare);
    if (d < best) best = d, nearest = k;
  }
  std::string message = "unknown command '" + word + "'";
  if (!nearest.empty()) message += " (did you mean 'vizburn " + nearest + "'?)";
  return message;
}

}  // namespace

int run(int argc, char** argv) {
  CLI::App app{
      "vizburn builds ISO 9660/UDF images of folders (DVD-Video folders included) and records "
      "them, or image files, on CD and DVD discs.",
      "vizburn"};
  app.require_subcommand(1);
  app.set_version_flag("--version,-V", std::string(VIZBURN_VERSION));
  app.footer(
      "Run 'vizburn COMMAND --help' for one command. Exit status: 0 success, 1 failure, "
      "2 usage error, 130 interrupted twice.");

  Invocation run;
  // The edge of the run: the machine's drives and the virtual writers the
  // environment asks for (read once a command asks for the drives).
  run.devices = viz::vdrive::VirtualWriterSet::from_environment(viz::system_clock());
  add_write_command(app, run);
  add_size_command(app, run);
  add_erase_command(app, run);
  add_verify_command(app, run);
  add_watch_command(app, run);
  add_drive_commands(app, run);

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
    if (command.empty() && std::string(argv[1]) != "--json") {
      return usage_error("", unknown_command(app, argv[1]), json_asked(argc, argv));
    }
    return usage_error(command, error.what(), json_asked(argc, argv));
  }
  const bool json = json_asked(argc, argv);
  // The drive argument is checked before anything is opened.
  if (run.drive && !valid_drive_argument(*run.drive)) {
    return usage_error(app.get_subcommands().front()->get_name(),
                       "--drive takes a drive number or a device path, not '" + *run.drive + "'",
                       json);
  }
  // A malformed virtual drive list would otherwise just leave the drives
  // out; a command that uses no drive does not need it.
  if ((run.drive || run.lists_drives) && std::getenv("VIZBURN_VIRTUAL_DRIVES")) {
    const std::string error = run.devices->configuration_error();
    if (!error.empty()) {
      std::fprintf(stderr, "vizburn: %s\n", error.c_str());
      if (json) {
        print_failure_json(app.get_subcommands().front()->get_name(), kExitUsage, "usage", error);
      }
      return kExitUsage;
    }
  }
  return run.action ? run.action() : kExitUsage;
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
