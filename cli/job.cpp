#include "job.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "commands.h"

namespace viz::cli {

namespace {

constexpr auto kStatePollInterval = std::chrono::milliseconds(2);
constexpr auto kRefreshInterval = std::chrono::milliseconds(50);

volatile std::sig_atomic_t g_interrupts = 0;

extern "C" void on_interrupt(int) {
  if (g_interrupts < 2) g_interrupts = g_interrupts + 1;
}

// Ctrl-C asks the job to stop instead of killing the process, so that the
// component can end the job properly (a disc gets its abort steps).
class InterruptGuard {
 public:
  InterruptGuard() {
    g_interrupts = 0;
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

// What a cancelled write leaves the disc as, by the abort steps its kind
// gets: a sequential DVD-R and the write-once kinds have their session
// closed on the data so far, rewritables can be erased, a DVD+RW, a DVD-RAM
// and a BD-RE are written in place.
struct LeftAs {
  LONG disc_type;
  const char* words;
};
constexpr LeftAs kLeftAs[] = {
    {ZKVIZIvidev_DiscType_CDR, "was closed with the data so far: it cannot be recorded again"},
    {ZKVIZIvidev_DiscType_DVDR, "was closed with the data so far: it cannot be recorded again"},
    {ZKVIZIvidev_DiscType_DVDPLUSR, "was closed with the data so far: it cannot be recorded again"},
    {ZKVIZIvidev_DiscType_DVDPLUSRDL,
     "was closed with the data so far: it cannot be recorded again"},
    {ZKVIZIvidev_DiscType_CDRW,
     "was closed with the data so far: 'vizburn erase' blanks it for a new recording"},
    {ZKVIZIvidev_DiscType_DVDRW,
     "was closed with the data so far: 'vizburn erase' blanks it for a new recording"},
    {ZKVIZIvidev_DiscType_DVDPLUSRW, "holds the data so far: it can be recorded again"},
    {ZKVIZIvidev_DiscType_DVDRAM, "holds the data so far: it can be recorded again"},
    {ZKVIZIvidev_DiscType_BDR, "was closed with the data so far: it cannot be recorded again"},
    {ZKVIZIvidev_DiscType_BDRE, "holds the data so far: it can be recorded again"},
};

std::string the_disc(const JobOptions& o) {
  return o.disc_name.empty() ? std::string("the disc") : "the " + o.disc_name;
}

// After the first Ctrl-C, once the job has gone through its abort steps.
std::string cancelled_disc_words(const JobOptions& o) {
  if (o.kind == JobKind::kTestWrite) return "a test write leaves " + the_disc(o) + " as it was";
  if (!ProgressDisplay::disc_writing_seen()) {
    return "nothing was recorded: " + the_disc(o) + " is as it was";
  }
  for (const LeftAs& l : kLeftAs) {
    if (l.disc_type == o.disc_type) return the_disc(o) + " " + l.words;
  }
  return the_disc(o) + " holds the data so far ('vizburn disc' tells what it allows now)";
}

// After a second Ctrl-C: the component is released at once, and its abort
// steps end at once too, so the disc is not closed.
std::string released_disc_words(const JobOptions& o) {
  if (o.kind == JobKind::kErase) {
    return "the erase may not have ended: 'vizburn disc' tells what the disc holds";
  }
  if (o.kind == JobKind::kTestWrite || !ProgressDisplay::disc_writing_seen()) {
    return "nothing was recorded";
  }
  return the_disc(o) + " keeps what was recorded so far, not closed: 'vizburn disc' tells what " +
         "it allows now";
}

}  // namespace

int run_job(Component& c, const JobOptions& options, JobResult& out) {
  const auto start = std::chrono::steady_clock::now();
  const bool silent = options.quiet || options.json;
  ProgressDisplay display(options.progress_json ? ProgressStyle::kJson : style_for_stdout(silent),
                          options.total_bytes, options.bytes_done, options.total_later,
                          options.waiting);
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
    out.result = hr;
    out.message = "the job could not be started: " + explain(hr);
    out.reason = failure_reason(c);
    std::fprintf(stderr, "vizburn: %s (%s)\n", out.message.c_str(), hex_code(hr).c_str());
    print_reason(c);
    return kExitFailed;
  }
  out.started = true;
  {
    LONG state = 0;
    LONG phase = 0;
    LONG complete = 0;
    UniqueBstr first;
    c->GetProgress(&state, &phase, &complete, first.out());
    ProgressDisplay::seed(state, phase, complete, from_bstr(first.get()));
  }

  bool cancel_sent = false;
  auto last_refresh = std::chrono::steady_clock::now() - kRefreshInterval;
  for (;;) {
    LONG state = ZKVIZIvidev_State_Idle;
    c->get_State(&state);
    if (state == ZKVIZIvidev_State_Idle) break;
    if (g_interrupts >= 2) {
      display.finish();
      const bool disc_job = options.kind == JobKind::kErase || options.disc_type >= 0 ||
                            ProgressDisplay::disc_writing_seen();
      if (disc_job) out.disc_left_as = released_disc_words(options);
      std::fprintf(stderr, "\nvizburn: interrupted again: releasing the component at once%s%s\n",
                   disc_job ? ", without closing the disc; " : " and exiting",
                   out.disc_left_as.c_str());
      c.native()->set_progress_callback(nullptr);
      c.release();
      out.result = E_ABORT;
      out.message = "interrupted twice: the component was released";
      out.interrupted_twice = true;
      return kExitInterrupted;
    }
    if (g_interrupts >= 1 && !cancel_sent) {
      c->Cancel();
      cancel_sent = true;
      std::fprintf(stderr,
                   "\nvizburn: cancelling, waiting for the job to end (Ctrl-C again to quit "
                   "at once)...\n");
    }
    // The end of a job is seen within a few milliseconds; the display
    // redraws at its own pace.
    const auto now = std::chrono::steady_clock::now();
    if (now - last_refresh >= kRefreshInterval) {
      display.refresh();
      last_refresh = now;
    }
    std::this_thread::sleep_for(kStatePollInterval);
  }
  display.finish();
  c.native()->set_progress_callback(nullptr);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  LONG result = 0;
  c->get_LastError(&result);
  UniqueBstr description;
  c->GetProgress(nullptr, nullptr, nullptr, description.out());
  out.result = result;
  out.message = from_bstr(description.get());
  if (SUCCEEDED(result)) {
    if (!silent) std::printf("%s\n", out.message.c_str());
    return kExitOk;
  }
  std::fprintf(stderr, "%s\n", out.message.c_str());
  // The job started, so the object was free: the busy code came from the
  // drive, which another job holds.
  const std::string why = result == kBusy
                              ? "the drive is in use by another job (of this or another program)"
                              : explain(result);
  std::fprintf(stderr, "vizburn: %s (%s)\n", why.c_str(), hex_code(result).c_str());
  out.reason = failure_reason(c);
  print_reason(c);
  if (result == E_ABORT && cancel_sent && options.kind != JobKind::kErase &&
      (options.disc_type >= 0 || ProgressDisplay::disc_writing_seen())) {
    out.disc_left_as = cancelled_disc_words(options);
    std::fprintf(stderr, "vizburn: cancelled: %s\n", out.disc_left_as.c_str());
  }
  if (result != E_ABORT) {
    if (std::optional<std::string> words = failed_command_words(c)) {
      out.failed_command = *words;
      std::fprintf(stderr, "vizburn: the drive said: %s\n", words->c_str());
    }
  }
  return kExitFailed;
}

}  // namespace viz::cli
