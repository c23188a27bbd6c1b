// vizburn write, erase, verify and size.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "base/sector.h"
#include "commands.h"
#include "component.h"
#include "iso/layout_fields.h"
#include "iso/reader.h"
#include "job.h"
#include "udf/reader.h"
#include "verify.h"

namespace viz::cli {

namespace {

using nlohmann::json;

std::uint64_t file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool flag(Component& c, HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*get)(VARIANT_BOOL*)) {
  VARIANT_BOOL v = VARIANT_FALSE;
  (c.operator->()->*get)(&v);
  return v == VARIANT_TRUE;
}

std::string drive_words(LONG index) {
  return "drive " + std::to_string(index);
}

// What the drive and its disc allow, checked before a job: a refusal in
// words (the caller exits 1), or nothing. An empty drive is no refusal: the
// job waits for a disc, and the user is told so.
enum class DiscJob { kWrite, kTestWrite, kErase };

std::optional<std::string> refusal(Component& c, LONG index, DiscJob job, bool force) {
  LONG type = -1;
  c->get_DiscType(&type);
  const std::string drive = drive_words(index);
  if (type == -1) {
    std::fprintf(stderr, "vizburn: %s has no disc: insert a %s disc (waiting; Ctrl-C stops)\n",
                 drive.c_str(), job == DiscJob::kErase ? "rewritable" : "blank or rewritable");
    return std::nullopt;
  }
  if (type == 0) {
    if (force) return std::nullopt;
    return drive +
           " holds a disc of a kind vizburn does not know (a DVD-R DL or an HD "
           "DVD, for example); it is neither recorded nor erased unless --force is given";
  }
  const std::string name = disc_type_name(c, type);
  const char* article = name.rfind("DVD-R", 0) == 0 && name != "DVD-ROM" ? "a" : "a";
  // A DVD-RAM takes neither BLANK nor the DVD+RW format: it is recorded
  // over as it is.
  const bool blanks = type != ZKVIZIvidev_DiscType_DVDRAM && flag(c, &IZKVIZIvidev::get_Erasable);
  if (job == DiscJob::kErase) {
    if (type == ZKVIZIvidev_DiscType_DVDRAM) {
      return drive +
             " holds a DVD-RAM, which is recorded over in place and needs no erasing "
             "('vizburn write' records over it)";
    }
    if (!blanks) {
      return drive + " holds " + article + " " + name + ", which cannot be erased";
    }
    return std::nullopt;
  }
  VARIANT_BOOL kind_writeable = VARIANT_FALSE;
  c->GetDiscTypeWriteable(type, &kind_writeable);
  if (kind_writeable != VARIANT_TRUE) {
    return drive + " holds " + article + " " + name + ", which cannot be written";
  }
  if (!flag(c, &IZKVIZIvidev::get_Writeable)) {
    if (c.native()->disc_recording_unfinished()) {
      return drive + " holds " + article + " " + name +
             " with an unfinished recording (an open session, left by a recording that did "
             "not end), which cannot be written" +
             (blanks ? " ('vizburn erase' blanks it)" : "");
    }
    return drive + " holds " + article + " " + name +
           " that is closed or full, which cannot be written" +
           (blanks ? " ('vizburn erase' blanks it)" : "");
  }
  if (job == DiscJob::kTestWrite && !flag(c, &IZKVIZIvidev::get_TestWriteable)) {
    return std::string(article) + " " + name + " cannot be test-written";
  }
  return std::nullopt;
}

// What comes before any look at the disc of a disc job: a drive that
// another job holds is refused as busy, whatever its disc, and an open
// tray that can close is closed (a recording's eject left it open), as
// 'vizburn load' does, and the user told so. A refusal in words with its
// code, or nothing.
struct Refusal {
  std::string words;
  HRESULT code = E_FAIL;
};
std::optional<Refusal> prepare_disc_drive(Component& c, LONG index, bool quiet) {
  if (HRESULT hr = c.native()->check_drive_free(); FAILED(hr)) {
    std::string why = failure_reason(c);
    if (why.empty()) why = drive_words(index) + " is in use by another job";
    return Refusal{why + " (" + hex_code(hr) + ")", hr};
  }
  if (!flag(c, &IZKVIZIvidev::get_Loadable)) return std::nullopt;
  if (HRESULT hr = c->LoadDisc(); FAILED(hr)) {
    std::string why = failure_reason(c);
    return Refusal{"the tray of " + drive_words(index) + " is open and could not be closed" +
                       (why.empty() ? std::string() : ": " + why),
                   hr};
  }
  if (!quiet)
    std::fprintf(stderr, "vizburn: %s: closed the open tray\n", drive_words(index).c_str());
  // A drive takes a few seconds to read the disc it has just pulled in; the
  // disc's checks wait for that, a bounded time.
  constexpr auto kLoadWait = std::chrono::seconds(8);
  constexpr auto kPoll = std::chrono::milliseconds(100);
  const auto until = std::chrono::steady_clock::now() + kLoadWait;
  LONG type = -1;
  while (c->get_DiscType(&type), type == -1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kPoll);
  }
  return std::nullopt;
}

