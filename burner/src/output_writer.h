// The output writer: the one buffer through which every byte of an image
// passes on its way to the image file and the disc. The buffer is the data
// area of the drive's write request, so flushed sectors reach the drive
// without a copy.
#pragma once

#include <cstdint>

#include "iso/image_sink.h"
#include "platform/fs.h"

namespace viz::drive {
class DriveControl;
}

namespace viz::burner {

class JobRunner;

constexpr std::uint32_t kSectorBytes = 2048;
constexpr std::uint32_t kOutputBufferBytes = 32768;

class OutputWriter final : public iso::ImageSink {
 public:
  OutputWriter(drive::DriveControl& drive, JobRunner& runner);

  // Fill 0, counts 0, no files: the start of every job and size query.
  void clear();

  HRESULT write_output(const void* bytes, std::uint32_t n) override;
  int get_stop_level() override;
  // Sends the buffered bytes, zero-padded to whole sectors, to the disc (when
  // the drive is open) and to the image file (when one is open).
  HRESULT flush_output();

  // Streams `size` bytes of an open file through the buffer, reading straight
  // into it, and pads the last partial sector with zeros. A read error fails
  // with the runtime's code; a file that ends early fails with
  // HRESULT_FROM_WIN32(ERROR_HANDLE_EOF): zeros never stand in for data.
  HRESULT copy_file(fs::File& file, std::uint64_t size);

  std::uint32_t image_sectors = 0;
  // Size of an image-file source, taken when it was opened.
  std::uint64_t source_bytes = 0;
  std::uint32_t flushed_sectors = 0;
  fs::File image_file;
  fs::File source_image_file;

 private:
  HRESULT make_room();

  drive::DriveControl& drive_;
  JobRunner& runner_;
  std::uint8_t* buffer_;
  std::uint32_t fill_ = 0;
};

}  // namespace viz::burner
