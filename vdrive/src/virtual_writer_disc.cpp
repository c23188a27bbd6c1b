// The virtual writer's disc: its user data sectors in a file from LBA 0 on, so
// that a recorded disc compares equal to its image, and what else the disc
// holds (medium, sessions, tracks, format) in "<file>.state" beside it.
#ifdef _WIN32
#include "win/posix_file_io.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/sector.h"
#include "platform/fs.h"
#include "virtual_writer_impl.h"

namespace viz::vdrive {
namespace {

// The disc file is named in the paths' form, UTF-8 on Windows, whose wide
// calls take every name.
#ifdef _WIN32
std::filesystem::path file_path(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}
int open_file(const std::string& path, int flags, int mode) {
  return ::_wopen(file_path(path).c_str(), flags, mode);
}
#else
const std::string& file_path(const std::string& path) {
  return path;
}
int open_file(const std::string& path, int flags, int mode) {
  return ::open(path.c_str(), flags, mode);
}
#endif

constexpr std::uint32_t kDefaultRecorded = 1024;

constexpr std::pair<DiscState, const char*> kStateNames[] = {
    {DiscState::kBlank, "blank"},
    {DiscState::kAppendable, "appendable"},
    {DiscState::kComplete, "complete"},
};
constexpr std::pair<FormatState, const char*> kFormatNames[] = {
    {FormatState::kNone, "none"},
    {FormatState::kInProgress, "in-progress"},
    {FormatState::kComplete, "complete"},
};

bool parse_u32(std::string_view s, std::uint32_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// The system's "file or directory is corrupted and unreadable" (1392).
constexpr DWORD kStateUnreadable = 1392;

std::string state_path(const std::string& path) {
  return path + ".state";
}

// A disc made in a given state: one session of one track from LBA 0.
void shape_record(DiscRecord& r, DiscState state, std::uint32_t recorded) {
  const MediumModel& m = medium_model(r.medium);
  r = blank_record(r.medium);
  if (m.layout == Layout::kReadOnly) state = DiscState::kComplete;
  if (m.layout == Layout::kRandom && !m.needs_format) r.format = FormatState::kComplete;
  if (state == DiscState::kBlank || m.layout == Layout::kNone) return;
  r.state = state;
  r.recorded = recorded;
  if (m.layout == Layout::kRandom) {
    r.format = FormatState::kComplete;
    return;
  }
  r.sessions = 1;
  r.tracks.push_back({0, recorded, 1});
  r.track_start = recorded;
}

}  // namespace

std::string encode_disc_record(const DiscRecord& r) {
  std::ostringstream out;
  out << "medium=" << medium_name(r.medium) << "\n";
  for (const auto& [s, name] : kStateNames)
    if (s == r.state) out << "state=" << name << "\n";
  out << "session-open=" << (r.session_open ? 1 : 0) << "\n";
  out << "sessions=" << r.sessions << "\n";
  out << "track-start=" << r.track_start << "\n";
  out << "reserved=" << r.reserved << "\n";
  for (const auto& [f, name] : kFormatNames)
    if (f == r.format) out << "format=" << name << "\n";
  out << "recorded=" << r.recorded << "\n";
  out << "tray=" << (r.tray_open ? "open" : "closed") << "\n";
  for (const TrackRecord& t : r.tracks)
    out << "track=" << t.start << ":" << t.size << ":" << t.session << "\n";
  return out.str();
}

bool decode_disc_record(std::string_view text, DiscRecord& r) {
  r = DiscRecord{};
  bool have_medium = false;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Files written in text mode on Windows end their lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    std::uint32_t n = 0;
    bool ok = true;
    if (key == "medium") {
      ok = have_medium = medium_from_name(value, r.medium);
    } else if (key == "state") {
      ok = false;
      for (const auto& [s, name] : kStateNames)
        if (value == name) r.state = s, ok = true;
    } else if (key == "format") {
      ok = false;
      for (const auto& [f, name] : kFormatNames)
        if (value == name) r.format = f, ok = true;
    } else if (key == "tray") {
      ok = value == "open" || value == "closed";
      r.tray_open = value == "open";
    } else if (key == "track") {
      std::size_t c1 = value.find(':');
      std::size_t c2 = value.find(':', c1 == std::string_view::npos ? c1 : c1 + 1);
      TrackRecord t;
      ok = c1 != std::string_view::npos && c2 != std::string_view::npos &&
           parse_u32(value.substr(0, c1), t.start) &&
           parse_u32(value.substr(c1 + 1, c2 - c1 - 1), t.size) &&
           parse_u32(value.substr(c2 + 1), t.session);
      if (ok) r.tracks.push_back(t);
    } else if (parse_u32(value, n)) {
      if (key == "session-open")
        r.session_open = n != 0;
      else if (key == "sessions")
        r.sessions = n;
      else if (key == "track-start")
        r.track_start = n;
      else if (key == "reserved")
        r.reserved = n;
      else if (key == "recorded")
        r.recorded = n;
      else
        ok = false;
    } else {
      ok = false;
    }
    if (!ok) return false;
  }
  return have_medium;
}

DiscStore::~DiscStore() {
  close();
}

void DiscStore::close() {
  if (fd_ >= 0) {
    // What the cache holds goes into the file first; a failure there has
    // been answered to the host already or is lost with the disc.
    behind_.reset();
    save_record();
    if (reserved_end_ != 0) {
      // Room given past the data goes back: the file's size stays, and
      // truncating to it frees what lies beyond.
      struct stat st {};
      if (::fstat(fd_, &st) == 0 && ::ftruncate(fd_, st.st_size) != 0) {
        // Only room is lost; the data is all there.
      }
    }
    ::close(fd_);
    fd_ = -1;
  }
  chunks_.clear();
  path_.clear();
  reserved_end_ = 0;
  can_reserve_ = true;
}

void DiscStore::reserve_room(std::uint64_t end) {
#ifdef __linux__
  if (!can_reserve_ || end <= reserved_end_) return;
  const std::uint64_t from = std::max(reserved_end_, end / kReserveStepBytes * kReserveStepBytes);
  const std::uint64_t to = (end / kReserveStepBytes + 1) * kReserveStepBytes;
  // Room only: the file's size, and so what the disc reads as recorded,
  // stays where the writes put it. Failing costs speed only; a full disk
  // is met by the write itself.
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                  static_cast<off_t>(to - from)) != 0) {
    if (errno != ENOSPC) can_reserve_ = false;
    return;
  }
  reserved_end_ = to;
