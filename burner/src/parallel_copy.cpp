// The copy of a folder's files into a regular image file from several
// threads at once. Once the image is sized every file's place is known, so
// the threads need not wait for each other: each takes the next piece of
// the image's order, reads it and writes it where it lands. On one thread
// the per-file calls (open, read, close) and the writes take turns; here
// they overlap.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/sector.h"
#include "job_runner.h"
#include "output_writer.h"
#include "platform/threads.h"

namespace viz::burner {

namespace {

// One piece of work: the small files [first, last), read whole into the
// buffer and written with one call; or the bytes [from, from + length) of
// the image's run of the large file `first`.
struct Unit {
  std::size_t first = 0;
  std::size_t last = 0;
  std::uint64_t from = 0;
  std::uint64_t length = 0;
  std::uint64_t image_at = 0;  // where the unit's first byte lands
  bool piece = false;          // of a large file
  bool ends_file = false;      // the large file's last piece: its empty sectors follow
};

std::string source_name(const tree::PendingFile& f) {
  return f.source_path.empty() ? std::string("a source file") : f.source_path.str();
}

}  // namespace

struct OutputWriter::ParallelCopy {
  ParallelCopy(OutputWriter& w, const tree::PendingFiles& f, bool p, std::uint64_t start)
      : writer(w), files(f), pads(p), image_at(start) {}

  static bool large(const tree::PendingFile& f) {
    return !f.contents && f.size >= kDirectCopyMinBytes;
  }
  static std::uint64_t data_bytes(const tree::PendingFile& f) {
    return sectors_for(f.size) * kSectorSize;
  }
  std::uint64_t pad_bytes(const tree::PendingFile& f) const {
    return pads && f.pad > 0 ? std::uint64_t(f.pad) * kSectorSize : 0;
  }

  bool take(Unit& u);
  void run();
  HRESULT copy_small(const Unit& u, std::uint8_t* buf);
  HRESULT copy_piece(const Unit& u, std::uint8_t* buf);
  // Reads [from, from + n) of `src` (the file `f`) into buf and checks that
  // all of it came; `see_growth` asks one byte more, for the file's end.
  HRESULT read_exactly(fs::File& src, const tree::PendingFile& f, std::uint8_t* buf,
                       std::uint64_t from, std::size_t n, bool see_growth, bool& grew);
  HRESULT write(const std::uint8_t* buf, std::size_t n, std::uint64_t at);
  HRESULT zeros(std::uint8_t* buf, std::uint64_t n, std::uint64_t at);
  void note_grown(std::size_t index, fs::File& src);
  void wrote(std::uint64_t bytes);
  HRESULT fail(HRESULT hr, std::string why = {});
  bool stopping() const {
    return failed.load() || writer.runner_.get_stop_level() != StopLevel::kRun;
  }

  OutputWriter& writer;
  const tree::PendingFiles& files;
  const bool pads;
  std::mutex m;
  std::condition_variable progress;  // bytes written, or a thread has ended
  // The next piece of the order: a file and, within a large one, a byte,
  // and where it lands.
  std::size_t next_file = 0;
  std::uint64_t next_byte = 0;
  std::uint64_t image_at;
  std::uint64_t done = 0;  // image bytes written, under m
  unsigned running = 0;    // under m
  std::atomic<bool> failed{false};
  HRESULT result = S_OK;  // the first failure, under m
  std::string reason;
  std::vector<GrownFile> grown;
};

bool OutputWriter::ParallelCopy::take(Unit& u) {
  if (next_file >= files.size()) return false;
  u = Unit{};
  u.first = next_file;
  u.image_at = image_at;
  const tree::PendingFile& f = files[next_file];
  if (large(f)) {
    const std::uint64_t whole = data_bytes(f);
    std::uint64_t length = std::min(whole - next_byte, kParallelChunk);
    // A piece that is not the last ends on a boundary of the image where it
    // can (see kDirectCopyBoundary).
    if (next_byte + length < whole) {
      const std::uint64_t end = (image_at + length) / kDirectCopyBoundary * kDirectCopyBoundary;
      if (end > image_at) length = end - image_at;
    }
    u.piece = true;
    u.from = next_byte;
    u.length = length;
    u.ends_file = next_byte + length == whole;
    next_byte += length;
    image_at += length;
    if (u.ends_file) {
      image_at += pad_bytes(f);
      ++next_file;
      next_byte = 0;
    }
    u.last = u.first + 1;
    return true;
  }
  // A run of small files, as many as the buffer takes (at least one).
  std::uint64_t total = 0;
  while (next_file < files.size() && !large(files[next_file])) {
    const std::uint64_t bytes = data_bytes(files[next_file]) + pad_bytes(files[next_file]);
    if (total > 0 && total + bytes > kParallelBufferBytes) break;
    total += bytes;
    image_at += bytes;
    ++next_file;
  }
  u.last = next_file;
  u.length = total;
  return true;
}

HRESULT OutputWriter::ParallelCopy::fail(HRESULT hr, std::string why) {
  std::lock_guard<std::mutex> lk(m);
  if (!failed.exchange(true)) {
    result = hr;
    reason = std::move(why);
  }
  return hr;
}

void OutputWriter::ParallelCopy::wrote(std::uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lk(m);
    done += bytes;
  }
  progress.notify_one();
}

