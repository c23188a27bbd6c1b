// vizburn watch: prints the device monitor's events until Ctrl-C.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <thread>

#include "args.h"
#include "commands.h"
#include "component.h"

namespace viz::cli {

HRESULT select_drive(Component& c, long index);
int drive_error(HRESULT hr, long index);

namespace {

volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_stop(int) {
  g_stop = 1;
}

// The callback has no context: it only prints.
void print_event(LONG code, const char* name) {
  char stamp[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", std::localtime(&now));
  std::printf("%s  0x%04X  %s\n", stamp, static_cast<unsigned>(code), name);
  std::fflush(stdout);
}

}  // namespace

int cmd_watch(int argc, char** argv) {
  Args args(argc, argv, {}, {"--drive"});
  std::optional<long> drive = args.number("--drive", 0);
  if (!args.ok() || !args.positional().empty()) {
    std::fprintf(stderr, "vizburn watch: %s (see 'vizburn watch --help')\n",
                 args.ok() ? "takes no arguments" : args.error().c_str());
    return kExitUsage;
  }
  Component c;
  if (FAILED(c.status())) {
    std::fprintf(stderr, "vizburn: cannot create the component (%s)\n",
                 hex_code(c.status()).c_str());
    return kExitFailed;
  }
  if (HRESULT hr = select_drive(c, *drive); FAILED(hr)) return drive_error(hr, *drive);
  struct sigaction sa = {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  if (HRESULT hr = c.native()->start_device_monitor(print_event); FAILED(hr)) {
    std::fprintf(stderr, "vizburn: cannot watch the drive: %s (%s)\n", explain(hr).c_str(),
                 hex_code(hr).c_str());
    return kExitFailed;
  }
  std::fprintf(stderr, "Watching drive %ld; Ctrl-C ends.\n", *drive);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  c.native()->start_device_monitor(nullptr);
  return kExitOk;
}

}  // namespace viz::cli