#else
  (void)end;
#endif
}

DWORD DiscStore::open(const std::string& path, Medium medium, std::optional<DiscState> state,
                      std::optional<std::uint32_t> recorded) {
  close();
  open_error_.clear();
  record_ = blank_record(medium);
  std::uint32_t wanted = state.value_or(DiscState::kBlank) == DiscState::kBlank
                             ? 0
                             : recorded.value_or(kDefaultRecorded);
  if (medium == Medium::kNone) return 0;
  if (path.empty()) {
    DiscState s = state.value_or(DiscState::kBlank);
    if (medium_model(medium).layout == Layout::kReadOnly && !state) wanted = kDefaultRecorded;
    shape_record(record_, s, wanted);
    return 0;
  }

  fs::FileStatus st;
  bool exists = fs::stat64(path, st) == 0;
  DiscRecord saved;
  bool have_state = false;
  bool other_medium = false;
  if (exists) {
    std::ifstream in(file_path(state_path(path)), std::ios::binary);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      // A state that cannot be read says nothing of the disc: the disc is
      // refused, never started afresh.
      if (in.bad() || !decode_disc_record(text.str(), saved)) {
        open_error_ = "its state file " + state_path(path) +
                      " cannot be read; the disc is left as it is: remove the state file to "
                      "start the disc afresh";
        return kStateUnreadable;
      }
      have_state = saved.medium == medium;
      other_medium = !have_state;
    }
  }
  int fd = open_file(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    open_error_ = std::strerror(errno);
    return fs::win32_error(errno);
  }
  fd_ = fd;
  path_ = path;