// An image that does not fit the disc, in the words the component gives
// its refusal: the job would refuse it too, before touching the disc.
// `sectors` is the image's size (0 when it could not be computed).
std::optional<std::string> too_large(Component& c, LONG index, LONG sectors) {
  LONG capacity = 0;
  if (sectors <= 0 || FAILED(c->get_DiscCapacity(&capacity))) return std::nullopt;
  // Every disc receives whole 16-sector buffers.
  const long long needed = (static_cast<long long>(sectors) + 15) / 16 * 16;
  if (needed <= capacity) return std::nullopt;
  std::string words = "the image does not fit on the disc in " + drive_words(index) +
                      ": the image needs " + std::to_string(sectors) + " sectors";
  if (needed != sectors)
    words += " (" + std::to_string(needed) + " as recorded in 16-sector blocks)";
  return words + "; the disc has " + std::to_string(capacity) + " free";
}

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
    names[i] = text_of([&](BSTR* b) { return c->GetSpeedName(i, b); });
    // The factor is the name's first word ("16x (2822 KB/s)"); a name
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

// Why a SOURCE file is no disc image, or nothing when it is one: a disc
// image shows the standard identifier in its first ISO 9660 volume
// descriptor or an anchor volume descriptor pointer at the UDF anchor.
std::optional<std::string> not_a_disc_image(const std::string& path) {
  const std::uint64_t size = file_size(path);
  if (size % viz::kSectorSize != 0) {
    return "its size, " + std::to_string(size) +
           " bytes, is not a whole number of 2048-byte sectors";
  }
  std::ifstream f(file_path(path), std::ios::binary);
  const auto sector_at = [&](std::uint32_t lba) {
    std::vector<std::uint8_t> b(viz::kSectorSize);
    f.clear();
    f.seekg(static_cast<std::streamoff>(std::uint64_t{lba} * viz::kSectorSize));
    if (!f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()))) {
      b.clear();
    }
    return b;
  };
  namespace id = viz::iso::descriptor;
  const std::vector<std::uint8_t> iso = sector_at(viz::iso::kFirstDescriptorSector);
  if (!iso.empty() &&
      std::equal(std::begin(viz::iso::kStandardIdentifier), std::end(viz::iso::kStandardIdentifier),
                 iso.begin() + id::kStandardId.offset)) {
    return std::nullopt;
  }
  if (viz::udf::read_anchor(sector_at(viz::udf::kFirstAnchorSector))) return std::nullopt;
  return "it holds neither an ISO 9660 volume descriptor at sector 16 nor a UDF anchor at "
         "sector 256";
}