HRESULT OutputWriter::ParallelCopy::write(const std::uint8_t* buf, std::size_t n,
                                          std::uint64_t at) {
  if (n == 0) return S_OK;
  if (int err = writer.image_file_.write_at(buf, n, at); err != 0) {
    return fail(fs::hresult_from_runtime(err), "the image file could not be written");
  }
  wrote(n);
  return S_OK;
}

HRESULT OutputWriter::ParallelCopy::zeros(std::uint8_t* buf, std::uint64_t n, std::uint64_t at) {
  if (n == 0) return S_OK;
  std::memset(buf, 0, static_cast<std::size_t>(std::min<std::uint64_t>(n, kParallelBufferBytes)));
  while (n > 0) {
    if (stopping()) return fail(E_ABORT);
    const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(n, kParallelBufferBytes));
    if (HRESULT hr = write(buf, len, at); FAILED(hr)) return hr;
    at += len;
    n -= len;
  }
  return S_OK;
}

HRESULT OutputWriter::ParallelCopy::read_exactly(fs::File& src, const tree::PendingFile& f,
                                                 std::uint8_t* buf, std::uint64_t from,
                                                 std::size_t n, bool see_growth, bool& grew) {
  const std::size_t ask = n + (see_growth ? 1 : 0);
  std::size_t got = 0;
  int err = 0;
  if (from == 0 && !writer.read_ahead_.awake()) {
    // As copy_file does: a read that finds data missing from the cache
    // wakes the read-ahead for the files after this one.
    got = src.read_cached(buf, ask);
    if (got < n) writer.read_ahead_.wake();
  }
  if (got < ask) got += src.read_at(buf + got, ask - got, from + got, err);
  if (err != 0) return fail(fs::hresult_from_runtime(err), source_name(f) + " could not be read");
  if (got < n) {
    return fail(HRESULT_FROM_WIN32(ERROR_HANDLE_EOF),
                source_name(f) + " ended early: it changed while the image was being written");
  }
  grew = got > n;
  writer.read_ahead_.advance(n);
  return S_OK;
}

void OutputWriter::ParallelCopy::note_grown(std::size_t index, fs::File& src) {
  // A file that grew reads as long as it was: only its status tells.
  fs::FileStatus st;
  const std::uint64_t size = files[index].size;
  if (src.status(st) == 0 && st.is_regular() && st.size > size) {
    std::lock_guard<std::mutex> lk(m);
    grown.push_back({index, st.size});
  }
}

