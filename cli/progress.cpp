#include "progress.h"

#include <unistd.h>
#ifndef _WIN32
#include <sys/ioctl.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

namespace viz::cli {

namespace {

// The latest report, written by the component's worker thread.
struct LatestReport {
  std::mutex m;
  LONG phase = 0;
  LONG complete = 0;
  std::string description;
  bool fresh = false;
  // Every report to show as a line since the last refresh: each new phase
  // text, so that line mode shows a phase that lasted less than one refresh,
  // and each report that crossed into a new 5 percent step, so that it
  // keeps its promise however fast the job runs.
  std::vector<std::pair<LONG, std::string>> phases;
  LONG last_step = -1;
  bool disc_writing = false;
};

LatestReport& latest() {
  static LatestReport r;
  return r;
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::string clock_text(std::uint64_t seconds) {
  char buf[32];
  if (seconds >= 3600) {
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  }
  return buf;
}

// Line mode: a line per 5 percent, and one at least every 2 s while the
// job moves; a report that stands still (a wait for a disc) once a minute.
constexpr LONG kLineStep = 500;
constexpr std::uint64_t kLineIntervalMs = 2000;
constexpr std::uint64_t kStillLineIntervalMs = 60000;
// The bar's width, in characters, and the least it shrinks to.
constexpr int kBarWidth = 30;
constexpr int kMinBarWidth = 10;
constexpr int kDefaultColumns = 80;

// The terminal's width now (it may change while the job runs).
int terminal_columns() {
#ifndef _WIN32
  struct winsize ws = {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
#endif
  return kDefaultColumns;
}

}  // namespace

ProgressStyle style_for_stdout(bool quiet) {
  if (quiet) return ProgressStyle::kQuiet;
  // A terminal that cannot move its cursor gets the plain lines.
  const char* term = std::getenv("TERM");
  const bool dumb = term != nullptr && std::string(term) == "dumb";
  return isatty(STDOUT_FILENO) && !dumb ? ProgressStyle::kBar : ProgressStyle::kLines;
}

ProgressDisplay::ProgressDisplay(ProgressStyle style, std::uint64_t total_bytes,
                                 std::function<std::uint64_t()> bytes_done,
                                 std::function<std::uint64_t()> total_later)
    : style_(style),
      total_bytes_(total_bytes),
      bytes_done_(std::move(bytes_done)),
      total_later_(std::move(total_later)),
      start_ms_(now_ms()) {
  std::lock_guard<std::mutex> g(latest().m);
  latest().fresh = false;
  latest().description.clear();
  latest().phases.clear();
  latest().last_step = -1;
  latest().disc_writing = false;
}

ProgressDisplay::~ProgressDisplay() {
  finish();
}

void ProgressDisplay::callback(LONG, LONG phase, LONG complete, const char* description) {
  LatestReport& r = latest();
  std::lock_guard<std::mutex> g(r.m);
  std::string text = description ? description : "";
  if (text == "Writing data to disc.") r.disc_writing = true;
  if (phase != ZKVIZIvidev_Progress_Aborted && phase != ZKVIZIvidev_Progress_Completed &&
      (text != r.description || complete / kLineStep != r.last_step)) {
    r.phases.emplace_back(complete, text);
    r.last_step = complete / kLineStep;
  }
  r.phase = phase;
  r.complete = complete;
  r.description = std::move(text);
  r.fresh = true;
}

bool ProgressDisplay::disc_writing_seen() {
  LatestReport& r = latest();
  std::lock_guard<std::mutex> g(r.m);
  return r.disc_writing;
}

void ProgressDisplay::seed(LONG phase, LONG complete, const std::string& description) {
  LatestReport& r = latest();
  std::lock_guard<std::mutex> g(r.m);
  if (r.fresh || description.empty()) return;
  r.phases.emplace_back(complete, description);
  r.last_step = complete / kLineStep;
  r.phase = phase;
  r.complete = complete;
  r.description = description;
  r.fresh = true;
}

// " 12.3 MB/s", " 0:12 left" at `complete`: the rate once bytes are known,
// the time left from the share done so far.
std::pair<std::string, std::string> ProgressDisplay::rate_and_left(LONG complete) {
  // A folder's size comes once its scan is done; the rate and the time left
  // are measured from then on, over the writing alone.
  if (total_bytes_ == 0 && total_later_) {
    total_bytes_ = total_later_();
    if (total_bytes_ > 0) start_ms_ = now_ms();
  }
  const std::uint64_t elapsed_ms = now_ms() - start_ms_;
  std::uint64_t done_bytes = 0;
  if (bytes_done_) {
    done_bytes = bytes_done_();
  } else if (total_bytes_ > 0) {
    done_bytes = total_bytes_ * static_cast<std::uint64_t>(complete) / 10000;
  }
  char rate[32] = "";
  if (elapsed_ms > 0 && done_bytes > 0) {
    std::snprintf(rate, sizeof rate, "%.1f MB/s",
                  static_cast<double>(done_bytes) / 1e6 / (static_cast<double>(elapsed_ms) / 1e3));
  }
  char left[32] = "";
  if (complete > 0 && complete < 10000) {
    const std::uint64_t remaining_ms = elapsed_ms * static_cast<std::uint64_t>(10000 - complete) /
                                       static_cast<std::uint64_t>(complete);
    std::snprintf(left, sizeof left, "%s left", clock_text(remaining_ms / 1000).c_str());
  }
  return {rate, left};
}

void ProgressDisplay::print_line(LONG complete, const std::string& text) {
  const LONG shown = std::clamp<LONG>(complete, 0, 10000);
  const auto [rate, left] = rate_and_left(shown);
  std::string extra;
  if (!rate.empty() || !left.empty()) {
    extra = "  (" + rate + (!rate.empty() && !left.empty() ? ", " : "") + left + ")";
  }
  std::printf("%5.1f%%  %s%s\n", shown / 100.0, text.c_str(), extra.c_str());
  last_line_complete_ = shown;
}

void ProgressDisplay::refresh() {
  if (finished_) return;
  LONG complete;
  LONG phase;
  std::string description;
  std::vector<std::pair<LONG, std::string>> phases;
  {
    LatestReport& r = latest();
    std::lock_guard<std::mutex> g(r.m);
    if (!r.fresh) return;
    complete = r.complete;
    phase = r.phase;
    description = r.description;
    phases.swap(r.phases);
  }
  if (style_ == ProgressStyle::kQuiet) return;
  const std::uint64_t now = now_ms();
  if (style_ == ProgressStyle::kLines) {
    // Every phase at least once, however short, and every 5 percent step,
    // in the order they came.
    for (const auto& [at, text] : phases) {
      const LONG shown = std::clamp<LONG>(at, 0, 10000);
      if (text == last_description_ && shown / kLineStep == last_line_step_) continue;
      print_line(shown, text);
      last_description_ = text;
      last_line_step_ = shown / kLineStep;
      last_line_ms_ = now;
    }
    std::fflush(stdout);
  }
  // The final report is printed once the job has ended; a finished bar
  // stands full with the last phase's text.
  if (phase == ZKVIZIvidev_Progress_Aborted) return;
  if (phase == ZKVIZIvidev_Progress_Completed) {
    if (style_ != ProgressStyle::kBar || last_description_.empty()) return;
    description = last_description_;
  }
  if (complete < 0) complete = 0;
  if (complete > 10000) complete = 10000;

  if (style_ == ProgressStyle::kLines) {
    // Then a line per 5 percent, at least every 2 s while the job moves,
    // and once a minute while it stands still.
    const LONG step = complete / kLineStep;
    const bool moved = complete != last_line_complete_;
    if (description != last_description_ || step != last_line_step_ ||
        (moved && now - last_line_ms_ >= kLineIntervalMs) ||
        now - last_line_ms_ >= kStillLineIntervalMs) {
      print_line(complete, description);
      last_line_ms_ = now;
    }
    std::fflush(stdout);
    last_line_step_ = step;
    last_description_ = description;
    return;
  }

  const auto [rate, left] = rate_and_left(complete);
  // The line stays within the terminal's width, read anew at every draw: the
  // bar shrinks first, then the description is cut.
  const int columns = std::max(terminal_columns() - 1, 1);
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, " %5.1f%% %s %s  ", complete / 100.0, rate.c_str(),
                left.c_str());
  const int fixed = static_cast<int>(std::string_view(numbers).size()) + 2;  // the brackets
  const int width =
      std::clamp(columns - fixed - static_cast<int>(description.size()), kMinBarWidth, kBarWidth);
  std::string bar(static_cast<std::size_t>(width), '.');
  const int filled = static_cast<int>(complete * width / 10000);
  for (int i = 0; i < filled; ++i) bar[static_cast<std::size_t>(i)] = '#';
  std::string line = "[" + bar + "]" + numbers + description;
  if (static_cast<int>(line.size()) > columns) line.resize(static_cast<std::size_t>(columns));
  std::printf("\r\033[K%s", line.c_str());
  std::fflush(stdout);
  drew_bar_ = true;
  last_description_ = description;
}

void ProgressDisplay::finish() {
  refresh();
  finished_ = true;
  if (drew_bar_) {
    std::printf("\n");
    std::fflush(stdout);
    drew_bar_ = false;
  }
}

}  // namespace viz::cli