// The DVD-Video folder mistakes that give a disc players do not play: the
// VIDEO_TS folder itself as SOURCE, or a video_ts folder not in upper case.
// One warning line each, with what to do instead.
void warn_dvd_video_mistakes(const std::string& source) {
  std::string folder = source;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::size_t slash = folder.rfind('/');
  const std::string base = slash == std::string::npos ? folder : folder.substr(slash + 1);
  const auto upper = [](std::string t) {
    for (char& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return t;
  };
  if (upper(base) == "VIDEO_TS") {
    const std::string parent = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : folder.substr(0, slash);
    std::fprintf(stderr,
                 "vizburn: warning: %s is a VIDEO_TS folder itself: its files land at the root "
                 "of the disc, in plain order, where DVD players do not look for them; give the "
                 "folder that holds it (%s) instead\n",
                 source.c_str(), parent.c_str());
    return;
  }
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "VIDEO_TS" && upper(name) == "VIDEO_TS") {
      std::fprintf(stderr,
                   "vizburn: warning: %s: DVD-Video names are upper case; this folder gets no "
                   "DVD-Video order and DVD players do not look in it: rename it to VIDEO_TS "
                   "(and its files to upper case, VIDEO_TS.IFO, ...)\n",
                   name.c_str());
    }
  }
  ::closedir(d);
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

// One warning line per omission of the component's last build, then how
// many entries were left out. Returns the number of omissions that --strict
// refuses: all but a link that leads out of the source, which only warns.
std::size_t report_omissions(const Component& c) {
  const std::vector<viz::tree::Omission> list = c.native()->omissions();
  std::size_t entries = 0;
  std::size_t refused = 0;
  for (const viz::tree::Omission& o : list) {
    std::fprintf(stderr, "vizburn: warning: %s\n", o.text().c_str());
    if (viz::tree::leaves_out(o.kind)) ++entries;
    if (o.kind != viz::tree::OmissionKind::kLinkOutside) ++refused;
  }
  if (entries > 0) {
    std::fprintf(stderr, "%zu %s left out\n", entries, entries == 1 ? "entry" : "entries");
  }
  return refused;
}

// The omissions of the component's last build, for --json: each with its
// kind, its path relative to the source and its line of words.
json omissions_json(const Component& c) {
  struct KindName {
    viz::tree::OmissionKind kind;
    const char* name;
  };
  static constexpr KindName kKindNames[] = {
      {viz::tree::OmissionKind::kUnreadable, "unreadable"},
      {viz::tree::OmissionKind::kNoReadAccess, "no-read-access"},
      {viz::tree::OmissionKind::kLoop, "loop"},
      {viz::tree::OmissionKind::kPathTooLong, "path-too-long"},
      {viz::tree::OmissionKind::kUnlistable, "unlistable"},
      {viz::tree::OmissionKind::kDvdTables, "dvd-tables"},
      {viz::tree::OmissionKind::kLink, "link"},
      {viz::tree::OmissionKind::kLinkOutside, "link-outside"},
      {viz::tree::OmissionKind::kDvdMoved, "dvd-moved"},
      {viz::tree::OmissionKind::kDvdMissing, "dvd-missing"},
      {viz::tree::OmissionKind::kPipe, "pipe"},
      {viz::tree::OmissionKind::kSocket, "socket"},
      {viz::tree::OmissionKind::kDevice, "device"},
      {viz::tree::OmissionKind::kPseudoFileSystem, "pseudo-file-system"},
      {viz::tree::OmissionKind::kGrew, "grew"},
  };
  json list = json::array();
  for (const viz::tree::Omission& o : c.native()->omissions()) {
    const char* kind = "other";
    for (const KindName& k : kKindNames) {
      if (k.kind == o.kind) kind = k.name;
    }
    json item = {{"kind", kind},
                 {"path", o.path},
                 {"left_out", viz::tree::leaves_out(o.kind)},
                 {"text", o.text()}};
    if (o.kind == viz::tree::OmissionKind::kGrew) {
      item["bytes"] = o.bytes;
      item["bytes_now"] = o.bytes_now;
    }
    list.push_back(std::move(item));
  }
  return list;
}

