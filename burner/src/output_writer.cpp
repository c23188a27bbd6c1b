#include "output_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/check.h"
#include "base/sector.h"
#include "drive/drive_control.h"
#include "drive/recording_session.h"
#include "job_runner.h"

namespace viz::burner {

static_assert(kOutputBufferBytes == drive::kWriteDataBytes);

namespace {

// Reasons reported on another thread, to be reported again on the job's.
using Reasons = std::vector<std::pair<std::string, std::int32_t>>;

CodedCheckSink kept_in(Reasons& reasons) {
  return [&reasons](std::string_view text, std::int32_t code) {
    reasons.emplace_back(std::string(text), code);
  };
}

}  // namespace

OutputWriter::OutputWriter(drive::DriveControl& drive, JobRunner& runner,
                           fs::ReadAhead::Hint read_ahead_hint,
                           fs::ReadAheadLimits read_ahead_limits, unsigned copy_threads)
    : read_ahead_(std::move(read_ahead_hint), read_ahead_limits),
      drive_(drive),
      runner_(runner),
      buffer_(drive.write_data()),
      copy_threads_(copy_threads) {}

void OutputWriter::clear() {
  buffer_ = drive_.write_data();
  disc_ = nullptr;
  capacity_ = kOutputBufferBytes;
  fill_ = 0;
  image_sectors_ = 0;
  announced_sectors_ = 0;
  source_bytes_ = 0;
  flushed_sectors_ = 0;
  close_image_file();
  source_image_file_.close();
  read_ahead_.cancel();
}

HRESULT OutputWriter::use_file_only_buffer() {
  if (fill_ != 0) return E_UNEXPECTED;
  if (!file_only_buffer_) {
    file_only_buffer_.reset(new (std::nothrow) std::uint8_t[kFileOnlyBufferBytes]);
    if (!file_only_buffer_) return S_OK;  // the write request's buffer serves as well
  }
  buffer_ = file_only_buffer_.get();
  capacity_ = kFileOnlyBufferBytes;
  // With the size known, the file system can set the image's room aside
  // at once: on one that allocates when writing back, each page written
  // then costs about a third less.
  reserved_ = image_file_.is_open() &&
              image_file_.reserve(std::uint64_t{image_sectors_} * viz::kSectorSize);
  return S_OK;
}

int OutputWriter::close_image_file() {
  fs::FileStatus st;
  if (reserved_ && image_file_.status(st) == 0 &&
      st.size < std::uint64_t{image_sectors_} * viz::kSectorSize) {
    image_file_.release_reserve();
  }
  reserved_ = false;
  return image_file_.close();
}

StopLevel OutputWriter::get_stop_level() {
  return runner_.get_stop_level();
}

HRESULT OutputWriter::make_room() {
  return fill_ == capacity_ ? flush_output() : S_OK;
}

HRESULT OutputWriter::write_output(const void* bytes, std::uint32_t n) {
  auto* p = static_cast<const std::uint8_t*>(bytes);
  while (n > 0) {
    if (HRESULT hr = make_room(); FAILED(hr)) return hr;
    const std::uint32_t take = std::min(n, capacity_ - fill_);
    std::memcpy(buffer_ + fill_, p, take);
    fill_ += take;
    p += take;
    n -= take;
  }
  return S_OK;
}

HRESULT OutputWriter::flush_output() {
  if (fill_ == 0) return S_OK;
  // Every buffer looks, whatever its targets: a test write into no file and
  // no disc would otherwise run to its end past a stop request.
  if (runner_.get_stop_level() != StopLevel::kRun) return E_ABORT;
  if (feeding_) return hand_over();
  const auto sectors = static_cast<std::uint32_t>(viz::sectors_for(fill_));
  // Most discs take the whole buffer whatever the fill, so what lies after
  // the image's end on it is zeros, never the bytes of an earlier buffer.
  const std::uint32_t padded = disc_ ? capacity_ : sectors * viz::kSectorSize;
  std::memset(buffer_ + fill_, 0, padded - fill_);
  if (disc_) {
    // The drive takes its data from the write request, never from elsewhere.
    if (buffer_ != drive_.write_data()) return E_UNEXPECTED;
    if (HRESULT hr = disc_->write(flushed_sectors_, sectors); FAILED(hr)) return hr;
    const std::uint64_t sum = buffer_checksum({buffer_, sectors * viz::kSectorSize});
    std::lock_guard<std::mutex> g(checksums_lock_);
    checksums_.push_back({flushed_sectors_, sectors, sum});
  }
  if (HRESULT hr = write_image_file(buffer_, sectors * viz::kSectorSize); FAILED(hr)) return hr;
  flushed_sectors_ += sectors;
  fill_ = 0;
  report_progress();
  return S_OK;
}

HRESULT OutputWriter::write_image_file(const std::uint8_t* bytes, std::uint32_t n) {
  if (image_file_.is_open()) {
    if (int err = image_file_.write(bytes, n); err != 0) {
      if (err == fs::kErrIntr) return E_ABORT;  // a stop came while a pipe was full
      if (err == fs::kErrPipe) {
        return fail_with(HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE),
                         "the program reading the image file's pipe stopped reading");
      }
      // The system's error, as the Windows error it means (a full disk: ERROR_DISK_FULL).
      return fail_with(fs::hresult_from_runtime(err), "the image file could not be written");
    }
  }
  if (observer_) observer_({bytes, n});
  return S_OK;
}

