// The part of the file layer that is the same on every system.
#include "platform/fs.h"

namespace viz::fs {

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    pipe_ = o.pipe_;
    stop_check_ = std::move(o.stop_check_);
    o.fd_ = -1;
  }
  return *this;
}

}  // namespace viz::fs
