/*
 * Records one source onto several drives at once and turns the outcome into progress, messages and
 * an exit status. The request's drives are checked through a Component first; then a
 * burner::Station built from the same request runs on a worker thread, while the calling thread
 * polls its reports, feeds them to the display and passes Ctrl-C on as a cancel. The two threads
 * meet in the station and in one atomic flag that says the run has ended. The final report is read
 * after the worker is joined, and the tidying of the image file, the failure messages, the table
 * or JSON and the status are all drawn from it.
 */
#include "write_station.h"

#include <unistd.h>
#ifndef _WIN32
#include <sys/ioctl.h>
#endif
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands.h"
#include "component.h"
#include "json_shapes.h"
#include "platform/threads.h"
#include "progress.h"
#include "refusals.h"

namespace viz::cli {
namespace {

using burner::StationDriveReport;
using burner::StationDriveState;
using burner::StationReport;
using Clock = std::chrono::steady_clock;

// Also the longest sleep between looks at the interrupt count, so a Ctrl-C waits about this long
// before it is passed on to the station.
constexpr auto kPollInterval = std::chrono::milliseconds(50);
// Plain lines: one per drive each time it passes a step of 5 percent or
// changes its state.
constexpr std::int64_t kLineStepPercent = 5;
constexpr int kDefaultColumns = 80;
// Returned both when a check refuses before the station is built and when the station ran but no
// drive started.
constexpr int kExitNoneStarted = 2;

// Written by the signal handler and read by the polling loop, hence a type that a handler may
// write without being caught halfway.
volatile std::sig_atomic_t g_interrupts = 0;

extern "C" void on_station_interrupt(int) {
  // Stops at 2, since the loop tells apart only none, one, and two or more; holding the key down
  // cannot overflow the count.
  if (g_interrupts < 2) g_interrupts = g_interrupts + 1;
}

// Ctrl-C (and SIGTERM) counted while the station runs.
class StationInterrupts {
 public:
  StationInterrupts() {
    // Cleared before the handlers go in, so that a signal arriving right after installation is
    // counted and not wiped.
    g_interrupts = 0;
    old_int_ = std::signal(SIGINT, on_station_interrupt);
    old_term_ = std::signal(SIGTERM, on_station_interrupt);
  }
  // Puts back the handling found at construction, so the counting ends with this object's scope.
  ~StationInterrupts() {
    std::signal(SIGINT, old_int_);
    std::signal(SIGTERM, old_term_);
  }
  StationInterrupts(const StationInterrupts&) = delete;
  StationInterrupts& operator=(const StationInterrupts&) = delete;
  static int count() { return g_interrupts; }

