#include "job.h"

#include <csignal>
#include <cstdio>
#include <thread>

#include "commands.h"

namespace viz::cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) {
  g_interrupted = 1;
}

// Ctrl-C asks the job to stop instead of killing the process, so that the
// component can end the job properly (a disc gets its abort steps).
class InterruptGuard {
 public:
  InterruptGuard() {
    g_interrupted = 0;
    struct sigaction sa = {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
  }
  ~InterruptGuard() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction old_int_ = {};
  struct sigaction old_term_ = {};
};

}  // namespace

int run_job(Component& c, const JobOptions& options) {
  ProgressDisplay display(style_for_stdout(options.quiet), options.total_bytes, options.bytes_done);
  c.native()->set_progress_callback(&ProgressDisplay::callback);
  InterruptGuard interrupts;

  HRESULT hr = E_FAIL;
  switch (options.kind) {
    case JobKind::kWrite:
      hr = c->Write();
      break;
    case JobKind::kTestWrite:
      hr = c->TestWrite();
      break;
    case JobKind::kErase:
      hr = c->Erase();
      break;
  }
  if (FAILED(hr)) {
    c.native()->set_progress_callback(nullptr);
    std::fprintf(stderr, "vizburn: the job could not be started: %s (%s)\n", explain(hr).c_str(),
                 hex_code(hr).c_str());
    return kExitFailed;
  }

  bool cancel_sent = false;
  for (;;) {
    LONG state = ZKVIZIvidev_State_Idle;
    c->get_State(&state);
    if (state == ZKVIZIvidev_State_Idle) break;
    if (g_interrupted && !cancel_sent) {
      c->Cancel();
      cancel_sent = true;
      if (!options.quiet) {
        std::fprintf(stderr, "\nvizburn: cancelling, waiting for the job to end...\n");
      }
    }
    display.refresh();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  display.finish();
  c.native()->set_progress_callback(nullptr);

  LONG result = 0;
  c->get_LastError(&result);
  UniqueBstr description;
  c->GetProgress(nullptr, nullptr, nullptr, description.out());
  const std::string report = from_bstr(description.get());
  if (SUCCEEDED(result)) {
    if (!options.quiet) std::printf("%s\n", report.c_str());
    return kExitOk;
  }
  std::fprintf(stderr, "%s\n", report.c_str());
  std::fprintf(stderr, "vizburn: %s (%s)\n", explain(result).c_str(), hex_code(result).c_str());
  return kExitFailed;
}

}  // namespace viz::cli