HRESULT OutputWriter::ParallelCopy::copy_small(const Unit& u, std::uint8_t* buf) {
  std::size_t fill = 0;
  std::uint64_t at = u.image_at;
  const auto flush = [&]() -> HRESULT {
    const HRESULT hr = write(buf, fill, at);
    at += fill;
    fill = 0;
    return hr;
  };
  for (std::size_t i = u.first; i < u.last; ++i) {
    const tree::PendingFile& f = files[i];
    fs::File src;
    if (!f.contents) {
      if (int err = src.open_copy_source(f.source_path.str()); err != 0) {
        return fail(fs::hresult_from_runtime(err),
                    f.source_path.str() + " could not be opened for reading");
      }
    }
    bool grew = false;
    for (std::uint64_t off = 0; off < f.size;) {
      if (stopping()) return fail(E_ABORT);
      if (fill == kParallelBufferBytes) {
        if (HRESULT hr = flush(); FAILED(hr)) return hr;
      }
      const auto n = static_cast<std::size_t>(
          std::min<std::uint64_t>(f.size - off, kParallelBufferBytes - fill));
      if (f.contents) {
        // Generated contents are held padded to whole sectors, or shorter.
        const std::size_t have =
            f.contents->size() > off
                ? static_cast<std::size_t>(std::min<std::uint64_t>(f.contents->size() - off, n))
                : 0;
        std::memcpy(buf + fill, f.contents->data() + off, have);
        std::memset(buf + fill + have, 0, n - have);
      } else if (HRESULT hr = read_exactly(src, f, buf + fill, off, n, off + n == f.size, grew);
                 FAILED(hr)) {
        return hr;
      }
      fill += n;
      off += n;
    }
    // The next file starts on a sector boundary (the buffer has room: its
    // size is a whole number of sectors).
    if (const std::size_t tail = fill % kSectorSize; tail != 0) {
      std::memset(buf + fill, 0, kSectorSize - tail);
      fill += kSectorSize - tail;
    }
    if (grew) note_grown(i, src);
    for (std::uint64_t pad = pad_bytes(f); pad > 0;) {
      if (fill == kParallelBufferBytes) {
        if (HRESULT hr = flush(); FAILED(hr)) return hr;
      }
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(pad, kParallelBufferBytes - fill));
      std::memset(buf + fill, 0, n);
      fill += n;
      pad -= n;
    }
  }
  return flush();
}

HRESULT OutputWriter::ParallelCopy::copy_piece(const Unit& u, std::uint8_t* buf) {
  const tree::PendingFile& f = files[u.first];
  fs::File src;
  if (int err = src.open_copy_source(f.source_path.str()); err != 0) {
    return fail(fs::hresult_from_runtime(err),
                f.source_path.str() + " could not be opened for reading");
  }
  // The file's bytes in this piece; the last piece ends with its partial
  // sector, which goes through the buffer to be padded.
  const std::uint64_t data_end = std::min(u.from + u.length, f.size);
  std::uint64_t off = u.from;
  std::uint64_t at = u.image_at;
  // The system copies fast only where the pages of both files line up.
  if ((u.image_at - u.from) % kDirectCopyAlignment == 0) {
    const std::uint64_t whole_end = data_end / kSectorSize * kSectorSize;
    if (whole_end > off) {
      int err = 0;
      bool unsupported = false;
      const std::uint64_t got =
          src.copy_range_to(writer.image_file_, off, at, whole_end - off, err, unsupported);
      if (!unsupported) {
        if (err != 0) {
          return fail(fs::hresult_from_runtime(err), source_name(f) + " could not be read");
        }
        if (got < whole_end - off) {
          return fail(
              HRESULT_FROM_WIN32(ERROR_HANDLE_EOF),
              source_name(f) + " ended early: it changed while the image was being written");
        }
        writer.read_ahead_.advance(got);
        wrote(got);
        off += got;
        at += got;
      }
    }
  }
  bool grew = false;  // copy_files asks the status once the whole file is copied
  while (off < data_end) {
    if (stopping()) return fail(E_ABORT);
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(data_end - off, kParallelBufferBytes));
    const bool last = u.ends_file && off + n == f.size;
    if (HRESULT hr = read_exactly(src, f, buf, off, n, last, grew); FAILED(hr)) return hr;
    std::size_t len = n;
    if (const std::size_t tail = len % kSectorSize; tail != 0) {
      std::memset(buf + len, 0, kSectorSize - tail);
      len += kSectorSize - tail;
    }
    if (HRESULT hr = write(buf, len, at); FAILED(hr)) return hr;
    off += n;
    at += len;
  }
  // Whether a large file grew is asked once all of it has been copied
  // (copy_files), whichever thread copied its last piece.
  if (!u.ends_file) return S_OK;
  return zeros(buf, pad_bytes(f), at);
}