#ifndef _WIN32
  // Not on Windows: the writers live until the module's static destruction,
  // where a thread of the module can no longer be joined. Writes go straight
  // into the file there.
  behind_ = std::make_unique<WriteBehind>(
      [this](std::uint64_t offset, std::span<const WriteBehind::Piece> pieces) {
        return write_file(offset, pieces);
      });
#endif
  std::uint32_t file_sectors = exists ? static_cast<std::uint32_t>(sectors_for(st.size)) : 0;

  if (have_state) {
    record_ = saved;
    record_.recorded = file_sectors;
    // A format the last process left running has gone on without it.
    if (record_.format == FormatState::kInProgress) record_.format = FormatState::kComplete;
  } else if (exists && file_sectors > 0 && !state && !other_medium) {
    // A file without its state: a disc recorded with it, closed.
    shape_record(record_, DiscState::kComplete, file_sectors);
  } else {
    // A new disc, or one recorded as another medium: started afresh. A file
    // that is empty already is left alone: truncating it would make the file
    // system write the whole recording out when the file is closed.
    if (exists && st.size != 0 && ::ftruncate(fd_, 0) != 0) {
      open_error_ = std::strerror(errno);
      return fs::win32_error(errno);
    }
    DiscState s = state.value_or(DiscState::kBlank);
    if (medium_model(medium).layout == Layout::kReadOnly && !state) wanted = kDefaultRecorded;
    shape_record(record_, s, wanted);
    if (record_.recorded > 0 &&
        ::ftruncate(fd_, static_cast<off_t>(record_.recorded) * kSectorSize) != 0) {
      open_error_ = std::strerror(errno);
      return fs::win32_error(errno);
    }
  }
  save_record();
  return 0;
}

void DiscStore::save_record() {
  if (path_.empty()) return;
  // The state never tells of more than the file holds.
  flush();
  std::string tmp = state_path(path_) + ".tmp";
  {
    // Binary: the same bytes on every system, which read the file alike.
    std::ofstream out(file_path(tmp), std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << encode_disc_record(record_);
    if (!out.flush()) return;
  }
#ifdef _WIN32
  // The runtime's rename does not replace an existing file here.
  ::MoveFileExW(file_path(tmp).c_str(), file_path(state_path(path_)).c_str(),
                MOVEFILE_REPLACE_EXISTING);
#else
  std::rename(tmp.c_str(), state_path(path_).c_str());
#endif
}

DWORD DiscStore::write_file(std::uint64_t offset, std::span<const WriteBehind::Piece> pieces) {
  std::size_t total = 0;
  for (const WriteBehind::Piece& p : pieces) total += p.bytes;
  reserve_room(offset + total);
#ifdef __linux__
  // Pieces that follow each other in the file take one call.
  std::array<struct iovec, WriteBehind::kBatch> v;
  std::size_t first = 0;
  std::size_t skip = 0;  // bytes of pieces[first] already written
  while (first < pieces.size()) {
    std::size_t count = 0;
    for (std::size_t i = first; i < pieces.size() && count < v.size(); ++i, ++count) {
      const std::size_t from = i == first ? skip : 0;
      v[count].iov_base = const_cast<std::uint8_t*>(pieces[i].data) + from;
      v[count].iov_len = pieces[i].bytes - from;
    }
    const ssize_t n = ::pwritev(fd_, v.data(), static_cast<int>(count), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fs::win32_error(errno);
    }
    offset += static_cast<std::uint64_t>(n);
    std::size_t left = static_cast<std::size_t>(n);
    while (first < pieces.size() && left >= pieces[first].bytes - skip) {
      left -= pieces[first].bytes - skip;
      skip = 0;
      ++first;
    }
    skip += left;
  }
#else
  for (const WriteBehind::Piece& p : pieces) {
    std::size_t done = 0;
    while (done < p.bytes) {
      ssize_t n = ::pwrite(fd_, p.data + done, p.bytes - done, static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fs::win32_error(errno);
      }
      done += static_cast<std::size_t>(n);
      offset += static_cast<std::uint64_t>(n);
    }
  }
#endif
  return 0;
}

DWORD DiscStore::write(std::uint32_t lba, const std::uint8_t* data, std::uint32_t count) {
  std::uint64_t offset = static_cast<std::uint64_t>(lba) * kSectorSize;
  std::size_t bytes = static_cast<std::size_t>(count) * kSectorSize;
  if (fd_ >= 0) {
    if (behind_) return behind_->put(offset, data, bytes);
    const WriteBehind::Piece piece{data, bytes};
    if (DWORD e = write_file(offset, std::span<const WriteBehind::Piece>(&piece, 1))) return e;
  } else {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t sector = lba + i;
      Chunk& chunk = chunks_[sector / kChunkSectors];
      if (!chunk) chunk = std::make_unique<std::uint8_t[]>(kChunkBytes);  // zero-filled
      std::memcpy(chunk.get() + std::size_t{sector % kChunkSectors} * kSectorSize,
                  data + std::size_t{i} * kSectorSize, kSectorSize);
    }
  }
  return 0;
}