 private:
  void (*old_int_)(int) = SIG_DFL;
  void (*old_term_)(int) = SIG_DFL;
};

// Asked anew for each redraw, so a resized window is followed. The default serves on Windows, when
// the output has no size to give, and when the reported width is zero.
int terminal_columns() {
#ifndef _WIN32
  struct winsize ws = {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
#endif
  return kDefaultColumns;
}

std::string mb_per_s(double bytes_per_s) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f MB/s", bytes_per_s / 1e6);
  return b;
}

// Rounds down, so 100 appears only once done reaches total: 1999 of 2000 gives 99. A total of
// zero, an image whose size is not yet known, gives 0 and avoids the division.
std::int64_t percent_of(std::uint64_t done, std::uint64_t total) {
  return total == 0 ? 0 : static_cast<std::int64_t>(done * 100 / total);
}

// A drive's percent: of the data while writing, of the phase otherwise.
std::int64_t drive_percent(const StationDriveReport& d) {
  switch (d.state) {
    case StationDriveState::kClosing:
    case StationDriveState::kVerifying:
      // The phase counts in hundredths of a percent: 4550 shows as 45.
      return d.complete / 100;
    case StationDriveState::kSucceeded:
      return 100;
    default:
      // Covers a failed drive too, which goes on showing how far its data came.
      return percent_of(d.written_sectors, d.image_sectors);
  }
}

// The speed of 1x by the kind of disc, in kB/s, as the speed names count it.
struct OneX {
  LONG disc_type;
  double kbps;
};
// A disc type missing from this table gets its average in MB/s alone, without the "x" figure.
constexpr OneX kOneX[] = {
    {ZKVIZIvidev_DiscType_CDR, 150},       {ZKVIZIvidev_DiscType_CDRW, 150},
    {ZKVIZIvidev_DiscType_DVDR, 1385},     {ZKVIZIvidev_DiscType_DVDRW, 1385},
    {ZKVIZIvidev_DiscType_DVDRAM, 1385},   {ZKVIZIvidev_DiscType_DVDPLUSRW, 1385},
    {ZKVIZIvidev_DiscType_DVDPLUSR, 1385}, {ZKVIZIvidev_DiscType_DVDPLUSRDL, 1385},
    {ZKVIZIvidev_DiscType_BDR, 4495},      {ZKVIZIvidev_DiscType_BDRE, 4495},
};

// The average over the drive's own recording time, with sectors of 2048 bytes. For a DVD+R with
// 2295104 sectors in 600 seconds the rate is about 7833955 bytes/s, giving "7.8 MB/s", and
// 7833.955 / 1385 adds " (5.7x)". A dash stands for a drive that never started, wrote nothing or
// has no time to divide by.
std::string average_words(const StationDriveReport& d) {
  if (!d.started || d.seconds <= 0 || d.written_sectors == 0) return "-";
  const double rate = static_cast<double>(d.written_sectors) * 2048.0 / d.seconds;
  std::string words = mb_per_s(rate);
  for (const OneX& x : kOneX) {
    if (x.disc_type == d.disc_type) {
      char f[32];
      std::snprintf(f, sizeof f, " (%.1fx)", rate / 1000.0 / x.kbps);
      words += f;
    }
  }
  return words;
}

// A failed verification is split by its mismatch count: with differences found it "differs"; with
// none, the failure came from something other than the comparison and the disc counts as "unread".
// A dash means that no verification result exists.
std::string verify_words(const StationDriveReport& d) {
  if (!d.verify_result) return "-";
  if (SUCCEEDED(*d.verify_result)) return "same";
  if (d.verify_mismatches > 0) return "differs";
  return "unread";
}

// The path the station reports wins over the argument, so a drive asked for by number is shown by
// its device path once that is known.
std::string drive_label(const StationDriveReport& d, std::size_t slot,
                        const std::vector<std::string>& asked) {
  if (!d.path.empty()) return d.path;
  return slot < asked.size() ? asked[slot] : "?";
}

// What the user sees while the station runs: a header for the source and a
// line per drive, redrawn in place on a terminal; plain lines otherwise;
// JSON objects with --progress json.
class StationDisplay {
 public:
  enum class Style { kTerminal, kLines, kJson, kQuiet };
  // Keeps references to the request, drives and kinds, which must outlive the display. The caller
  // fills in kinds while the station runs, and later redraws pick the names up from there.
  StationDisplay(Style style, const StationRequest& r, const std::vector<std::string>& drives,
                 const std::vector<std::string>& kinds)
      : style_(style), request_(r), drives_(drives), kinds_(kinds), start_(Clock::now()) {}

  // Called with each polled report. The per-drive vectors grow to the report's size first, because
  // everything below indexes them by the drive's place in it.
  void show(const StationReport& r) {
    if (style_ == Style::kQuiet) return;
    if (last_.size() < r.drives.size()) last_.resize(r.drives.size());
    if (writing_since_.size() < r.drives.size()) writing_since_.resize(r.drives.size());
    for (std::size_t i = 0; i < r.drives.size(); ++i) {
      // The rate clock starts at the first report that shows the drive writing and is not set
      // again, so time spent waiting or preparing does not lower the rate.
      if (r.drives[i].state == StationDriveState::kWriting && !writing_since_[i]) {
        writing_since_[i] = Clock::now();
      }
    }
    if (style_ == Style::kTerminal) return draw(r);
    for (std::size_t i = 0; i < r.drives.size(); ++i) {
      const StationDriveReport& d = r.drives[i];
      if (d.state == StationDriveState::kWaiting) continue;
      const std::int64_t pct = drive_percent(d);
      Seen& seen = last_[i];
      // Lines follow the data; the phases after it show their start and end.
      const std::int64_t step = style_ == Style::kJson                   ? pct
                                : d.state == StationDriveState::kWriting ? pct / kLineStepPercent
                                                                         : 0;
      if (seen.shown && seen.state == d.state && seen.step == step) continue;
      seen = {true, d.state, step};
      if (style_ == Style::kJson) {
        print_json(i, d, pct);
      } else {
        std::printf("%s: %lld%% %s%s\n", drive_label(d, i, drives_).c_str(),
                    static_cast<long long>(pct), burner::station_state_name(d.state),
                    rate_suffix(i, d).c_str());
        // Output to a pipe or file is buffered in blocks; without the flush a reader would get the
        // lines late and in bunches.
        std::fflush(stdout);
      }
    }
  }
  void finish() {
    if (style_ == Style::kTerminal && drawn_ > 0) std::fflush(stdout);
  }