HRESULT OutputWriter::hand_over() {
  if (fed_ == nullptr) return FAILED(feed_.result()) ? feed_.result() : E_ABORT;
  const auto sectors = static_cast<std::uint32_t>(viz::sectors_for(fill_));
  // The zeros behind the image's end fill whole 16-sector buffers, which
  // every disc but DVD-R and DVD-RW sequential receives.
  const std::uint32_t unit = drive::kWriteBufferSectors;
  const std::uint32_t padded = (sectors + unit - 1) / unit * unit * viz::kSectorSize;
  std::memset(buffer_ + fill_, 0, padded - fill_);
  FedSectors& fed = fed_->extra;
  fed.sectors = sectors;
  for (std::uint32_t k = 0; k * unit < sectors; ++k) {
    const std::uint32_t n = std::min(unit, sectors - k * unit);
    fed.sums[k] = buffer_checksum(
        {buffer_ + std::size_t{k} * unit * viz::kSectorSize, std::size_t{n} * viz::kSectorSize});
  }
  queued_sectors_ += sectors;
  feed_.push(fed_);
  fill_ = 0;
  fed_ = feed_.acquire();
  if (fed_ == nullptr) return FAILED(feed_.result()) ? feed_.result() : E_ABORT;
  buffer_ = fed_->bytes.data() + drive::kWriteDataOffset;
  return S_OK;
}

HRESULT OutputWriter::send_fed_buffers() {
  const std::uint32_t unit = drive::kWriteBufferSectors;
  while (FeedQueue::Buffer* b = feed_.pop()) {
    const FedSectors fed = b->extra;
    // Every buffer looks, as flush_output does.
    HRESULT hr = runner_.get_stop_level() != StopLevel::kRun
                     ? E_ABORT
                     : disc_->write(b->bytes, flushed_sectors_, fed.sectors);
    if (SUCCEEDED(hr)) {
      {
        std::lock_guard<std::mutex> g(checksums_lock_);
        for (std::uint32_t k = 0; k * unit < fed.sectors; ++k) {
          checksums_.push_back(
              {flushed_sectors_ + k * unit, std::min(unit, fed.sectors - k * unit), fed.sums[k]});
        }
      }
      hr = write_image_file(b->bytes.data() + drive::kWriteDataOffset,
                            fed.sectors * viz::kSectorSize);
    }
    feed_.release(b);
    if (FAILED(hr)) {
      feed_.end(hr);
      return hr;
    }
    flushed_sectors_ += fed.sectors;
    report_progress();
  }
  return feed_.result();
}

