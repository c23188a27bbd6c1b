// Hands whole sectors to the image sink and counts them, so that a writer can
// say how many sectors reached the sink when it stops on a failure.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "tree/image_sink.h"
#include "udf/builder.h"
#include "udf/primitives.h"

namespace viz::udf::detail {

using Sector = std::array<std::uint8_t, kSectorSize>;

class SectorWriter {
 public:
  explicit SectorWriter(tree::ImageSink& sink) : sink_(sink) {}

  HRESULT put(const std::uint8_t* sector) {
    const HRESULT hr = sink_.write_output(sector, kSectorSize);
    if (SUCCEEDED(hr)) ++sectors_;
    return hr;
  }
  HRESULT put(const Sector& sector) { return put(sector.data()); }
  HRESULT put_zero() {
    static constexpr Sector kZero{};
    return put(kZero);
  }
  std::uint32_t sectors() const { return sectors_; }
  WriteResult result(HRESULT hr) const { return WriteResult{hr, sectors_}; }

 private:
  tree::ImageSink& sink_;
  std::uint32_t sectors_ = 0;
};

// Collects a byte stream (file identifiers that may cross sector
// boundaries) and hands it on in whole sectors; the last one zero-filled.
class SectorStream {
 public:
  explicit SectorStream(SectorWriter& out) : out_(out) {}

  // Where the next piece goes: at least kSectorSize zeroed bytes, filled
  // by the caller before commit(n).
  std::uint8_t* tail() { return buffer_.data() + used_; }
  HRESULT commit(std::size_t n) {
    used_ += n;
    if (used_ < kSectorSize) return S_OK;
    const HRESULT hr = out_.put(buffer_.data());
    if (FAILED(hr)) return hr;
    used_ -= kSectorSize;
    std::memmove(buffer_.data(), buffer_.data() + kSectorSize, used_);
    std::memset(buffer_.data() + used_, 0, buffer_.size() - used_);
    return S_OK;
  }
  // Zero-fills and writes a partly used sector.
  HRESULT finish() {
    if (used_ == 0) return S_OK;
    const HRESULT hr = out_.put(buffer_.data());
    if (SUCCEEDED(hr)) {
      used_ = 0;
      buffer_.fill(0);
    }
    return hr;
  }

 private:
  SectorWriter& out_;
  // One sector plus room for the largest piece that may spill over.
  std::array<std::uint8_t, 2 * kSectorSize> buffer_{};
  std::size_t used_ = 0;
};

}  // namespace viz::udf::detail
