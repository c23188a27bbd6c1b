// Sense keys and additional sense codes (SPC-3, MMC-5) that a writer
// reports and the drive layer reads.
#pragma once

#include <cstdint>

namespace viz::mmc::sense {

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
constexpr std::uint8_t kAscMediumNotPresent = 0x3A;
constexpr std::uint8_t kAscqTrayClosed = 0x01;
constexpr std::uint8_t kAscqTrayOpen = 0x02;

}  // namespace viz::mmc::sense
