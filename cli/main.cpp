// vizburn: builds DVD-Video and data images and burns discs through the
// ZKVIZIvidev component.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "commands.h"
#include "vdrive/virtual_writer.h"

namespace viz::cli {
namespace {

const Command kCommands[] = {
    {"write", "SOURCE (--iso FILE | --drive N) [--test] [--volume NAME] [--no-eject] [--quiet]",
     "write a folder or an image file to an image file and/or a disc", cmd_write},
    {"size", "SOURCE", "print the size of the image that SOURCE gives", cmd_size},
    {"erase", "[--drive N] [--no-eject] [--quiet]",
     "blank or format the rewritable disc in a drive", cmd_erase},
    {"watch", "[--drive N]", "print tray and speed-list events of a drive until Ctrl-C", cmd_watch},
    {"drives", "", "list the writer drives with the disc types they support", cmd_drives},
    {"disc", "[--drive N]", "tell what disc is in a drive and what can be done with it", cmd_disc},
    {"speeds", "[--drive N]", "list the write speeds a drive offers for its disc", cmd_speeds},
    {"eject", "[--drive N]", "open the tray of a drive", cmd_eject},
    {"load", "[--drive N]", "close the tray of a drive", cmd_load},
};

void print_usage(std::FILE* out) {
  std::fprintf(out, "usage: vizburn COMMAND [ARGS]\n\ncommands:\n");
  for (const Command& c : kCommands) {
    std::fprintf(out, "  %-8s %s\n  %-8s   %s\n", c.name, c.usage, "", c.summary);
  }
  std::fprintf(out, "\nRun 'vizburn COMMAND --help' for one command.\n");
}

}  // namespace
}  // namespace viz::cli

int main(int argc, char** argv) {
  using namespace viz::cli;
  std::setlocale(LC_ALL, "");
  if (argc < 2) {
    print_usage(stderr);
    return kExitUsage;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    print_usage(stdout);
    return kExitOk;
  }
  // A malformed virtual drive list would otherwise just leave the drives out.
  if (std::getenv("VIZBURN_VIRTUAL_DRIVES")) {
    const std::string error = viz::vdrive::virtual_writers_config_error();
    if (!error.empty()) {
      std::fprintf(stderr, "vizburn: %s\n", error.c_str());
      return kExitUsage;
    }
  }
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
        std::printf("usage: vizburn %s %s\n  %s\n", c.name, c.usage, c.summary);
        return kExitOk;
      }
    }
    return c.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "vizburn: unknown command '%s'\n\n", argv[1]);
  print_usage(stderr);
  return kExitUsage;
}
