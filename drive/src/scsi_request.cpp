/*
 * Builds SCSI pass-through requests in a buffer the caller owns, readies them for another send and
 * bounds the data that comes back. The requested length is also kept outside the buffer, because
 * the system overwrites the transfer length in the header with what it moved; a resend must
 * therefore put it back first.
 */
#include "scsi_request.h"

#include <algorithm>
#include <cstring>

namespace viz::drive {

std::size_t Request::init(Direction direction, const mmc::Cdb& cdb, std::uint32_t data_length,
                          bool clear_data) {
  std::memset(base_, 0, kReqData);
  // Clears at most the local data size, so a request over a larger write buffer does not have all
  // of it wiped.
  if (clear_data) std::memset(base_ + kReqData, 0, std::min(capacity_, kLocalDataBytes));
  put_le16(base_ + kReqLength, kHeaderBytes);
  base_[kReqTargetId] = 1;
  base_[kReqSenseInfoLength] = static_cast<std::uint8_t>(kReqSenseBytes);
  base_[kReqDataIn] = static_cast<std::uint8_t>(direction);
  put_le32(base_ + kReqDataTransferLength, data_length);
  put_le32(base_ + kReqTimeOutValue, kTimeoutSeconds);
  put_le32(base_ + kReqDataBufferOffset, kReqData);
  put_le32(base_ + kReqSenseInfoOffset, kReqSense);
  set_cdb(cdb);
  requested_ = data_length;
  size_ = kReqData + data_length;
  return size_;
}

void Request::set_cdb(const mmc::Cdb& cdb) {
  // Zeroed first so that no bytes of a longer earlier CDB stay behind a shorter one.
  std::memset(base_ + kReqCdb, 0, kReqCdbBytes);
  std::memcpy(base_ + kReqCdb, cdb.bytes().data(), cdb.length());
  base_[kReqCdbLength] = cdb.length();
}

BoundedReader Request::reply() const {
  std::size_t n = std::min<std::size_t>(requested_, capacity_);
  n = std::min<std::size_t>(n, get_le32(base_ + kReqDataTransferLength));
  return BoundedReader(std::span<const std::uint8_t>(base_ + kReqData, n));
}

void Request::prepare_resend() {
  base_[kReqScsiStatus] = 0;
  std::memset(base_ + kReqSense, 0, kReqSenseBytes);
  put_le32(base_ + kReqDataTransferLength, requested_);
}

std::size_t Request::resend_as_out(std::uint32_t length) {
  // The outcome of the previous command goes; the data area stays.
  base_[kReqScsiStatus] = 0;
  std::memset(base_ + kReqSense, 0, kReqSenseBytes);
  base_[kReqDataIn] = static_cast<std::uint8_t>(Direction::kOut);
  put_le32(base_ + kReqDataTransferLength, length);
  requested_ = length;
  size_ = kReqData + length;
  return size_;
}

}  // namespace viz::drive