HRESULT OutputWriter::feed_disc(const std::function<HRESULT()>& produce) {
  if (disc_ == nullptr || fill_ != 0) return E_UNEXPECTED;
  const std::uint32_t sectors = disc_->write_sectors();
  if (sectors == 0 || sectors > drive::kMaxWriteSectors) return E_UNEXPECTED;
  if (FAILED(feed_.allocate(kDiscFeedBuffers, drive::kWriteDataOffset + drive::kMaxWriteDataBytes,
                            drive::kWriteDataOffset))) {
    return fail_with(E_OUTOFMEMORY, "no memory for the buffers the disc is written from");
  }
  feed_.reset();
  fed_ = feed_.acquire();
  buffer_ = fed_->bytes.data() + drive::kWriteDataOffset;
  capacity_ = sectors * viz::kSectorSize;
  queued_sectors_ = flushed_sectors_;
  feeding_ = true;

  Reasons reasons;
  HRESULT made = S_OK;
  const auto read_source = [&] {
    // What the checks on this thread report is the job's: kept, and
    // reported again on the job's thread once this one has ended.
    CheckTraceScope scope(kept_in(reasons));
    try {
      made = produce();
      if (SUCCEEDED(made)) made = flush_output();
    } catch (const std::bad_alloc&) {
      made = fail_with(E_OUTOFMEMORY, "out of memory while the source was read");
    }
    feed_.end(FAILED(made) ? made : S_OK);
  };
  HRESULT sent = S_OK;
  std::thread reader;
  try {
    reader = std::thread(read_source);
  } catch (const std::system_error&) {
    sent = fail_with(E_OUTOFMEMORY, "no thread could be started to read the source");
    feed_.end(sent);
  }
  if (reader.joinable()) {
    try {
      sent = send_fed_buffers();
    } catch (const std::bad_alloc&) {
      sent = fail_with(E_OUTOFMEMORY, "out of memory while the disc was written");
      feed_.end(sent);
    }
    reader.join();
  }
  feeding_ = false;
  fed_ = nullptr;
  buffer_ = drive_.write_data();
  capacity_ = kOutputBufferBytes;
  fill_ = 0;
  for (const auto& [text, code] : reasons) fail_with(code, text);
  if (FAILED(sent)) return sent;
  return FAILED(feed_.result()) ? feed_.result() : made;
}

void OutputWriter::clear_checksums() {
  std::lock_guard<std::mutex> g(checksums_lock_);
  checksums_.clear();
}

std::vector<BufferChecksum> OutputWriter::checksums() const {
  std::lock_guard<std::mutex> g(checksums_lock_);
  return checksums_;
}

int OutputWriter::create_image_file(const std::string& path) {
  const int err = image_file_.create_write(path);
  // A pipe whose reader stops reading holds a write; a stop ends it.
  if (err == 0) {
    image_file_.set_stop_check([this] { return runner_.get_stop_level() != StopLevel::kRun; });
  }
  return err;
}

int OutputWriter::open_source_image(const std::string& path, std::uint64_t bytes) {
  const int err = source_image_file_.open_read(path);
  if (err == 0) source_bytes_ = bytes;
  return err;
}

HRESULT OutputWriter::copy_source_image(std::string_view name, std::uint64_t* size_after) {
  return copy_file(source_image_file_, source_bytes_, name, size_after);
}

void OutputWriter::settle_image_size(std::uint32_t sectors) {
  image_sectors_ = sectors;
  announced_sectors_ = sectors;
}

void OutputWriter::report_progress() {
  const std::uint64_t complete =
      image_sectors_ == 0 ? 0
                          : static_cast<std::uint64_t>(flushed_sectors_) * 10000 / image_sectors_;
  runner_.update(runner_.state(), runner_.phase(), static_cast<LONG>(complete), nullptr);
}

