// vizburn write: a folder or an image file to an image file and/or a disc.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "checksums.h"
#include "commands.h"
#include "component.h"
#include "job.h"
#include "json_shapes.h"
#include "label.h"
#include "listing.h"
#include "progress.h"
#include "refusals.h"
#include "source.h"
#include "verify.h"
#include "write_station.h"

namespace viz::cli {
namespace {

struct WriteOptions {
  CommonOptions common;
  std::vector<std::string> source_args;
  SourceArgs sources;
  std::string source;  // the first source's path
  std::string iso;
  std::string drive;  // empty: no disc
  // Every --drive given; several (or "all") run the station.
  std::vector<std::string> drives;
  std::uint64_t buffer_mib = burner::kDefaultStationBufferBytes >> 20;
  std::string volume;
  bool volume_given = false;
  std::string speed;  // not given: the drive's choice
  bool speed_given = false;
  bool test = false;
  bool no_eject = false;
  bool quiet = false;
  bool force = false;
  bool verify = false;
  bool keep_partial = false;
  bool no_reserve_track = false;
  bool strict = false;  // anything left out of the image fails the job
  bool no_follow_links = false;
  std::string progress = "text";       // or json
  bool dry_run = false;                // what would go in, nothing written
  std::vector<std::string> checksums;  // sha256, md5: of the image as written
  std::vector<std::string> excludes;   // shell patterns left out of the scan
};

// A --speed value: "max", a factor ("16x") or a value in kB/s, each a whole
// number above 0.
struct SpeedRequest {
  bool max = false;
  bool factor = false;  // "16x"; otherwise kB/s
  unsigned long value = 0;
};

std::optional<SpeedRequest> parse_speed(const std::string& speed) {
  std::string text;
  for (char ch : speed) text += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  SpeedRequest r;
  if (text == "max") {
    r.max = true;
    return r;
  }
  if (!text.empty() && text.back() == 'x') {
    r.factor = true;
    text.pop_back();
  }
  if (text.empty() || text.size() > 6) return std::nullopt;
  for (char ch : text) {
    if (!std::isdigit(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  r.value = std::stoul(text);
  if (r.value == 0) return std::nullopt;
  return r;
}

// Selects the write speed that `speed` names. One the disc does not offer
// gives the fastest offered speed not above it (the slowest when all are
// above), and the user is told which; a refusal in words only when the drive
// offers none.
std::optional<std::string> choose_speed(Component& c, LONG index, const std::string& speed,
                                        const SpeedRequest& wanted, bool quiet) {
  if (speed.empty()) return std::nullopt;
  if (wanted.max) {
    c->put_CurrentSpeed(-1);
    return std::nullopt;
  }
  c->RefreshSpeedList();
  LONG count = 0;
  c->get_SpeedCount(&count);
  LONG below = -1, slowest = -1;
  unsigned long below_key = 0, slowest_key = 0;
  std::vector<std::string> names(static_cast<std::size_t>(count));
  for (LONG i = 0; i < count; ++i) {
    LONG value = 0;
    c->GetSpeedValue(i, &value);
    names[i] = speed_name(c, i);
    // The factor is the name's first word ("16x (2822 kB/s)"); a name
    // without one (no disc profile) is compared by its value.
    unsigned long key = static_cast<unsigned long>(value);
    if (wanted.factor) {
      const std::string first = names[i].substr(0, names[i].find(' '));
      const std::optional<SpeedRequest> f = parse_speed(first);
      if (!f || !f->factor) continue;
      key = f->value;
    }
    if (key == wanted.value) {
      c->put_CurrentSpeed(i);
      return std::nullopt;
    }
    if (key < wanted.value && (below < 0 || key > below_key)) below = i, below_key = key;
    if (slowest < 0 || key < slowest_key) slowest = i, slowest_key = key;
  }
  const LONG chosen = below >= 0 ? below : slowest;
  if (chosen < 0) {
    return drive_words(index) + " offers no write speed " + speed +
           " for this disc (it reports none; 'max' lets the drive choose)";
  }
  c->put_CurrentSpeed(chosen);
  if (!quiet) {
    std::fprintf(
        stderr, "vizburn: %s offers no write speed %s for this disc: recording at %s, %s\n",
        drive_words(index).c_str(), speed.c_str(), names[chosen].c_str(),
        below >= 0 ? "the fastest it offers below that" : "the slowest it offers (all are faster)");
  }
  return std::nullopt;
}

// The image file named by --iso, as it was before the job: a failed or
// cancelled job removes what it made, and only that.
class PartialImage {
 public:
  explicit PartialImage(std::string path) : path_(std::move(path)) {
    struct stat st;
    existed_ = ::lstat(path_.c_str(), &st) == 0;
    if (existed_) before_ = st;
  }

  // After a failed job: removes the file when this job made it, or when it
  // was a regular file that this job truncated (its old contents are gone
  // either way); anything else is left alone. Returns what was done.
  std::string tidy(bool keep, bool quiet) const {
    struct stat st;
    if (::lstat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    if (existed_) {
      const bool same_file = st.st_dev == before_.st_dev && st.st_ino == before_.st_ino;
#ifdef _WIN32
      // The runtime keeps whole seconds only.
      const bool touched = st.st_size != before_.st_size || st.st_mtime != before_.st_mtime;
#else
      const bool touched = st.st_size != before_.st_size ||
                           st.st_mtim.tv_sec != before_.st_mtim.tv_sec ||
                           st.st_mtim.tv_nsec != before_.st_mtim.tv_nsec;
#endif
      if (!S_ISREG(before_.st_mode) || (same_file && !touched)) return "";
    }
    if (keep) {
      if (!quiet) {
        std::fprintf(stderr, "vizburn: kept the partial image file %s (%llu bytes)\n",
                     path_.c_str(), static_cast<unsigned long long>(st.st_size));
      }
      return "kept";
    }
    if (::unlink(path_.c_str()) != 0) {
      std::fprintf(stderr, "vizburn: could not remove the partial image file %s\n", path_.c_str());
      return "left";
    }
    std::fprintf(stderr, "vizburn: removed the partial image file %s (--keep-partial keeps it)\n",
                 path_.c_str());
    return "removed";
  }

 private:
  std::string path_;
  bool existed_ = false;
  struct stat before_ = {};
};

// --iso -: the image goes to standard output. The component opens it by its
// descriptor's name (a pipe is opened as it is; a file is truncated as an
// image file is), and descriptor 1 becomes stderr, so that no word of
// vizburn, --json included, ever lands in the image.
class StdoutImage {
 public:
  StdoutImage() = default;
  StdoutImage(const StdoutImage&) = delete;
  StdoutImage& operator=(const StdoutImage&) = delete;
  // A refusal in words, or nothing and `path` names the target.
  std::optional<std::string> take(std::string& path) {
#ifdef _WIN32
    (void)path;
    return std::string("--iso - (the image on standard output) is not available on Windows");
#else
    struct stat st;
    if (::fstat(STDOUT_FILENO, &st) != 0) return std::string("standard output is closed");
    if (::isatty(STDOUT_FILENO)) {
      return std::string(
          "--iso - sends the image to standard output, which is a terminal here: pipe it "
          "or redirect it");
    }
    // Opened again by name, a file appended to would be truncated instead.
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (S_ISREG(st.st_mode) && flags >= 0 && (flags & O_APPEND) != 0) {
      return std::string(
          "standard output appends to a file, which an image would replace: give --iso FILE");
    }
    std::fflush(stdout);
    fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      return std::string("standard output could not be taken for the image");
    }
    path = "/dev/fd/" + std::to_string(fd_);
    return std::nullopt;
#endif
  }
  // The reader sees the image end once the job has closed its own.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  ~StdoutImage() {
    release();
  }

 private:
  int fd_ = -1;
};

// What the steps of a write share: the image's target, the speed asked for
// and the drive chosen.
struct WriteState {
  bool to_stdout = false;
  std::string iso;
  SpeedRequest speed;
  StdoutImage stdout_image;
  LONG index = -1;
  LONG disc_type = -1;
  // What the job waits for before it can record: a disc in an empty drive.
  std::string waiting;
  // An image file copied as it is, rather than an image composed.
  bool image_file = false;
  // The checksums of the image, computed as the job hands it out.
  Checksums checksums;
  // The volume label; its ISO 9660 side empty: none (an image file copied).
  VolumeLabel label;
  // The DVD-Video tables whose omission a warning already explained.
  std::vector<std::string> explained;
};

// How the job went, and what the outcome reports.
struct WriteOutcome {
  int status = kExitOk;
  JobResult result;
  std::vector<std::pair<std::string, std::string>> checksums;
  // The disc's kind as the job found it (the drive may have been empty).
  LONG disc_type = -1;
  std::string partial_state;
  LONG sectors = 0;
  std::optional<VerifyOutcome> verified;
};

int write_usage(const WriteOptions& o, const std::string& message) {
  return usage_error("write", message, o.common.json);
}

// The options against each other, before anything is touched but standard
// output, which --iso - takes: an exit code, or nothing.
std::optional<int> check_write_arguments(const WriteOptions& o, WriteState& w) {
  if (o.iso.empty() && o.drive.empty() && !o.dry_run) {
    return write_usage(o, "nothing to write to: give --iso FILE and/or --drive N");
  }
  w.to_stdout = o.iso == "-";
  w.iso = o.iso;
  if (!w.iso.empty() && !w.to_stdout) {
    struct stat st;
    if (::stat(w.iso.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return write_usage(o, "--iso names a folder; give the image file's name");
    }
  }
  if (o.verify && o.drive.empty()) return write_usage(o, "--verify needs --drive");
  if (o.verify && o.test) return write_usage(o, "--verify and --test exclude each other");
  if (o.volume_given) {
    if (std::optional<std::string> no = label_from_option(o.volume, o.quiet, w.label)) {
      return write_usage(o, *no);
    }
  }
  // A test write records nothing and makes no image file.
  if (o.test && o.drive.empty()) return write_usage(o, "--test needs --drive");
  if (o.test && !o.iso.empty()) {
    return write_usage(o, "--test makes no image file: leave out --iso, or --test");
  }
  if (o.speed_given && o.drive.empty()) return write_usage(o, "--speed needs --drive");
  const std::optional<SpeedRequest> speed = parse_speed(o.speed);
  if (o.speed_given && !speed) {
    return write_usage(o,
                       "--speed takes a factor (16x), a value in kB/s (2822) or max, "
                       "not '" +
                           o.speed + "'");
  }
  w.speed = speed.value_or(SpeedRequest{});
  if (std::optional<std::string> no = w.checksums.start(o.checksums)) return write_usage(o, *no);
  if (w.to_stdout && !o.dry_run) {
    if (std::optional<std::string> no = w.stdout_image.take(w.iso)) return write_usage(o, *no);
  }
  return std::nullopt;
}

// A SOURCE file must be a disc image unless --force; a folder is warned
// about the DVD-Video mistakes players do not forgive.
std::optional<int> check_write_source(const WriteOptions& o, WriteState& w) {
  for (const viz::burner::SourceGraft& g : o.sources.grafts) {
    if (std::optional<int> exit = unusable_source("write", g.source, o.common.json)) return *exit;
  }
  const bool source_is_file = o.sources.single() && is_regular_file(o.source);
  w.image_file = source_is_file;
  if (!o.sources.single()) {
    for (const viz::burner::SourceGraft& g : o.sources.grafts) {
      if (g.target.empty() && is_regular_file(g.source) && !not_a_disc_image(g.source) &&
          o.sources.grafts.size() > 1) {
        return write_usage(o, g.source +
                                  " is a disc image, which is copied as it is, alone: give it "
                                  "as the only SOURCE (or give it a place, IN/IMAGE=" +
                                  g.source + ", to have it as a file of the image)");
      }
    }
  }
  if (source_is_file && !o.force) {
    if (std::optional<std::string> why = not_a_disc_image(o.source)) {
      return refuse("write",
                    o.source + " is not a disc image: " + *why +
                        "; give a folder to compose an image of it, or --force to record the "
                        "file's bytes as they are",
                    o.common.json);
    }
  }
  if (!source_is_file && !o.quiet) {
    for (const viz::burner::SourceGraft& g : o.sources.grafts) {
      // A folder lands where its graft puts it: at the root only DVD-Video
      // placement applies.
      if (g.target.empty() && !is_regular_file(g.source)) {
        const std::vector<std::string> said = warn_dvd_video_mistakes(g.source);
        w.explained.insert(w.explained.end(), said.begin(), said.end());
      }
    }
  }
  return std::nullopt;
}

// The source, the image file, the volume name and the job's switches, set
// on the component.
std::optional<int> set_up_write(Component& c, const WriteOptions& o, WriteState& w) {
  const char* json_command = o.common.json ? "write" : nullptr;
  if (FAILED(c.status())) {
    return report_failure(c, "cannot create the component", c.status(), json_command);
  }
  if (HRESULT hr = c->put_InputPath(to_bstr(o.source).get()); FAILED(hr)) {
    return report_failure(c, "cannot set the source", hr, json_command);
  }
  if (!o.sources.single()) c.native()->set_sources(o.sources.grafts);
  if (!o.excludes.empty()) c.native()->set_excludes(o.excludes);
  if (!w.iso.empty() && !o.dry_run) {
    if (HRESULT hr = c->put_ISOOutputFile(to_bstr(w.iso).get()); FAILED(hr)) {
      return report_failure(c, "cannot set the image file", hr, json_command);
    }
  }
  // One folder gives its name; several give none of their own.
  if (w.label.iso.empty() && o.sources.single() && !w.image_file) {
    w.label = label_from_folder(o.source);
  }
  if (!w.label.iso.empty()) {
    if (HRESULT hr = c->put_VolumeName(to_bstr(w.label.iso).get()); FAILED(hr)) {
      return report_failure(c, "cannot set the volume name", hr, json_command);
    }
    if (w.label.udf != w.label.iso) c.native()->set_udf_volume_name(w.label.udf);
  }
  // The disc stays in for the read-back; it leaves afterwards.
  if (o.no_eject || o.verify) c->put_AutoEject(VARIANT_FALSE);
  if (o.no_reserve_track) c->put_ReserveCDTrackOnWriting(VARIANT_FALSE);
  if (o.no_follow_links) c.native()->set_follow_links(false);
  // What changes while it is copied can only fail the job itself.
  if (o.strict) c.native()->set_fail_on_change(true);
  return std::nullopt;
}

// The drive, its disc and the write speed, when --drive is given.
std::optional<int> set_up_write_drive(Component& c, const WriteOptions& o, WriteState& w) {
  if (o.drive.empty()) return std::nullopt;
  if (!select_drive(c, "write", o.drive, w.index, o.common.json)) return kExitFailed;
  if (std::optional<Refusal> no = prepare_disc_drive(c, w.index, o.quiet)) {
    return refuse("write", no->words, o.common.json, no->code);
  }
  const DiscJob job = o.test ? DiscJob::kTestWrite : DiscJob::kWrite;
  if (std::optional<std::string> no = refusal(c, w.index, job, o.force)) {
    return refuse("write", *no, o.common.json);
  }
  c->get_DiscType(&w.disc_type);
  if (w.disc_type == -1) {
    w.waiting = "waiting for a disc in " + drive_words(w.index) + " (insert one, or press Ctrl-C)";
  }
  if (std::optional<std::string> no = choose_speed(c, w.index, o.speed, w.speed, o.quiet)) {
    return refuse("write", *no, o.common.json);
  }
  return std::nullopt;
}

// The size query builds the same tree the job would: what it leaves out
// (--strict: the whole image or nothing) and whether it fits the disc are
// known before a byte is written.
std::optional<int> check_before_write(Component& c, const WriteOptions& o, const WriteState& w) {
  if (!o.strict && w.index < 0) return std::nullopt;
  LONG sectors = 0;
  c->get_ImageSize(&sectors);
  if (o.strict && !w.image_file && report_omissions(c, w.explained) > 0) {
    return refuse("write", "--strict: entries would be left out; nothing written", o.common.json);
  }
  if (w.index >= 0) {
    if (std::optional<std::string> no = too_large(c, w.index, sectors)) {
      return refuse("write", *no, o.common.json, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    }
  }
  return std::nullopt;
}

// The job itself, then what a failed one leaves: the partial image tidied,
// an incomplete image on standard output said so.
WriteOutcome run_write_job(Component& c, const WriteOptions& o, WriteState& w) {
  JobOptions options;
  options.kind = o.test ? JobKind::kTestWrite : JobKind::kWrite;
  options.quiet = o.quiet;
  options.json = o.common.json;
  options.disc_type = w.disc_type;
  if (w.disc_type > 0) options.disc_name = disc_type_name(c, w.disc_type);
  options.progress_json = o.progress == "json";
  options.waiting = w.waiting;
  // An image file's size is known at once; a folder's once the job's scan
  // is done, and the rate and time left follow from then on.
  if (w.image_file) {
    options.total_bytes = file_size(o.source);
  } else {
    CZKVIZIvidev* native = c.native();
    options.total_later = [native] { return native->job_image_bytes(); };
  }
  // What the shell made for standard output is the shell's: never removed.
  std::optional<PartialImage> partial;
  if (!w.iso.empty() && !o.test && !w.to_stdout) partial.emplace(w.iso);

  if (!w.checksums.empty()) {
    Checksums* sums = &w.checksums;
    c.native()->set_output_observer(
        [sums](std::span<const std::uint8_t> bytes) { sums->update(bytes); });
  }
  WriteOutcome out;
  out.status = run_job(c, options, out.result);
  // Interrupted twice, the component is gone.
  if (out.status != kExitInterrupted) {
    c.native()->set_output_observer(nullptr);
    if (w.index >= 0 && w.disc_type <= 0) c->get_DiscType(&out.disc_type);
  }
  if (out.status == kExitOk && !w.checksums.empty()) out.checksums = w.checksums.finish();
  w.stdout_image.release();
  if (out.status != kExitInterrupted && report_omissions(c, w.explained) > 0 && o.strict) {
    out.status = kExitFailed;
  }
  if (out.status != kExitOk && partial) {
    out.partial_state = partial->tidy(o.keep_partial, o.quiet && !o.common.json);
  }
  if (out.status != kExitOk && w.to_stdout && !o.test && out.result.started) {
    std::fprintf(stderr, "vizburn: the image sent to standard output is incomplete\n");
  }
  return out;
}

// The sectors a job recorded: sent to standard output, in the image file,
// or else sent to the disc; a failed or cancelled job's, as far as it came.
LONG written_sectors(Component& c, const WriteOptions& o, const WriteState& w, int status) {
  std::uint32_t sent = 0;
  for (const viz::burner::BufferChecksum& b : c.native()->recorded_checksums()) sent += b.sectors;
  if (o.test) return static_cast<LONG>(sent);
  if (status != kExitOk || w.to_stdout) return static_cast<LONG>(c.native()->written_sectors());
  if (!w.iso.empty()) return static_cast<LONG>(file_size(w.iso) / 2048);
  return static_cast<LONG>(sent);
}

// The speed of 1x by the kind of disc, in kB/s, as the speed names count it.
struct OneX {
  LONG disc_type;
  double kbps;
};
constexpr OneX kOneX[] = {
    {ZKVIZIvidev_DiscType_CDR, 150},       {ZKVIZIvidev_DiscType_CDRW, 150},
    {ZKVIZIvidev_DiscType_DVDR, 1385},     {ZKVIZIvidev_DiscType_DVDRW, 1385},
    {ZKVIZIvidev_DiscType_DVDRAM, 1385},   {ZKVIZIvidev_DiscType_DVDPLUSRW, 1385},
    {ZKVIZIvidev_DiscType_DVDPLUSR, 1385}, {ZKVIZIvidev_DiscType_DVDPLUSRDL, 1385},
    {ZKVIZIvidev_DiscType_BDR, 4495},      {ZKVIZIvidev_DiscType_BDRE, 4495},
};

// After a recording on a disc: what, in how long, how fast.
void print_recording_summary(const WriteOptions& o, const WriteOutcome& out, LONG disc_type) {
  if (out.status != kExitOk || o.drive.empty() || o.test || o.quiet || o.common.json) return;
  const double bytes = static_cast<double>(out.sectors) * 2048.0;
  const double seconds = std::max(out.result.seconds, 0.001);
  char size[32];
  if (bytes >= 1e9) {
    std::snprintf(size, sizeof size, "%.2f GB", bytes / 1e9);
  } else {
    std::snprintf(size, sizeof size, "%.1f MB", bytes / 1e6);
  }
  const double rate = bytes / seconds;
  std::string factor;
  for (const OneX& x : kOneX) {
    if (x.disc_type == disc_type) {
      char f[32];
      std::snprintf(f, sizeof f, " (%.1fx)", rate / 1000.0 / x.kbps);
      factor = f;
    }
  }
  std::printf("recorded %s in %s, %.1f MB/s average%s\n", size,
              clock_text(static_cast<std::uint64_t>(seconds + 0.5)).c_str(), rate / 1e6,
              factor.c_str());
}

// The image's checksums: said, and beside an image file in the format
// sha256sum -c reads.
void report_checksums(const WriteOptions& o, const WriteState& w, WriteOutcome& out) {
  if (out.checksums.empty()) return;
  if (!o.quiet && !o.common.json) {
    for (const auto& [kind, hex] : out.checksums) {
      std::printf("%s of the image: %s\n", kind.c_str(), hex.c_str());
    }
  }
  if (w.iso.empty() || w.to_stdout || o.test) return;
  if (std::optional<std::string> no = write_checksum_files(out.checksums, w.iso)) {
    std::fprintf(stderr, "vizburn: %s\n", no->c_str());
    out.status = kExitFailed;
  } else if (!o.quiet && !o.common.json) {
    for (const auto& sum : out.checksums) {
      std::printf("Checksum file: %s.%s\n", w.iso.c_str(), sum.first.c_str());
    }
  }
}

// --verify: the disc read back after a successful job, then ejected unless
// --no-eject.
void verify_write(Component& c, const WriteOptions& o, WriteOutcome& out) {
  if (out.status == kExitOk && o.verify) {
    if (!o.quiet && !o.common.json) std::printf("Verifying the disc...\n");
    out.verified = verify_recording(c);
    out.status = print_verify(*out.verified, o.quiet || o.common.json);
    if (FAILED(out.verified->result)) {
      out.result.reason = failure_reason(c);
      print_reason(c);
      if (std::optional<std::string> words = failed_command_words(c)) {
        out.result.failed_command = *words;
        std::fprintf(stderr, "vizburn: the drive said: %s\n", words->c_str());
      }
    }
  }
  if (o.verify && !o.no_eject && out.result.started) c->EjectDisc();
}

// The outcome: the JSON object, or the image's size in words.
void report_write(const Component& c, const WriteOptions& o, const WriteState& w,
                  const WriteOutcome& out) {
  if (o.common.json) {
    print_job_json("write", out.result.result, out.result.message,
                   static_cast<std::uint32_t>(out.sectors), out.result.seconds, out.verified,
                   out.result.failed_command, out.partial_state, out.result.reason,
                   out.result.disc_left_as, out.checksums, omissions_json(c));
  } else if (out.status == kExitOk && w.to_stdout && !o.test && !o.quiet) {
    std::printf("Image: standard output (%llu bytes)\n",
                static_cast<unsigned long long>(out.sectors) * 2048);
  } else if (out.status == kExitOk && !w.iso.empty() && !o.test && !o.quiet) {
    std::printf("Image file: %s (%llu bytes)\n", w.iso.c_str(),
                static_cast<unsigned long long>(file_size(w.iso)));
  }
}

// --dry-run: the image composed as the job would, and what it would hold
// told; no file is made and no drive is touched.
int dry_run(Component& c, const WriteOptions& o, const WriteState& w) {
  LONG sectors = 0;
  c->get_ImageSize(&sectors);
  const bool folder = !w.image_file;
  const std::string reason = sectors == 0 ? failure_reason(c) : std::string();
  const bool failed = sectors == 0 && (folder || !reason.empty());
  const std::size_t refused = folder ? report_omissions(c, w.explained) : 0;
  const bool strict_failed = !failed && o.strict && refused > 0;
  const auto s = static_cast<std::uint32_t>(sectors);
  const std::uint64_t bytes = std::uint64_t{s} * 2048;
  if (failed) {
    std::fprintf(stderr, "vizburn write: %s: the image could not be composed\n", o.source.c_str());
    print_reason(c);
  }
  if (o.common.json) {
    nlohmann::json j = {{"command", "write"},
                        {"dry_run", true},
                        {"succeeded", !failed && !strict_failed},
                        {"sectors", s},
                        {"bytes", bytes},
                        {"size", human_size(bytes)},
                        {"fits", fit_json(s)},
                        {"entries", listing_json(c)},
                        {"omissions", omissions_json(c)}};
    j["reason"] = reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(reason);
    std::printf("%s\n", j.dump(2).c_str());
  } else if (!failed) {
    if (folder) {
      print_listing(c);
    } else {
      std::printf("%s is an image file: copied as it is\n", o.source.c_str());
    }
    std::printf("%u sectors, %llu bytes (%s)\n", s, static_cast<unsigned long long>(bytes),
                human_size(bytes).c_str());
    std::printf("%s\n", fit_words(s).c_str());
    std::printf("dry run: nothing was written\n");
  }
  if (strict_failed) {
    std::fprintf(stderr, "vizburn write: --strict: entries would be left out\n");
  }
  return failed || strict_failed ? kExitFailed : kExitOk;
}

// Several drives: the station, with the source and label settled as for one.
int write_to_drives(const WriteOptions& o, WriteState& w) {
  StationRequest r;
  r.json = o.common.json;
  r.progress_json = o.progress == "json";
  r.quiet = o.quiet;
  r.sources = o.sources;
  r.source = o.source;
  r.image_file = w.image_file;
  r.iso = w.iso;
  r.drives = o.drives;
  r.label = w.label;
  if (r.label.iso.empty() && o.sources.single() && !w.image_file) {
    r.label = label_from_folder(o.source);
  }
  r.test = o.test;
  r.verify = o.verify;
  r.no_eject = o.no_eject;
  r.keep_partial = o.keep_partial;
  r.no_reserve_track = o.no_reserve_track;
  r.no_follow_links = o.no_follow_links;
  r.force = o.force;
  r.excludes = o.excludes;
  r.buffer_bytes = o.buffer_mib << 20;
  r.devices = o.common.devices;
  return write_station(r);
}

int cmd_write(const WriteOptions& o) {
  WriteState w;
  const bool station = station_asked(o.drives) && !o.dry_run;
  if (station) {
    if (std::optional<std::string> no = station_unsupported(
            o.iso == "-", !o.checksums.empty(), o.speed_given, o.strict, o.common.trace)) {
      return write_usage(o, *no);
    }
    if (o.buffer_mib < (burner::kMinStationBufferBytes >> 20) ||
        o.buffer_mib > (burner::kMaxStationBufferBytes >> 20)) {
      return write_usage(o, "--buffer takes 1 to 4096 (MiB)");
    }
  }
  if (std::optional<int> exit = check_write_arguments(o, w)) return *exit;
  if (std::optional<int> exit = check_write_source(o, w)) return *exit;
  if (station) return write_to_drives(o, w);
  Component c(o.common.devices, o.common.trace);
  if (std::optional<int> exit = set_up_write(c, o, w)) return *exit;
  if (o.dry_run) return dry_run(c, o, w);
  if (std::optional<int> exit = set_up_write_drive(c, o, w)) return *exit;
  if (std::optional<int> exit = check_before_write(c, o, w)) return *exit;
  WriteOutcome out = run_write_job(c, o, w);
  if (out.status == kExitInterrupted) {
    if (o.common.json) {
      print_interrupted_json("write", out.result.message, out.result.disc_left_as);
    }
    return out.status;
  }
  out.sectors = written_sectors(c, o, w, out.status);
  print_recording_summary(o, out, w.disc_type > 0 ? w.disc_type : out.disc_type);
  report_checksums(o, w, out);
  verify_write(c, o, out);
  report_write(c, o, w, out);
  return out.status;
}

}  // namespace

void add_write_command(CLI::App& app, Invocation& run) {
  auto w = std::make_shared<WriteOptions>();
  CLI::App* write =
      app.add_subcommand("write", "Write a folder or an image file to an image file and/or a disc");
  write
      ->add_option("SOURCE", w->source_args,
                   "The folder to compose (its contents at the root), or the image file to copy; "
                   "several, and graft points IN/IMAGE=PATH (PATH's contents, or the file, at "
                   "/IN/IMAGE), merge into one image")
      ->required();
  write
      ->add_option("--iso", w->iso,
                   "Write the image to this file ('-': to standard output, every word to stderr)")
      ->type_name("FILE");
  write
      ->add_option("--drive,-d", w->drives,
                   "Record on this drive: its index in 'vizburn drives' or its device path "
                   "(/dev/sr0, virtual:0, \\\\.\\D: on Windows); repeatable: several drives "
                   "record the one image at once, and 'all' takes every writer holding a blank "
                   "disc the image fits")
      ->type_name("N|PATH|all")
      ->allow_extra_args(false);
  write
      ->add_option("--buffer", w->buffer_mib,
                   "With several drives: the memory between the source and the drives, in MiB "
                   "(default 64, 1 to 4096); a drive that falls this far behind holds the others "
                   "back")
      ->type_name("MiB");
  write->add_flag("--test", w->test,
                  "Test-write: the drive goes through the motions, the disc "
                  "stays as it is (CD-R, CD-RW, DVD-R, DVD-RW only); needs --drive and makes "
                  "no image file");
  write
      ->add_option("--volume", w->volume,
                   "The volume name; without it the source folder's name. The ISO 9660 side "
                   "records it in upper case d-characters (A-Z, 0-9, _; up to 32), UDF as it is")
      ->type_name("NAME");
  write
      ->add_option("--speed", w->speed,
                   "The write speed: a factor as 'vizburn speeds' names it (16x), a value in "
                   "kB/s, or max; one the disc does not offer gives the fastest offered below it")
      ->type_name("SPEED");
  write->add_flag("--verify", w->verify,
                  "After recording, read the disc back and compare it with what was sent");
  write->add_flag("--force", w->force,
                  "Record on a disc of a kind vizburn does not know (a DVD-R DL, for example), or "
                  "write a SOURCE file that is not a disc image as it is");
  write->add_flag("--no-reserve-track", w->no_reserve_track,
                  "Do not reserve the track before recording a CD");
  write->add_flag("--no-eject", w->no_eject, "Leave the disc in the drive afterwards");
  write->add_flag("--keep-partial", w->keep_partial,
                  "Keep the image file of a failed or cancelled job instead of removing it");
  write->add_flag("--strict", w->strict,
                  "Fail, writing nothing, when anything would be left out of the image, and "
                  "fail the job when a file grows while it is copied");
  write->add_flag("--no-follow-links", w->no_follow_links, kNoFollowLinksHelp);
  write
      ->add_option("--checksum", w->checksums,
                   "Compute this checksum of the image as it is written (sha256 or md5; "
                   "repeatable) and print it; with --iso FILE also write FILE.sha256 (FILE.md5) "
                   "beside it, which sha256sum -c (md5sum -c) reads")
      ->type_name("sha256|md5")
      ->check(CLI::IsMember({"sha256", "md5"}));
  write
      ->add_option("--exclude", w->excludes,
                   "Leave out what matches this shell pattern (*, ?, [...]), on the path inside "
                   "its source or on the name; repeatable; each is counted as left out")
      ->type_name("PATTERN");
  write->add_flag("--dry-run", w->dry_run,
                  "Print what the image would hold (every entry's ISO 9660 and UDF names, size "
                  "and first sector), its size and the discs it fits; nothing is written and no "
                  "drive is touched");
  write->add_flag("--quiet,-q", w->quiet, "Print nothing but errors");
  write
      ->add_option("--progress", w->progress,
                   "How progress is shown: text (a bar on a terminal, lines otherwise) or json "
                   "(one JSON object per report on stderr, for programs)")
      ->type_name("text|json")
      ->check(CLI::IsMember({"text", "json"}));
  add_common(write, w->common, true, run);
  write->callback([w, write, &run] {
    w->sources = parse_sources(w->source_args);
    w->source = w->sources.first();
    w->volume_given = write->count("--volume") > 0;
    w->speed_given = write->count("--speed") > 0;
    w->drive = w->drives.empty() ? std::string() : w->drives.front();
    if (station_asked(w->drives)) {
      run.lists_drives = true;
    } else if (!w->drive.empty() && !w->dry_run) {
      run.drive = &w->drive;
    }
    run.action = [w] { return cmd_write(*w); };
  });
}

}  // namespace viz::cli
