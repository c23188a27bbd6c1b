// Sense keys and additional sense codes (SPC-3, MMC-5) that a writer
// reports and the drive layer reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace viz::mmc::sense {

// Fixed-format sense data (SPC-3 4.5.3): its byte offsets, the response
// codes of both formats, and the sense-key specific field, which a NOT
// READY answer fills with the progress of the work (SKSV set, 2 bytes in
// 65536ths).
namespace fixed {
constexpr std::size_t kResponseCode = 0;
constexpr std::size_t kKey = 2;
constexpr std::size_t kAdditionalLength = 7;
constexpr std::size_t kAsc = 12;
constexpr std::size_t kAscq = 13;
constexpr std::size_t kKeySpecific = 15;
constexpr std::size_t kProgress = 16;
constexpr std::size_t kSize = 18;
constexpr std::uint8_t kCurrentErrors = 0x70;
constexpr std::uint8_t kDeferredErrors = 0x71;
constexpr std::uint8_t kSksv = 0x80;
}  // namespace fixed
// Descriptor-format sense: key, ASC and ASCQ in bytes 1 to 3.
namespace descriptor {
constexpr std::size_t kKey = 1;
constexpr std::size_t kAsc = 2;
constexpr std::size_t kAscq = 3;
constexpr std::uint8_t kCurrentErrors = 0x72;
constexpr std::uint8_t kDeferredErrors = 0x73;
}  // namespace descriptor
constexpr std::uint8_t kResponseCodeMask = 0x7F;
constexpr std::uint8_t kKeyMask = 0x0F;

// Sense keys.
constexpr std::uint8_t kNoSense = 0x00;
constexpr std::uint8_t kNotReady = 0x02;
constexpr std::uint8_t kMediumError = 0x03;
constexpr std::uint8_t kHardwareError = 0x04;
constexpr std::uint8_t kIllegalRequest = 0x05;
constexpr std::uint8_t kUnitAttention = 0x06;

// Additional sense codes and their qualifiers.
constexpr std::uint8_t kAscNotReady = 0x04;
constexpr std::uint8_t kAscqBecomingReady = 0x01;
constexpr std::uint8_t kAscqFormatInProgress = 0x04;
constexpr std::uint8_t kAscqOperationInProgress = 0x07;
constexpr std::uint8_t kAscqLongWriteInProgress = 0x08;
constexpr std::uint8_t kAscInvalidCommandOperationCode = 0x20;
constexpr std::uint8_t kAscLbaOutOfRange = 0x21;
constexpr std::uint8_t kAscqInvalidAddressForWrite = 0x02;
constexpr std::uint8_t kAscInvalidFieldInCdb = 0x24;
constexpr std::uint8_t kAscInvalidFieldInParameterList = 0x26;
constexpr std::uint8_t kAscMediumMayHaveChanged = 0x28;
constexpr std::uint8_t kAscPowerOnOrReset = 0x29;
constexpr std::uint8_t kAscParametersChanged = 0x2A;
constexpr std::uint8_t kAscMediumNotPresent = 0x3A;
constexpr std::uint8_t kAscqTrayClosed = 0x01;
constexpr std::uint8_t kAscqTrayOpen = 0x02;
constexpr std::uint8_t kAscMediaLoadOrEjectFailed = 0x53;
constexpr std::uint8_t kAscqMediumRemovalPrevented = 0x02;

}  // namespace viz::mmc::sense
