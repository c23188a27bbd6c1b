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
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace viz::cli {

namespace {

struct Report {
  LONG state;
  LONG phase;
  LONG complete;
  std::string text;
  std::uint64_t phase_start_ms;
};

// The latest report, written by the component's worker thread.
struct LatestReport {
  std::mutex m;
  LONG state = 0;
  LONG phase = 0;
  // As shown: a new phase starts from 0 (its first report passes on the
  // last one's value), and within a phase it never goes back (the closing
  // commands each count their own wait from 0).
  LONG complete = 0;
  LONG reported = 0;  // as the component reported it
  std::uint64_t phase_start_ms = 0;
  std::string description;
  bool fresh = false;
  // Every report to show as a line since the last refresh: each new phase
  // text, so that line mode shows a phase that lasted less than one refresh,
  // and each report that crossed into a new 5 percent step, so that it
  // keeps its promise however fast the job runs.
  std::vector<Report> phases;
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

// Whether the figures of a phase come from the data written.
bool data_phase(LONG phase) {
  return phase == ZKVIZIvidev_Progress_Writing;
}

}  // namespace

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

ProgressStyle style_for_stdout(bool quiet) {
  if (quiet) return ProgressStyle::kQuiet;
  // A terminal that cannot move its cursor gets the plain lines.
  const char* term = std::getenv("TERM");
  const bool dumb = term != nullptr && std::string(term) == "dumb";
  return isatty(STDOUT_FILENO) && !dumb ? ProgressStyle::kBar : ProgressStyle::kLines;
}

ProgressDisplay::ProgressDisplay(ProgressStyle style, std::uint64_t total_bytes,
                                 std::function<std::uint64_t()> bytes_done,
                                 std::function<std::uint64_t()> total_later, std::string waiting)
    : style_(style),
      total_bytes_(total_bytes),
      bytes_done_(std::move(bytes_done)),
      total_later_(std::move(total_later)),
      waiting_(std::move(waiting)),
      start_ms_(now_ms()) {
  std::lock_guard<std::mutex> g(latest().m);
  latest().fresh = false;
  latest().phase = 0;
  latest().complete = 0;
  latest().reported = 0;
  latest().phase_start_ms = start_ms_;
  latest().description.clear();
  latest().phases.clear();
  latest().last_step = -1;
  latest().disc_writing = false;
}

ProgressDisplay::~ProgressDisplay() {
  finish();
}

void ProgressDisplay::callback(LONG state, LONG phase, LONG complete, const char* description) {
  LatestReport& r = latest();
  std::lock_guard<std::mutex> g(r.m);
  std::string text = description ? description : "";
  if (text == "Writing data to disc.") r.disc_writing = true;
  LONG shown = std::clamp<LONG>(complete, 0, 10000);
  if (phase != r.phase) {
    if (complete == r.reported && phase != ZKVIZIvidev_Progress_Completed) shown = 0;
    r.phase_start_ms = now_ms();
  } else {
    shown = std::max(shown, r.complete);
  }
  if (phase != ZKVIZIvidev_Progress_Aborted && phase != ZKVIZIvidev_Progress_Completed &&
      (text != r.description || shown / kLineStep != r.last_step)) {
    r.phases.push_back({state, phase, shown, text, r.phase_start_ms});
    r.last_step = shown / kLineStep;
  }
  r.state = state;
  r.phase = phase;
  r.complete = shown;
  r.reported = complete;
  r.description = std::move(text);
  r.fresh = true;
}

bool ProgressDisplay::disc_writing_seen() {
  LatestReport& r = latest();
  std::lock_guard<std::mutex> g(r.m);
  return r.disc_writing;
}

void ProgressDisplay::seed(LONG state, LONG phase, LONG complete, const std::string& description) {
  LatestReport& r = latest();
  std::lock_guard<std::mutex> g(r.m);
  if (r.fresh || description.empty()) return;
  r.state = state;
  r.phases.push_back({state, phase, complete, description, r.phase_start_ms});
  r.last_step = complete / kLineStep;
  r.phase = phase;
  r.complete = complete;
  r.reported = complete;
  r.description = description;
  r.fresh = true;
}

std::pair<double, double> ProgressDisplay::figures(LONG phase, LONG complete,
                                                   std::uint64_t phase_start) {
  // A folder's size comes once its scan is done; the rate and the time left
  // are measured from then on, over the writing alone.
  if (total_bytes_ == 0 && total_later_) {
    total_bytes_ = total_later_();
    if (total_bytes_ > 0) start_ms_ = now_ms();
  }
  const std::uint64_t now = now_ms();
  if (!data_phase(phase)) {
    // Closing and erasing: the drive's own count, not the data rate.
    const std::uint64_t elapsed = now - phase_start;
    if (complete <= 0 || complete >= 10000 || elapsed == 0) return {-1, -1};
    return {-1, static_cast<double>(elapsed) * (10000 - complete) / complete / 1000.0};
  }
  const std::uint64_t elapsed_ms = now - std::max(start_ms_, phase_start);
  std::uint64_t done_bytes = 0;
  if (bytes_done_) {
    done_bytes = bytes_done_();
  } else if (total_bytes_ > 0) {
    done_bytes = total_bytes_ * static_cast<std::uint64_t>(complete) / 10000;
  }
  double rate = -1;
  if (elapsed_ms > 0 && done_bytes > 0) {
    rate = static_cast<double>(done_bytes) / (static_cast<double>(elapsed_ms) / 1e3);
  }
  double left = -1;
  if (complete > 0 && complete < 10000) {
    left = static_cast<double>(elapsed_ms) * (10000 - complete) / complete / 1000.0;
  }
  return {rate, left};
}

// "12.3 MB/s", "0:12 left" at `complete` of `phase`.
std::pair<std::string, std::string> ProgressDisplay::rate_and_left(LONG phase, LONG complete,
                                                                   std::uint64_t phase_start) {
  const auto [rate_bps, left_s] = figures(phase, complete, phase_start);
  char rate[32] = "";
  if (rate_bps >= 0) std::snprintf(rate, sizeof rate, "%.1f MB/s", rate_bps / 1e6);
  char left[32] = "";
  if (left_s >= 0) {
    std::snprintf(left, sizeof left, "%s left",
                  clock_text(static_cast<std::uint64_t>(left_s)).c_str());
  }
  return {rate, left};
}

std::string ProgressDisplay::shown_text(LONG phase, const std::string& description) const {
  return phase == ZKVIZIvidev_Progress_Initializing && !waiting_.empty() ? waiting_ : description;
}

void ProgressDisplay::print_json(LONG state, LONG phase, LONG complete, const std::string& text,
                                 std::uint64_t phase_start) {
  if (phase == json_phase_ && complete == json_complete_) return;
  json_phase_ = phase;
  json_complete_ = complete;
  constexpr const char* kStates[] = {"idle", "writing", "test-writing", "erasing"};
  constexpr const char* kPhases[] = {"idle",    "initializing", "writing",  "finalizing",
                                     "erasing", "completed",    "aborting", "aborted"};
  const auto name = [](const auto& table, LONG i) -> const char* {
    return i >= 0 && static_cast<std::size_t>(i) < std::size(table) ? table[i] : "unknown";
  };
  const auto [rate, left] = figures(phase, complete, phase_start);
  nlohmann::json j = {{"state", name(kStates, state)},
                      {"phase", name(kPhases, phase)},
                      {"percent", complete / 100.0},
                      {"text", shown_text(phase, text)}};
  j["bytes"] = data_phase(phase) && total_bytes_ > 0
                   ? nlohmann::json(bytes_done_ ? bytes_done_()
                                                : total_bytes_ *
                                                      static_cast<std::uint64_t>(complete) / 10000)
                   : nlohmann::json(nullptr);
  j["total_bytes"] = total_bytes_ > 0 ? nlohmann::json(total_bytes_) : nlohmann::json(nullptr);
  j["rate"] =
      rate >= 0 ? nlohmann::json(static_cast<std::uint64_t>(rate)) : nlohmann::json(nullptr);
  j["seconds_left"] =
      left >= 0 ? nlohmann::json(static_cast<std::uint64_t>(left)) : nlohmann::json(nullptr);
  std::fprintf(stderr, "%s\n", j.dump().c_str());
  std::fflush(stderr);
}

void ProgressDisplay::print_line(LONG phase, LONG complete, const std::string& text,
                                 std::uint64_t phase_start) {
  const LONG shown = std::clamp<LONG>(complete, 0, 10000);
  const auto [rate, left] = rate_and_left(phase, shown, phase_start);
  std::string extra;
  if (!rate.empty() || !left.empty()) {
    extra = "  (" + rate + (!rate.empty() && !left.empty() ? ", " : "") + left + ")";
  }
  std::printf("%5.1f%%  %s%s\n", shown / 100.0, shown_text(phase, text).c_str(), extra.c_str());
  last_line_complete_ = shown;
}

void ProgressDisplay::refresh() {
  if (finished_) return;
  LONG complete;
  LONG phase;
  LONG state;
  std::uint64_t phase_start;
  std::string description;
  std::vector<Report> phases;
  {
    LatestReport& r = latest();
    std::lock_guard<std::mutex> g(r.m);
    if (!r.fresh) return;
    complete = r.complete;
    phase = r.phase;
    state = r.state;
    phase_start = r.phase_start_ms;
    description = r.description;
    phases.swap(r.phases);
  }
  if (style_ == ProgressStyle::kQuiet) return;
  if (style_ == ProgressStyle::kJson) {
    for (const Report& p : phases) {
      print_json(p.state, p.phase, p.complete, p.text, p.phase_start_ms);
    }
    print_json(state, phase, complete, description, phase_start);
    return;
  }
  const std::uint64_t now = now_ms();
  if (style_ == ProgressStyle::kLines) {
    // Every phase at least once, however short, and every 5 percent step,
    // in the order they came.
    for (const Report& p : phases) {
      const LONG shown = std::clamp<LONG>(p.complete, 0, 10000);
      const std::string& text = p.text;
      if (text == last_description_ && shown / kLineStep == last_line_step_) continue;
      print_line(p.phase, shown, text, p.phase_start_ms);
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
    // What a wait waits for is said once; it does not repeat.
    const bool waits = phase == ZKVIZIvidev_Progress_Initializing && !waiting_.empty();
    if (description != last_description_ || step != last_line_step_ ||
        (moved && now - last_line_ms_ >= kLineIntervalMs) ||
        (!waits && now - last_line_ms_ >= kStillLineIntervalMs)) {
      print_line(phase, complete, description, phase_start);
      last_line_ms_ = now;
    }
    std::fflush(stdout);
    last_line_step_ = step;
    last_description_ = description;
    return;
  }

  const auto [rate, left] = rate_and_left(phase, complete, phase_start);
  description = shown_text(phase, description);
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