HRESULT OutputWriter::copy_whole_sectors(fs::File& file, std::uint64_t size,
                                         std::uint64_t& copied) {
  // What is buffered goes first, so the copy lands right after it.
  if (HRESULT hr = flush_output(); FAILED(hr)) return hr;
  const std::uint64_t whole = size / viz::kSectorSize * viz::kSectorSize;
  while (copied < whole) {
    if (runner_.get_stop_level() != StopLevel::kRun) return E_ABORT;
    const std::uint64_t share = std::max<std::uint64_t>(
        std::uint64_t{image_sectors_} / kDirectCopyReportsPerImage * viz::kSectorSize,
        viz::kSectorSize);
    std::uint64_t chunk = std::min({whole - copied, kDirectCopyChunk, share});
    const std::uint64_t at = static_cast<std::uint64_t>(flushed_sectors_) * viz::kSectorSize;
    if (const std::uint64_t end = (at + chunk) / kDirectCopyBoundary * kDirectCopyBoundary;
        end > at) {
      chunk = end - at;
    }
    int err = 0;
    bool unsupported = false;
    const std::uint64_t got = file.copy_to(image_file_, chunk, err, unsupported);
    if (unsupported) return S_OK;  // the buffer copies the rest
    if (err != 0) return fs::hresult_from_runtime(err);
    if (got < chunk) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    read_ahead_.advance(got);
    copied += got;
    flushed_sectors_ += static_cast<std::uint32_t>(got / viz::kSectorSize);
    report_progress();
  }
  return S_OK;
}

HRESULT OutputWriter::copy_file(fs::File& file, std::uint64_t size, std::string_view name,
                                std::uint64_t* size_after) {
  std::uint64_t copied = 0;
  // Where the file's first byte lands in the image (files are copied from
  // their start, and the buffer is flushed before a direct copy). Asked only
  // without a disc: while one is fed, the count is the sending thread's.
  const auto lands_at = [this] {
    return (static_cast<std::uint64_t>(flushed_sectors_) + viz::sectors_for(fill_)) *
           viz::kSectorSize;
  };
  if (!disc_ && size >= kDirectCopyMinBytes && image_file_.is_open() && !observer_ &&
      lands_at() % kDirectCopyAlignment == 0) {
    if (HRESULT hr = copy_whole_sectors(file, size, copied); FAILED(hr)) return hr;
  }
  std::uint64_t remaining = size - copied;
  while (remaining > 0) {
    if (HRESULT hr = make_room(); FAILED(hr)) return hr;
    const std::uint32_t want =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, capacity_ - fill_));
    int err = 0;
    std::size_t got = 0;
    if (!read_ahead_.awake()) {
      got = file.read_cached(buffer_ + fill_, want);
      // Storage is being waited on: the files after this one get hinted.
      if (got < want) read_ahead_.wake();
    }
    if (got < want) got += file.read(buffer_ + fill_ + got, want - got, err);
    if (err != 0) {
      return fail_with(fs::hresult_from_runtime(err),
                       std::string(name.empty() ? "a source file" : name) + " could not be read");
    }
    if (got < want) {
      return fail_with(HRESULT_FROM_WIN32(ERROR_HANDLE_EOF),
                       std::string(name.empty() ? "a source file" : name) +
                           " ended early: it changed while the image was being written");
    }
    read_ahead_.advance(want);
    fill_ += want;
    remaining -= want;
  }
  // The next bytes start on a sector boundary.
  const std::uint32_t tail = fill_ % viz::kSectorSize;
  if (tail != 0) {
    std::memset(buffer_ + fill_, 0, viz::kSectorSize - tail);
    fill_ += viz::kSectorSize - tail;
  }
  if (size_after) {
    // A file that grew reads as long as it was: only its status tells.
    fs::FileStatus st;
    *size_after = file.status(st) == 0 && st.is_regular() && st.size > size ? st.size : size;
  }
  return S_OK;
}

}  // namespace viz::burner