json verify_json(const std::optional<VerifyOutcome>& v) {
  if (!v) return {{"outcome", "not-run"}};
  json j = {{"sectors", v->sectors}};
  if (FAILED(v->result)) {
    j["outcome"] = "failed";
    j["result"] = hex_code(v->result);
  } else if (v->first_difference) {
    j["outcome"] = "differs";
    j["first_difference"] = *v->first_difference;
  } else {
    j["outcome"] = "verified";
  }
  return j;
}

void print_job_json(const char* command, HRESULT result, const std::string& message,
                    std::uint32_t sectors, double seconds, const std::optional<VerifyOutcome>& v,
                    const std::string& failed_command, const std::string& partial,
                    const std::string& reason, json omissions = nullptr) {
  json j = {{"command", command},
            {"result", static_cast<std::int64_t>(result)},
            {"result_hex", hex_code(result)},
            {"succeeded", SUCCEEDED(result) && (!v || v->ok())},
            {"message", message},
            {"sectors", sectors},
            {"seconds", seconds},
            {"verify", verify_json(v)}};
  j["failed_command"] = failed_command.empty() ? json(nullptr) : json(failed_command);
  j["reason"] = reason.empty() ? json(nullptr) : json(reason);
  j["partial_image"] = partial.empty() ? json(nullptr) : json(partial);
  if (!omissions.is_null()) j["omissions"] = std::move(omissions);
  std::printf("%s\n", j.dump(2).c_str());
}

// A refusal before the job: words on stderr, and the JSON object when asked.
int refuse(const char* command, const std::string& words, bool json_out, HRESULT code = E_FAIL) {
  std::fprintf(stderr, "vizburn %s: %s\n", command, words.c_str());
  if (json_out) print_job_json(command, code, words, 0, 0, std::nullopt, "", "", words);
  return kExitFailed;
}

// What the steps of a write share: the image's target, the speed asked for
// and the drive chosen.
struct WriteState {
  bool to_stdout = false;
  std::string iso;
  SpeedRequest speed;
  StdoutImage stdout_image;
  LONG index = -1;
  LONG disc_type = -1;
};