 private:
  // What the last line printed for a drive said; a new line is due when the state or step differs
  // from it.
  struct Seen {
    bool shown = false;
    StationDriveState state = StationDriveState::kWaiting;
    std::int64_t step = -1;
  };

  // Bytes per second since the drive was first seen writing, or -1 when there is no usable figure:
  // no start time yet, or 0.05 seconds or less behind it, too short a span to divide by.
  double rate(std::size_t i, const StationDriveReport& d) const {
    if (i >= writing_since_.size() || !writing_since_[i]) return -1;
    const double s = std::chrono::duration<double>(Clock::now() - *writing_since_[i]).count();
    return s > 0.05 ? static_cast<double>(d.written_sectors) * 2048.0 / s : -1;
  }
  std::string rate_suffix(std::size_t i, const StationDriveReport& d) const {
    const double r = rate(i, d);
    // Shown only while writing: the clock behind rate() keeps running afterwards while the sectors
    // stand still, so the figure would sink during closing and verifying.
    return d.state == StationDriveState::kWriting && r >= 0 ? " (" + mb_per_s(r) + ")" : "";
  }

  // One object per line, on stderr, which leaves stdout to the final report. The rate is null, not
  // absent, when it is unknown or the drive is not writing.
  void print_json(std::size_t i, const StationDriveReport& d, std::int64_t pct) const {
    const double r = rate(i, d);
    nlohmann::json j = {{"drive", drive_label(d, i, drives_)},
                        {"state", burner::station_state_name(d.state)},
                        {"percent", pct},
                        {"written_bytes", std::uint64_t{d.written_sectors} * 2048},
                        {"total_bytes", std::uint64_t{d.image_sectors} * 2048}};
    j["rate_bytes_per_second"] = d.state == StationDriveState::kWriting && r >= 0
                                     ? nlohmann::json(static_cast<std::uint64_t>(r))
                                     : nlohmann::json(nullptr);
    std::fprintf(stderr, "%s\n", j.dump().c_str());
  }

  void draw(const StationReport& r) {
    // One column is left free, as a line that filled the width could wrap onto a second row, and
    // the move back up counts one row per line.
    const int columns = std::max(terminal_columns() - 1, 1);
    std::vector<std::string> lines;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    const std::uint64_t produced = std::uint64_t{r.source.produced_sectors} * 2048;
    std::string header = "source " + request_.source + ": ";
    // No image size yet means the source is still being laid out, so there is no total to take a
    // percent of.
    if (r.source.image_sectors == 0) {
      header += "composing";
    } else {
      header += std::to_string(percent_of(r.source.produced_sectors, r.source.image_sectors)) +
                "% of " + std::to_string(std::uint64_t{r.source.image_sectors} * 2048 / 1000000) +
                " MB";
      if (elapsed > 0.05) header += ", " + mb_per_s(static_cast<double>(produced) / elapsed);
    }
    lines.push_back(header);
    for (std::size_t i = 0; i < r.drives.size(); ++i) {
      const StationDriveReport& d = r.drives[i];
      char line[256];
      std::snprintf(
          line, sizeof line, "  %-14s %-8s %3lld%%  %-10s %s", drive_label(d, i, drives_).c_str(),
          i < kinds_.size() ? kinds_[i].c_str() : "", static_cast<long long>(drive_percent(d)),
          d.state == StationDriveState::kWriting && rate(i, d) >= 0 ? mb_per_s(rate(i, d)).c_str()
                                                                    : "",
          burner::station_state_name(d.state));
      lines.emplace_back(line);
    }
    // Back to the header, then every line anew, cut to the width.
    if (drawn_ > 0) std::printf("\x1b[%zuA", drawn_);
    for (std::string& l : lines) {
      if (static_cast<int>(l.size()) > columns) l.resize(static_cast<std::size_t>(columns));
      std::printf("\r\x1b[K%s\n", l.c_str());
    }
    drawn_ = lines.size();
    std::fflush(stdout);
  }