DWORD DiscStore::write_zeros(std::uint32_t lba, std::uint32_t count) {
  const std::uint64_t end = std::uint64_t{lba} + count;
  if (fd_ < 0) {
    // Zeros are what an absent block reads as: only blocks already held are
    // touched.
    for (auto it = chunks_.lower_bound(lba / kChunkSectors);
         it != chunks_.end() && std::uint64_t{it->first} * kChunkSectors < end;) {
      const std::uint64_t first = std::uint64_t{it->first} * kChunkSectors;
      const std::uint64_t from = std::max<std::uint64_t>(first, lba);
      const std::uint64_t to = std::min<std::uint64_t>(first + kChunkSectors, end);
      if (from == first && to == first + kChunkSectors) {
        it = chunks_.erase(it);
        continue;
      }
      std::memset(it->second.get() + (from - first) * kSectorSize, 0, (to - from) * kSectorSize);
      ++it;
    }
    return 0;
  }
  if (DWORD e = flush()) return e;
  // Past the file's end the zeros come from growing the file (sparse where
  // the file system allows); inside it they are written.
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fs::win32_error(errno);
  const std::uint64_t file_sectors = static_cast<std::uint64_t>(st.st_size) / kSectorSize;
  const std::vector<std::uint8_t> zeros(kChunkBytes, 0);
  std::uint64_t at = lba;
  while (at < std::min(end, file_sectors)) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - at, kChunkSectors));
    const WriteBehind::Piece piece{zeros.data(), std::size_t{n} * kSectorSize};
    if (DWORD e = write_file(at * kSectorSize, std::span<const WriteBehind::Piece>(&piece, 1)))
      return e;
    at += n;
  }
  if (end * kSectorSize > static_cast<std::uint64_t>(st.st_size) &&
      ::ftruncate(fd_, static_cast<off_t>(end * kSectorSize)) != 0) {
    return fs::win32_error(errno);
  }
  return 0;
}

DWORD DiscStore::read(std::uint32_t lba, std::uint32_t count, std::uint8_t* out) const {
  std::uint64_t offset = static_cast<std::uint64_t>(lba) * kSectorSize;
  std::size_t bytes = static_cast<std::size_t>(count) * kSectorSize;
  std::memset(out, 0, bytes);
  if (fd_ >= 0) {
    if (DWORD e = flush()) return e;
    std::size_t done = 0;
    while (done < bytes) {
      ssize_t n = ::pread(fd_, out + done, bytes - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fs::win32_error(errno);
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
  } else {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t sector = lba + i;
      auto it = chunks_.find(sector / kChunkSectors);
      if (it == chunks_.end()) continue;
      std::memcpy(out + std::size_t{i} * kSectorSize,
                  it->second.get() + std::size_t{sector % kChunkSectors} * kSectorSize,
                  kSectorSize);
    }
  }
  return 0;
}

DWORD DiscStore::erase() {
  if (DWORD e = flush()) return e;
  chunks_.clear();
  reserved_end_ = 0;
  if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) return fs::win32_error(errno);
  return 0;
}

}  // namespace viz::vdrive
