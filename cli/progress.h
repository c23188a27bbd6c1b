// Shows a running job's progress: a bar with percent, MB/s and time left on
// a terminal (as wide as it is), plain lines with the same figures otherwise
// (TERM=dumb included), nothing when quiet. Fed by the
// component's progress callback; drawn from the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "burner/zkvizividev.h"

namespace viz::cli {

// kJson: one JSON object per report on stderr, for programs.
enum class ProgressStyle { kBar, kLines, kQuiet, kJson };

ProgressStyle style_for_stdout(bool quiet);

// "3:12", "1:02:03"
std::string clock_text(std::uint64_t seconds);

// Installs itself as the object's progress callback. The callback type has
// no context pointer, so one display is active at a time.
class ProgressDisplay {
 public:
  // total_bytes: the image size when known (0 otherwise); bytes_done, when
  // given, measures what has been written so far (the image file's size);
  // total_later, when given, tells the size once the job knows it (a
  // folder's after its scan), 0 before.
  // waiting: what the job waits for while it initializes (a disc in an
  // empty drive), said in place of the initializing report; empty: nothing.
  ProgressDisplay(ProgressStyle style, std::uint64_t total_bytes,
                  std::function<std::uint64_t()> bytes_done,
                  std::function<std::uint64_t()> total_later = {}, std::string waiting = {});
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  static void callback(LONG state, LONG phase, LONG complete, const char* description);
  // The job's first report (which no callback brings), unless a callback
  // has already come.
  static void seed(LONG state, LONG phase, LONG complete, const std::string& description);
  // Whether the job has reported writing to the disc since the display
  // began (a cancel after that leaves the disc changed).
  static bool disc_writing_seen();
  // Draws the latest report if it changed; call a few times a second.
  void refresh();
  // Ends the bar's line.
  void finish();

 private:
  // The rate in bytes per second (negative: none) and the seconds left
  // (negative: unknown) at `complete` of `phase`: the rate from the data
  // written, while writing only; the time left from the phase's own pace.
  std::pair<double, double> figures(LONG phase, LONG complete, std::uint64_t phase_start);
  std::pair<std::string, std::string> rate_and_left(LONG phase, LONG complete,
                                                    std::uint64_t phase_start);
  void print_line(LONG phase, LONG complete, const std::string& text, std::uint64_t phase_start);
  void print_json(LONG state, LONG phase, LONG complete, const std::string& text,
                  std::uint64_t phase_start);
  std::string shown_text(LONG phase, const std::string& description) const;

  ProgressStyle style_;
  std::uint64_t total_bytes_;
  std::function<std::uint64_t()> bytes_done_;
  std::function<std::uint64_t()> total_later_;
  std::string waiting_;
  std::uint64_t start_ms_;
  LONG json_phase_ = -1;
  LONG json_complete_ = -1;
  std::string last_description_;
  LONG last_line_step_ = -1;
  LONG last_line_complete_ = -1;
  std::uint64_t last_line_ms_ = 0;
  bool drew_bar_ = false;
  bool finished_ = false;
};

}  // namespace viz::cli
