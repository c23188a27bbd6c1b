// vizburn watch: prints the device monitor's events until Ctrl-C.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

#include "commands.h"
#include "component.h"

namespace viz::cli {

namespace {

// Prints a drive's events with a time stamp until SIGINT or SIGTERM arrives. cmd_watch selects the
// drive, installs on_stop for both signals and starts the monitor with print_event as its
// callback. The handler does nothing but set this flag, which the loop polls every 100 ms before
// the monitor is given a null callback.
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
  // stdout to a pipe or file is block-buffered, so without this events would show up late.
  std::fflush(stdout);
}

int cmd_watch(const DriveOptions& o) {
  Component c(o.common.devices, o.common.trace);
  LONG index = -1;
  if (!select_drive(c, "watch", o.drive, index)) return kExitFailed;
  struct sigaction sa = {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  // Installed before the monitor starts, so a signal during its start sets the flag instead of
  // killing the process.
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  if (HRESULT hr = c.native()->start_device_monitor(print_event); FAILED(hr)) {
    return report_failure(c, "cannot watch the drive", hr);
  }
  std::fprintf(stderr, "Watching drive %d; Ctrl-C ends.\n", static_cast<int>(index));
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  c.native()->start_device_monitor(nullptr);
  return kExitOk;
}

}  // namespace

void add_watch_command(CLI::App& app, Invocation& run) {
  auto o = std::make_shared<DriveOptions>();
  CLI::App* watch =
      app.add_subcommand("watch", "Print tray and speed-list events of a drive until Ctrl-C");
  add_drive(watch, *o, false, run);
  watch->callback([o, &run] {
    run.drive = &o->drive;
    run.action = [o] { return cmd_watch(*o); };
  });
}

}  // namespace viz::cli