  Style style_;
  const StationRequest& request_;
  const std::vector<std::string>& drives_;
  const std::vector<std::string>& kinds_;
  Clock::time_point start_;
  std::vector<Seen> last_;
  std::vector<std::optional<Clock::time_point>> writing_since_;
  std::size_t drawn_ = 0;
};

// The order decides: --progress json wins even over quiet and --json, and those two silence the
// terminal and plain-line styles.
StationDisplay::Style display_style(const StationRequest& r) {
  if (r.progress_json) return StationDisplay::Style::kJson;
  if (r.quiet || r.json) return StationDisplay::Style::kQuiet;
  return style_for_stdout(false) == ProgressStyle::kBar ? StationDisplay::Style::kTerminal
                                                        : StationDisplay::Style::kLines;
}

// The writers whose blank disc of a known kind the image fits, by path.
std::vector<std::string> every_fitting_writer(Component& c, const StationRequest& r) {
  std::vector<std::string> found;
  // A failed listing looks the same to the caller as no fitting writer: both return an empty list.
  if (FAILED(c->RefreshDriveList())) return found;
  LONG sectors = 0;
  c->get_ImageSize(&sectors);
  LONG count = 0;
  c->get_DriveCount(&count);
  const DiscJob job = r.test ? DiscJob::kTestWrite : DiscJob::kWrite;
  for (LONG i = 0; i < count; ++i) {
    // The disc questions below are put to the current drive, so the selection has to come first. A
    // drive that cannot be selected or is not free is passed over without a message.
    if (FAILED(c->put_CurrentDrive(i)) || c.native()->check_drive_free() != S_OK) continue;
    LONG type = -1;
    c->get_DiscType(&type);
    VARIANT_BOOL blank = VARIANT_FALSE;
    c->get_Writeable(&blank);
    // A type of -1 is no disc and 0 an unknown one; both are left out here.
    if (type <= 0 || blank != VARIANT_TRUE || refusal(c, i, job, r.force)) continue;
    // Without a positive image size nothing can be said to fit, so no drive is taken.
    if (sectors <= 0 || too_large(c, i, sectors)) continue;
    found.push_back(text_of([&](BSTR* b) { return c->GetDriveId(i, b); }));
  }
  return found;
}

// Each named drive checked as a single write checks it, in the same words.
std::optional<std::string> check_named_drives(Component& c, const StationRequest& r,
                                              const std::vector<std::string>& drives) {
  LONG sectors = 0;
  c->get_ImageSize(&sectors);
  const DiscJob job = r.test ? DiscJob::kTestWrite : DiscJob::kWrite;
  for (const std::string& d : drives) {
    LONG index = -1;
    // The empty string tells the caller to stop without printing, as select_drive has already
    // spoken; nullopt at the end means every drive passed. The first refusal ends the check, so
    // later drives are not looked at.
    if (!select_drive(c, "write", d, index, false)) return std::string();  // said already
    if (std::optional<Refusal> no = prepare_disc_drive(c, index, r.quiet)) return no->words;
    LONG type = -1;
    c->get_DiscType(&type);
    if (type == -1) return drive_words(index) + " has no disc: insert one and start again";
    if (std::optional<std::string> no = refusal(c, index, job, r.force)) return no;
    if (std::optional<std::string> no = too_large(c, index, sectors)) return no;
  }
  return std::nullopt;
}

// Carries the request over to the station's settings, turning the negative options (no_eject,
// no_reserve_track, no_follow_links) into positive ones. The drives come from the checked list,
// not from the request, where "all" may still stand.
burner::StationSettings settings_for(const StationRequest& r,
                                     const std::vector<std::string>& drives) {
  burner::StationSettings s;
  s.source.input_path = r.source;
  for (const burner::SourceGraft& g : r.sources.grafts) {
    // A single source travels as input_path alone; grafts are passed on only when the sources are
    // more than that.
    if (!r.sources.single()) s.source.grafts.emplace_back(g.target, g.source);
  }
  s.source.excludes = r.excludes;
  if (!r.iso.empty()) s.source.iso_output_file = r.iso;
  if (!r.label.iso.empty()) {
    s.source.volume_name = r.label.iso;
    // A separate UDF name is set only where it differs from the ISO one, and only when an ISO name
    // was given.
    if (r.label.udf != r.label.iso) s.source.udf_volume_name = r.label.udf;
  }
  s.source.auto_eject = !r.no_eject;
  s.source.reserve_cd_track = !r.no_reserve_track;
  s.test = r.test;
  s.verify = r.verify;
  s.buffer_bytes = r.buffer_bytes;
  s.follow_links = !r.no_follow_links;
  for (const std::string& d : drives) {
    // A leading digit marks a drive number: "2" becomes {2, ""}, while "/dev/sr0" becomes {-1,
    // "/dev/sr0"}.
    const bool by_index = !d.empty() && std::isdigit(static_cast<unsigned char>(d[0]));
    s.drives.push_back(by_index ? burner::StationDrive{static_cast<std::int32_t>(std::stol(d)), ""}
                                : burner::StationDrive{-1, d});
  }
  return s;
}

// Needs one label for each drive in the report. kinds may be shorter or hold empty names, which
// print as a dash.
void print_table(const StationReport& r, const std::vector<std::string>& labels,
                 const std::vector<std::string>& kinds) {
  std::printf("%-16s %-9s %-11s %7s  %-20s %s\n", "drive", "disc", "result", "time", "average",
              "verify");
  for (std::size_t i = 0; i < r.drives.size(); ++i) {
    const StationDriveReport& d = r.drives[i];
    std::printf("%-16s %-9s %-11s %7s  %-20s %s\n", labels[i].c_str(),
                i < kinds.size() && !kinds[i].empty() ? kinds[i].c_str() : "-",
                d.state == StationDriveState::kWaiting ? "not started"
                                                       : burner::station_state_name(d.state),
                d.started ? clock_text(static_cast<std::uint64_t>(d.seconds + 0.5)).c_str() : "-",
                average_words(d).c_str(), verify_words(d).c_str());
  }
}

void print_failures(const StationReport& r, const std::vector<std::string>& labels) {
  if (FAILED(r.source.result)) {
    std::fprintf(stderr, "vizburn write: the source: %s (%s)%s%s\n",
                 explain(r.source.result).c_str(), hex_code(r.source.result).c_str(),
                 r.source.reason.empty() ? "" : ": ", r.source.reason.c_str());
  }
  for (std::size_t i = 0; i < r.drives.size(); ++i) {
    const StationDriveReport& d = r.drives[i];
    // A drive whose recording succeeded but whose verification failed is listed as well. Past this
    // line at least one of the two results is a failure, so verify_result holds a value whenever
    // d.result succeeded.
    if (SUCCEEDED(d.result) && !(d.verify_result && FAILED(*d.verify_result))) continue;
    const HRESULT hr = FAILED(d.result) ? d.result : *d.verify_result;
    std::fprintf(stderr, "vizburn write: %s: %s (%s)\n", labels[i].c_str(),
                 d.reason.empty() ? explain(hr).c_str() : d.reason.c_str(), hex_code(hr).c_str());
    if (!d.failed_command.empty()) {
      std::fprintf(stderr, "vizburn write: %s: the drive said: %s\n", labels[i].c_str(),
                   d.failed_command.c_str());
    }
  }
}

// Values that do not apply are written as null, so the keys stay the same for each drive.
// "succeeded" follows the drive's state alone; the verification has its own object, and the status
// passed in takes both into account.
void print_json_report(const StationReport& r, const std::vector<std::string>& labels,
                       const std::vector<std::string>& kinds, int status) {
  nlohmann::json drives = nlohmann::json::array();
  for (std::size_t i = 0; i < r.drives.size(); ++i) {
    const StationDriveReport& d = r.drives[i];
    nlohmann::json j = {{"drive", labels[i]},
                        {"name", d.name},
                        {"result", burner::station_state_name(d.state)},
                        {"succeeded", d.state == StationDriveState::kSucceeded},
                        {"code", hex_code(d.result)},
                        {"sectors", d.written_sectors},
                        {"bytes", std::uint64_t{d.written_sectors} * 2048},
                        {"seconds", d.seconds}};
    j["disc"] = i < kinds.size() && !kinds[i].empty() ? nlohmann::json(kinds[i]) : nullptr;
    j["reason"] = d.reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(d.reason);
    j["failed_command"] =
        d.failed_command.empty() ? nlohmann::json(nullptr) : nlohmann::json(d.failed_command);
    if (d.verify_result) {
      j["verify"] = {{"same", SUCCEEDED(*d.verify_result)},
                     {"differing_runs", d.verify_mismatches},
                     {"first_difference", d.first_mismatch >= 0 ? nlohmann::json(d.first_mismatch)
                                                                : nlohmann::json(nullptr)}};
    } else {
      j["verify"] = nullptr;
    }
    drives.push_back(j);
  }
  nlohmann::json out = {{"command", "write"},
                        {"succeeded", status == kExitOk},
                        {"exit_status", status},
                        {"source",
                         {{"sectors", r.source.image_sectors},
                          {"code", hex_code(r.source.result)},
                          {"reason", r.source.reason.empty() ? nlohmann::json(nullptr)
                                                             : nlohmann::json(r.source.reason)}}},
                        {"drives", drives}};
  std::printf("%s\n", out.dump(2).c_str());
}

// A failed source leaves a partial image file: removed unless kept.
void tidy_image(const StationRequest& r, const StationReport& rep) {
  // The source's result decides, not the drives': an image composed to the end stays even if every
  // disc failed.
  if (r.iso.empty() || r.test || SUCCEEDED(rep.source.result)) return;
  struct stat st;
  // Only a regular file is removed, so a device or pipe given as the image path is left in place.
  if (::stat(r.iso.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (r.keep_partial) {
    std::fprintf(stderr, "vizburn: kept the partial image file %s\n", r.iso.c_str());
  } else if (::unlink(r.iso.c_str()) == 0) {
    std::fprintf(stderr, "vizburn: removed the partial image file %s (--keep-partial keeps it)\n",
                 r.iso.c_str());
  }
}

}  // namespace

// A lone "all" counts as several drives, even if it later turns out to match one.
bool station_asked(const std::vector<std::string>& drives) {
  return drives.size() > 1 || (drives.size() == 1 && drives.front() == "all");
}

// Names the first unsupported option in this order, even when several were given.
std::optional<std::string> station_unsupported(bool to_stdout, bool checksums, bool speed,
                                               bool strict, bool trace) {
  if (to_stdout) return "--iso - takes one drive at most; give --iso FILE with several drives";
  if (checksums) return "--checksum takes one drive at most";
  if (speed) return "--speed takes one drive at most: several drives record at their fastest";
  if (strict) return "--strict takes one drive at most";
  if (trace) return "--trace takes one drive at most";
  return std::nullopt;
}

// Expects at least one entry in request.drives, as station_asked requires. Bad --drive values are
// turned down before the Component exists, so a usage error touches no drive.
int write_station(const StationRequest& request) {
  for (const std::string& d : request.drives) {
    if ((d == "all" && request.drives.size() > 1) || (d != "all" && !valid_drive_argument(d))) {
      return usage_error("write",
                         d == "all"
                             ? "--drive all stands alone: every writer, no other drive"
                             : "--drive takes a drive number or a device path, not '" + d + "'",
                         request.json);
    }
  }
  Component c(request.devices);
  if (FAILED(c.status())) return report_failure(c, "cannot create the component", c.status());
  // The sources, excludes and link handling must be set before the drives are checked, since those
  // checks compare the discs with the image size the component works out from them.
  c->put_InputPath(to_bstr(request.source).get());
  std::vector<viz::burner::SourceGraft> grafts = request.sources.grafts;
  if (!request.sources.single()) c.native()->set_sources(grafts);
  if (!request.excludes.empty()) c.native()->set_excludes(request.excludes);
  if (request.no_follow_links) c.native()->set_follow_links(false);
  std::vector<std::string> drives = request.drives;
  if (drives.front() == "all") {
    drives = every_fitting_writer(c, request);
    if (drives.empty()) {
      const std::string words = "--drive all: no writer holds a blank disc that the image fits";
      refuse("write", words, request.json);
      return kExitNoneStarted;
    }
  } else if (std::optional<std::string> no = check_named_drives(c, request, drives)) {
    // Empty words mean that the message has already been printed.
    if (!no->empty()) refuse("write", *no, request.json);
    return kExitNoneStarted;
  }

  burner::Station station(settings_for(request, drives), request.devices, system_clock());
  // In place before the worker starts, so a Ctrl-C during the run is counted from its beginning.
  StationInterrupts interrupts;
  std::atomic<bool> finished{false};
  // The worker uses station and finished by reference; both are declared earlier, so they outlive
  // it even if the scope is left before the explicit join.
  std::jthread worker([&] {
    station.run();
    finished = true;
  });
  std::vector<std::string> kinds(drives.size());
  // The kind of each drive's disc, once the station has looked.
  const auto name_kinds = [&](const StationReport& r) {
    for (std::size_t i = 0; i < r.drives.size() && i < kinds.size(); ++i) {
      // Each name is looked up once, when a known type first appears; an unknown or absent disc
      // leaves it empty.
      if (kinds[i].empty() && r.drives[i].disc_type > 0) {
        kinds[i] = disc_type_name(c, r.drives[i].disc_type);
      }
    }
  };
  StationDisplay display(display_style(request), request, drives, kinds);
  bool cancel_sent = false;
  bool released = false;
  for (;;) {
    // Read before the report, so that when it is true the report that follows is the final one and
    // the last thing displayed is the end state. Read after it, the loop could stop on a report
    // taken just before the end.
    const bool ended = finished.load();
    const StationReport r = station.report();
    name_kinds(r);
    display.show(r);
    if (ended) break;
    // The second interrupt is tested first: two presses within one poll go straight to the
    // immediate stop. The two flags keep each message and cancel to a single time, as the count
    // stays up on later rounds.
    if (StationInterrupts::count() >= 2 && !released) {
      released = true;
      std::fprintf(stderr,
                   "\nvizburn: interrupted again: ending every drive at once, without closing "
                   "the discs\n");
      station.cancel(true);
    } else if (StationInterrupts::count() == 1 && !cancel_sent) {
      cancel_sent = true;
      if (!request.quiet) {
        std::fprintf(stderr,
                     "\nvizburn: cancelling every drive (each disc is closed as far as it "
                     "came); Ctrl-C again to stop at once\n");
      }
      station.cancel();
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  worker.join();
  const StationReport r = station.report();
  display.finish();

  std::vector<std::string> labels;
  for (std::size_t i = 0; i < r.drives.size(); ++i) {
    labels.push_back(drive_label(r.drives[i], i, drives));
  }
  tidy_image(request, r);
  // An immediate stop returns 130 whatever the drives reached, and skips the failure list and the
  // table.
  if (released) {
    if (request.json) {
      print_interrupted_json("write", "interrupted twice: every drive was ended at once",
                             "each disc keeps what was recorded so far, not closed");
    }
    return kExitInterrupted;
  }
  std::size_t succeeded = 0, started = 0;
  for (const StationDriveReport& d : r.drives) {
    if (d.started) ++started;
    if (d.state == StationDriveState::kSucceeded &&
        !(d.verify_result && FAILED(*d.verify_result))) {
      ++succeeded;
    }
  }
  // With three drives started and two succeeded the status is 1; with none started it is 2. A
  // failed source rules out 0 even if all drives succeeded, and a failed verification keeps a
  // drive out of the succeeded count.
  const int status = succeeded == r.drives.size() && SUCCEEDED(r.source.result) ? kExitOk
                     : started == 0                                             ? kExitNoneStarted
                                                                                : kExitFailed;
  // Printed even with --quiet or --json, which silence only the table; it goes to stderr and so
  // stays out of the JSON on stdout.
  print_failures(r, labels);
  if (request.json) {
    print_json_report(r, labels, kinds, status);
  } else if (!request.quiet) {
    print_table(r, labels, kinds);
    if (!request.iso.empty() && !request.test && SUCCEEDED(r.source.result)) {
      std::printf("Image file: %s (%llu bytes)\n", request.iso.c_str(),
                  static_cast<unsigned long long>(r.source.image_sectors) * 2048);
    }
  }
  return status;
}

}  // namespace viz::cli