void OutputWriter::ParallelCopy::run() {
  // The buffer has a sector more than it fills, for the byte that tells a
  // file's end.
  std::unique_ptr<std::uint8_t[]> buf(new (std::nothrow)
                                          std::uint8_t[kParallelBufferBytes + kSectorSize]);
  if (!buf) fail(E_OUTOFMEMORY, "out of memory");
  Unit u;
  while (buf) {
    {
      std::lock_guard<std::mutex> lk(m);
      if (failed.load() || !take(u)) break;
    }
    if (stopping()) {
      fail(E_ABORT);
      break;
    }
    if (FAILED(u.piece ? copy_piece(u, buf.get()) : copy_small(u, buf.get()))) break;
  }
  {
    std::lock_guard<std::mutex> lk(m);
    --running;
  }
  progress.notify_one();
}

bool OutputWriter::copies_in_parallel() const {
  if (!fs::kPositionedCopy || copy_threads_ == 0 || !image_file_.is_open() || disc_ || observer_) {
    return false;
  }
  fs::FileStatus st;
  return image_file_.status(st) == 0 && st.is_regular();
}

HRESULT OutputWriter::copy_files(const tree::PendingFiles& files, bool pads,
                                 std::vector<GrownFile>& grown, std::uint32_t& sectors) {
  grown.clear();
  sectors = 0;
  if (HRESULT hr = flush_output(); FAILED(hr)) return hr;
  const std::uint64_t start = std::uint64_t{flushed_sectors_} * kSectorSize;
  ParallelCopy copy(*this, files, pads, start);
  std::vector<std::unique_ptr<Thread>> threads;
  for (unsigned i = 0; i < copy_threads_; ++i) {
    auto t = std::make_unique<Thread>();
    {
      std::lock_guard<std::mutex> lk(copy.m);
      ++copy.running;
    }
    if (FAILED(t->start([&copy] { copy.run(); }))) {
      std::lock_guard<std::mutex> lk(copy.m);
      --copy.running;
      break;
    }
    threads.push_back(std::move(t));
  }
  if (threads.empty()) return S_FALSE;
  // This thread keeps the read-ahead fed and reports the progress; the
  // sectors written only grow, whatever order the threads finish in.
  std::size_t read_ahead_next = 0;
  std::unique_lock<std::mutex> lk(copy.m);
  for (std::uint64_t seen = 0;;) {
    lk.unlock();
    while (read_ahead_next < files.size() && read_ahead_.wants_more()) {
      const tree::PendingFile& f = files[read_ahead_next++];
      if (!f.contents && f.size > 0) read_ahead_.add(f.source_path.str(), f.size);
    }
    lk.lock();
    copy.progress.wait(lk, [&] { return copy.running == 0 || copy.done != seen; });
    seen = copy.done;
    const bool ended = copy.running == 0;
    lk.unlock();
    const auto sectors = static_cast<std::uint32_t>(start / kSectorSize + seen / kSectorSize);
    if (sectors != flushed_sectors_) {
      flushed_sectors_ = sectors;
      report_progress();
    }
    lk.lock();
    if (ended) break;
  }
  const HRESULT result = copy.result;
  const std::string reason = copy.reason;
  grown = std::move(copy.grown);
  copy.grown.clear();
  lk.unlock();
  threads.clear();  // joins
  if (FAILED(result)) return reason.empty() ? result : fail_with(result, reason);
  // The system's copy reads no further than asked, and the pieces of a
  // large file end on several threads: the status tells, now that all are
  // copied, whether it grew meanwhile.
  for (std::size_t i = 0; i < files.size(); ++i) {
    fs::File src;
    if (ParallelCopy::large(files[i]) && src.open_copy_source(files[i].source_path.str()) == 0) {
      copy.note_grown(i, src);
    }
  }
  grown.insert(grown.end(), copy.grown.begin(), copy.grown.end());
  std::sort(grown.begin(), grown.end(),
            [](const GrownFile& a, const GrownFile& b) { return a.index < b.index; });
  sectors = flushed_sectors_ - static_cast<std::uint32_t>(start / kSectorSize);
  // What follows the files is written at the file's position again.
  if (int err = image_file_.seek(std::uint64_t{flushed_sectors_} * kSectorSize); err != 0) {
    return fail_with(fs::hresult_from_runtime(err), "the image file could not be written");
  }
  return S_OK;
}

}  // namespace viz::burner
