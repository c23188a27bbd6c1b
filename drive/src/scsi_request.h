// One SCSI pass-through request in the buffered layout: the 44-byte header,
// the 24-byte sense area at 48 and the data area at 80.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "mmc/commands.h"
#include "mmc/sense.h"
#include "platform/scsi.h"

namespace viz::drive {

enum class Direction : std::uint8_t { kOut = 0, kIn = 1 };

// Header fields (little-endian) and areas, as the pass-through call takes them.
constexpr std::size_t kReqLength = scsi::kOffLength;
constexpr std::size_t kReqScsiStatus = scsi::kOffScsiStatus;
constexpr std::size_t kReqTargetId = scsi::kOffTargetId;
constexpr std::size_t kReqCdbLength = scsi::kOffCdbLength;
constexpr std::size_t kReqSenseInfoLength = scsi::kOffSenseInfoLength;
constexpr std::size_t kReqDataIn = scsi::kOffDataIn;
constexpr std::size_t kReqDataTransferLength = scsi::kOffDataTransferLength;
constexpr std::size_t kReqTimeOutValue = scsi::kOffTimeOutValue;
constexpr std::size_t kReqDataBufferOffset = scsi::kOffDataBufferOffset;
constexpr std::size_t kReqSenseInfoOffset = scsi::kOffSenseInfoOffset;
constexpr std::size_t kReqCdb = scsi::kOffCdb;
constexpr std::size_t kReqCdbBytes = scsi::kCdbMaxBytes;
constexpr std::size_t kReqSense = scsi::kSenseOffset;
constexpr std::size_t kReqSenseBytes = scsi::kSenseBytes;
constexpr std::size_t kReqData = scsi::kDataOffset;

constexpr std::uint16_t kHeaderBytes = scsi::kHeaderBytes;
constexpr std::uint32_t kTimeoutSeconds = scsi::kTimeoutSeconds;
constexpr std::size_t kLocalDataBytes = 192;
constexpr std::size_t kLocalRequestBytes = kReqData + kLocalDataBytes;

// SCSI status and sense values the operations test.
constexpr std::uint8_t kStatusGood = scsi::kStatusGood;
constexpr std::uint8_t kStatusCheckCondition = scsi::kStatusCheckCondition;

// A view of a request buffer whose data area holds `data_capacity` bytes.
class Request {
 public:
  Request(std::uint8_t* base, std::size_t data_capacity) : base_(base), capacity_(data_capacity) {}

  // init_scsi_request: clears the header, the sense area and (`clear_data`)
  // the data area, sets the header and puts in the CDB, whose length is its
  // opcode's; returns the size to hand over.
  std::size_t init(Direction direction, const mmc::Cdb& cdb, std::uint32_t data_length,
                   bool clear_data = true);
  // Replaces the CDB (and its length) of a built request.
  void set_cdb(const mmc::Cdb& cdb);

  const std::uint8_t* cdb_bytes() const { return base_ + kReqCdb; }
  std::uint8_t cdb_length() const { return base_[kReqCdbLength]; }
  std::uint8_t* data() { return base_ + kReqData; }
  std::size_t data_capacity() const { return capacity_; }
  std::uint8_t* bytes() { return base_; }
  std::size_t size() const { return size_; }
  std::uint32_t data_length() const { return requested_; }

  // After a send.
  std::uint8_t status() const { return base_[kReqScsiStatus]; }
  std::uint8_t sense(std::size_t i) const { return base_[kReqSense + i]; }
  std::uint8_t opcode() const { return base_[kReqCdb]; }
  // The data the drive returned: no more than was asked for, than the data
  // area holds, or than the transfer length the system reports back.
  BoundedReader reply() const;

  // Makes a sent request ready to go again as it was built: the outcome of
  // the previous send goes, the CDB and the data area stay.
  void prepare_resend();

  // Turns a reading request into a sending one over the same data area
  // (MODE SELECT after MODE SENSE): direction out, `length` data bytes.
  std::size_t resend_as_out(std::uint32_t length);

 private:
  std::uint8_t* base_;
  std::size_t capacity_;
  std::size_t size_ = 0;
  std::uint32_t requested_ = 0;
};

// A request with the 192-byte data area of every command but the writes.
class LocalRequest {
 public:
  LocalRequest() : view_(bytes_.data(), kLocalDataBytes) {}
  LocalRequest(const LocalRequest&) = delete;
  LocalRequest& operator=(const LocalRequest&) = delete;
  Request& operator*() { return view_; }
  Request* operator->() { return &view_; }

 private:
  alignas(8) std::array<std::uint8_t, kLocalRequestBytes> bytes_{};
  Request view_;
};

}  // namespace viz::drive
