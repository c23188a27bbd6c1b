#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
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
  // Every phase text reported since the last refresh, so that line mode
  // shows a phase that lasted less than one refresh.
  std::vector<std::pair<LONG, std::string>> phases;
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

// Line mode: a line per 5 percent, and one at least every 2 s.
constexpr LONG kLineStep = 500;
constexpr std::uint64_t kLineIntervalMs = 2000;

}  // namespace

ProgressStyle style_for_stdout(bool quiet) {
  if (quiet) return ProgressStyle::kQuiet;
  return isatty(STDOUT_FILENO) ? ProgressStyle::kBar : ProgressStyle::kLines;
}

ProgressDisplay::ProgressDisplay(ProgressStyle style, std::uint64_t total_bytes,
                                 std::function<std::uint64_t()> bytes_done)
    : style_(style),
      total_bytes_(total_bytes),
      bytes_done_(std::move(bytes_done)),
      start_ms_(now_ms()) {
  std::lock_guard<std::mutex> g(latest().m);
  latest().fresh = false;
  latest().description.clear();
  latest().phases.clear();
}

ProgressDisplay::~ProgressDisplay() {
  finish();
}

void ProgressDisplay::callback(LONG, LONG phase, LONG complete, const char* description) {
  LatestReport& r = latest();
  std::lock_guard<std::mutex> g(r.m);
  std::string text = description ? description : "";
  if (text != r.description && phase != ZKVIZIvidev_Progress_Aborted &&
      phase != ZKVIZIvidev_Progress_Completed) {
    r.phases.emplace_back(complete, text);
  }
  r.phase = phase;
  r.complete = complete;
  r.description = std::move(text);
  r.fresh = true;
}

void ProgressDisplay::seed(LONG phase, LONG complete, const std::string& description) {
  LatestReport& r = latest();
  std::lock_guard<std::mutex> g(r.m);
  if (r.fresh || description.empty()) return;
  r.phases.emplace_back(complete, description);
  r.phase = phase;
  r.complete = complete;
  r.description = description;
  r.fresh = true;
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
    // Every phase at least once, however short.
    for (const auto& [at, text] : phases) {
      if (text == last_description_) continue;
      const LONG shown = std::clamp<LONG>(at, 0, 10000);
      std::printf("%5.1f%%  %s\n", shown / 100.0, text.c_str());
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
    // Then a line per 5 percent, or at least every 2 s.
    const LONG step = complete / kLineStep;
    if (description != last_description_ || step != last_line_step_ ||
        now - last_line_ms_ >= kLineIntervalMs) {
      std::printf("%5.1f%%  %s\n", complete / 100.0, description.c_str());
      last_line_ms_ = now;
    }
    std::fflush(stdout);
    last_line_step_ = step;
    last_description_ = description;
    return;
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
    std::snprintf(rate, sizeof rate, "%7.1f MB/s",
                  static_cast<double>(done_bytes) / 1e6 / (static_cast<double>(elapsed_ms) / 1e3));
  }
  char left[32] = "";
  if (complete > 0 && complete < 10000) {
    const std::uint64_t remaining_ms = elapsed_ms * static_cast<std::uint64_t>(10000 - complete) /
                                       static_cast<std::uint64_t>(complete);
    std::snprintf(left, sizeof left, "%s left", clock_text(remaining_ms / 1000).c_str());
  }
  constexpr int kWidth = 30;
  char bar[kWidth + 1];
  const int filled = static_cast<int>(complete * kWidth / 10000);
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  std::printf("\r\033[K[%s] %5.1f%% %s %s  %s", bar, complete / 100.0, rate, left,
              description.c_str());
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