// How the job went, and what the outcome reports.
struct WriteOutcome {
  int status = kExitOk;
  JobResult result;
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
  if (o.iso.empty() && o.drive.empty()) {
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
  if (o.speed_given && o.drive.empty()) return write_usage(o, "--speed needs --drive");
  const std::optional<SpeedRequest> speed = parse_speed(o.speed);
  if (o.speed_given && !speed) {
    return write_usage(o,
                       "--speed takes a factor (16x), a value in kB/s (2822) or max, "
                       "not '" +
                           o.speed + "'");
  }
  w.speed = speed.value_or(SpeedRequest{});
  if (w.to_stdout) {
    if (std::optional<std::string> no = w.stdout_image.take(w.iso)) return write_usage(o, *no);
  }
  return std::nullopt;
}

// A SOURCE file must be a disc image unless --force; a folder is warned
// about the DVD-Video mistakes players do not forgive.
std::optional<int> check_write_source(const WriteOptions& o) {
  const bool source_is_file = is_regular_file(o.source);
  if (source_is_file && !o.force) {
    if (std::optional<std::string> why = not_a_disc_image(o.source)) {
      return refuse("write",
                    o.source + " is not a disc image: " + *why +
                        "; give a folder to compose an image of it, or --force to record the "
                        "file's bytes as they are",
                    o.common.json);
    }
  }
  if (!source_is_file && !o.quiet) warn_dvd_video_mistakes(o.source);
  return std::nullopt;
}

// The source, the image file, the volume name and the job's switches, set
// on the component.
std::optional<int> set_up_write(Component& c, const WriteOptions& o, const WriteState& w) {
  const char* json_command = o.common.json ? "write" : nullptr;
  if (FAILED(c.status())) {
    return report_failure(c, "cannot create the component", c.status(), json_command);
  }
  if (HRESULT hr = c->put_InputPath(to_bstr(o.source).get()); FAILED(hr)) {
    return report_failure(c, "cannot set the source", hr, json_command);
  }
  if (!w.iso.empty()) {
    if (HRESULT hr = c->put_ISOOutputFile(to_bstr(w.iso).get()); FAILED(hr)) {
      return report_failure(c, "cannot set the image file", hr, json_command);
    }
  }
  if (o.volume_given) {
    if (HRESULT hr = c->put_VolumeName(to_bstr(o.volume).get()); FAILED(hr)) {
      if (hr == E_INVALIDARG) {
        // The component's words, which a script client reads too.
        const std::string reason = failure_reason(c);
        return write_usage(o, reason.empty() ? "the volume name is longer than 32 bytes" : reason);
      }
      return report_failure(c, "cannot set the volume name", hr, json_command);
    }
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
  if (o.strict && !is_regular_file(o.source) && report_omissions(c) > 0) {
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
  // An image file's size is known at once; a folder's once the job's scan
  // is done, and the rate and time left follow from then on.
  if (is_regular_file(o.source)) {
    options.total_bytes = file_size(o.source);
  } else {
    CZKVIZIvidev* native = c.native();
    options.total_later = [native] { return native->job_image_bytes(); };
  }
  // What the shell made for standard output is the shell's: never removed.
  std::optional<PartialImage> partial;
  if (!w.iso.empty() && !o.test && !w.to_stdout) partial.emplace(w.iso);

  WriteOutcome out;
  out.status = run_job(c, options, out.result);
  w.stdout_image.release();
  if (out.status != kExitInterrupted && report_omissions(c) > 0 && o.strict) {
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

// The sectors a successful job recorded: sent to standard output, in the
// image file, or else sent to the disc.
LONG written_sectors(Component& c, const WriteOptions& o, const WriteState& w, int status) {
  std::uint32_t sent = 0;
  for (const viz::burner::BufferChecksum& b : c.native()->recorded_checksums()) sent += b.sectors;
  if (status != kExitOk) return 0;
  if (w.to_stdout && !o.test) return static_cast<LONG>(c.native()->written_sectors());
  if (!w.iso.empty() && !o.test) return static_cast<LONG>(file_size(w.iso) / 2048);
  return static_cast<LONG>(sent);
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
                   omissions_json(c));
  } else if (out.status == kExitOk && w.to_stdout && !o.test && !o.quiet) {
    std::printf("Image: standard output (%llu bytes)\n",
                static_cast<unsigned long long>(out.sectors) * 2048);
  } else if (out.status == kExitOk && !w.iso.empty() && !o.test && !o.quiet) {
    std::printf("Image file: %s (%llu bytes)\n", w.iso.c_str(),
                static_cast<unsigned long long>(file_size(w.iso)));
  }
}

}  // namespace

int cmd_write(const WriteOptions& o) {
  WriteState w;
  if (std::optional<int> exit = check_write_arguments(o, w)) return *exit;
  if (std::optional<int> exit = check_write_source(o)) return *exit;
  Component c(o.common.trace);
  if (std::optional<int> exit = set_up_write(c, o, w)) return *exit;
  if (std::optional<int> exit = set_up_write_drive(c, o, w)) return *exit;
  if (std::optional<int> exit = check_before_write(c, o, w)) return *exit;
  WriteOutcome out = run_write_job(c, o, w);
  if (out.status == kExitInterrupted) {
    if (o.common.json) {
      print_failure_json("write", out.status, "interrupted", out.result.message, E_ABORT);
    }
    return out.status;
  }
  out.sectors = written_sectors(c, o, w, out.status);
  verify_write(c, o, out);
  report_write(c, o, w, out);
  return out.status;
}

int cmd_erase(const EraseOptions& o) {
  Component c(o.drive.common.trace);
  LONG index = -1;
  if (!select_drive(c, "erase", o.drive.drive, index, o.drive.common.json)) return kExitFailed;
  if (std::optional<Refusal> no = prepare_disc_drive(c, index, o.quiet)) {
    return refuse("erase", no->words, o.drive.common.json, no->code);
  }
  if (std::optional<std::string> no = refusal(c, index, DiscJob::kErase, o.force)) {
    return refuse("erase", *no, o.drive.common.json);
  }
  if (o.no_eject) c->put_AutoEject(VARIANT_FALSE);
  JobOptions options;
  options.kind = JobKind::kErase;
  options.quiet = o.quiet;
  options.json = o.drive.common.json;
  JobResult result;
  const int status = run_job(c, options, result);
  if (status == kExitInterrupted && o.drive.common.json) {
    print_failure_json("erase", status, "interrupted", result.message, E_ABORT);
  }
  if (status != kExitInterrupted && o.drive.common.json) {
    print_job_json("erase", result.result, result.message, 0, result.seconds, std::nullopt,
                   result.failed_command, "", result.reason);
  }
  return status;
}

int cmd_verify(const VerifyOptions& o) {
  struct stat st;
  if (::stat(o.source.c_str(), &st) != 0) {
    std::fprintf(stderr, "vizburn verify: %s: no such file or folder\n", o.source.c_str());
    if (o.drive.common.json) {
      print_failure_json("verify", kExitFailed, "no-source", o.source + ": no such file or folder");
    }
    return kExitFailed;
  }
  Component c(o.drive.common.trace);
  LONG index = -1;
  if (!select_drive(c, "verify", o.drive.drive, index, o.drive.common.json)) return kExitFailed;
  std::string image = o.source;
  std::string composed;
  // A folder's image is composed with the recorded image's identity; a disc
  // whose structures cannot be read fails the verify as that, not as a
  // difference of an image composed without it.
  viz::burner::ImageIdentity identity;
  HRESULT identity_read = S_OK, unreadable = S_OK;
  if (S_ISDIR(st.st_mode)) {
    identity_read = c.native()->read_recorded_identity(identity);
    if (FAILED(identity_read) && disc_read_failed(c)) unreadable = identity_read;
  }
  if (S_ISDIR(st.st_mode) && SUCCEEDED(unreadable)) {
    // The folder's image is composed again, with the date and identifiers
    // of the recorded one, into a file of our own.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vizburn-verify-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
      std::fprintf(stderr, "vizburn verify: cannot create a temporary image file\n");
      if (o.drive.common.json) {
        print_failure_json("verify", kExitFailed, "failed", "cannot create a temporary image file");
      }
      return kExitFailed;
    }
    ::close(fd);
    composed = pattern;
    Component compose;
    if (o.no_follow_links) compose.native()->set_follow_links(false);
    if (SUCCEEDED(identity_read)) compose.native()->set_image_identity(identity);
    compose->put_InputPath(to_bstr(o.source).get());
    compose->put_ISOOutputFile(to_bstr(composed).get());
    JobOptions options;
    options.quiet = true;
    JobResult result;
    if (run_job(compose, options, result) != kExitOk) {
      ::unlink(composed.c_str());
      std::fprintf(stderr, "vizburn verify: the folder's image could not be composed\n");
      if (o.drive.common.json) {
        print_failure_json("verify", kExitFailed, "failed",
                           "the folder's image could not be composed: " + explain(result.result),
                           result.result);
      }
      return kExitFailed;
    }
    image = composed;
  }
  VerifyOutcome v;
  if (FAILED(unreadable)) {
    v.result = unreadable;
  } else {
    v = verify_image_file(c, image);
  }
  // A folder's image that differs is compared file by file: a changed date
  // or a copied folder changes directory records, not the files' data.
  std::optional<FileComparison> files;
  if (!composed.empty() && SUCCEEDED(v.result) && v.first_difference) {
    files = compare_files(c, composed);
    // Data alike and no date to explain the difference: it lies in the
    // image's own structures, which is a bad disc all the same.
    if (files->data_verified() && files->other_dates == 0) {
      if (!o.quiet && !o.drive.common.json) {
        std::fprintf(stderr,
                     "vizburn: verify: the files' data match; the difference lies in the image's "
                     "structures\n");
      }
      files.reset();
    }
  }
  if (!composed.empty()) ::unlink(composed.c_str());
  const int status = files ? print_file_comparison(*files, o.quiet || o.drive.common.json)
                           : print_verify(v, o.quiet || o.drive.common.json);
  if (o.drive.common.json) {
    json j = {
        {"command", "verify"}, {"drive", index}, {"source", o.source}, {"verify", verify_json(v)}};
    if (files) {
      j["files"] = {{"outcome", FAILED(files->result)    ? "failed"
                                : files->data_verified() ? "data-verified"
                                                         : "differs"},
                    {"compared", files->files},
                    {"differing", files->differing},
                    {"disc_only", files->disc_only},
                    {"source_only", files->source_only},
                    {"other_dates", files->other_dates}};
    }
    const std::string reason = FAILED(v.result) ? failure_reason(c) : std::string();
    j["reason"] = reason.empty() ? json(nullptr) : json(reason);
    std::printf("%s\n", j.dump(2).c_str());
  }
  if (FAILED(v.result)) report_failure(c, "verify", v.result);
  return status;
}

int cmd_size(const SizeOptions& o) {
  struct stat st;
  if (::stat(o.source.c_str(), &st) != 0) {
    std::fprintf(stderr, "vizburn size: %s: no such file or folder\n", o.source.c_str());
    if (o.common.json) {
      print_failure_json("size", kExitFailed, "no-source", o.source + ": no such file or folder");
    }
    return kExitFailed;
  }
  Component c(o.common.trace);
  if (FAILED(c.status())) {
    return report_failure(c, "cannot create the component", c.status(),
                          o.common.json ? "size" : nullptr);
  }
  if (o.no_follow_links) c.native()->set_follow_links(false);
  c->put_InputPath(to_bstr(o.source).get());
  LONG sectors = 0;
  c->get_ImageSize(&sectors);
  const std::string reason = sectors == 0 ? failure_reason(c) : std::string();
  const bool failed = sectors == 0 && (S_ISDIR(st.st_mode) || !reason.empty());
  const std::size_t refused = report_omissions(c);
  const bool strict_failed = !failed && o.strict && refused > 0;
  const auto s = static_cast<std::uint32_t>(sectors);
  const unsigned long long bytes = static_cast<unsigned long long>(s) * 2048ull;
  if (failed) {
    std::fprintf(stderr, "vizburn size: %s: the image size could not be computed\n",
                 o.source.c_str());
    print_reason(c);
  }
  if (o.common.json) {
    json j = {{"source", o.source}, {"sectors", s}, {"bytes", bytes}};
    j["reason"] = reason.empty() ? json(nullptr) : json(reason);
    j["succeeded"] = !failed && !strict_failed;
    j["omissions"] = omissions_json(c);
    if (failed) {
      j["error"] = "failed";
      j["message"] = "the image size could not be computed";
    } else if (strict_failed) {
      j["error"] = "strict";
      j["message"] = "--strict: entries would be left out";
    }
    std::printf("%s\n", j.dump(2).c_str());
  } else if (!failed) {
    std::printf("%u sectors, %llu bytes\n", s, bytes);
  }
  std::fflush(stdout);
  return failed || strict_failed ? kExitFailed : kExitOk;
}

}  // namespace viz::cli
