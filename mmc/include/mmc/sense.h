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

// An additional sense code with its qualifier, and its words in the
// standards (SPC-3, MMC-5).
struct AdditionalSense {
  std::uint8_t asc;
  std::uint8_t ascq;
  const char* words;
};

// The pairs a writer reports, by name: the virtual writer answers with
// these, the drive layer names them in its messages and traces.
namespace code {
inline constexpr AdditionalSense kNoAdditionalSense{0x00, 0x00, "NO ADDITIONAL SENSE INFORMATION"};
inline constexpr AdditionalSense kNotReadyCauseNotReportable{
    kAscNotReady, 0x00, "LOGICAL UNIT NOT READY, CAUSE NOT REPORTABLE"};
inline constexpr AdditionalSense kBecomingReady{kAscNotReady, kAscqBecomingReady,
                                                "LOGICAL UNIT IS IN PROCESS OF BECOMING READY"};
inline constexpr AdditionalSense kFormatInProgress{kAscNotReady, kAscqFormatInProgress,
                                                   "LOGICAL UNIT NOT READY, FORMAT IN PROGRESS"};
inline constexpr AdditionalSense kOperationInProgress{
    kAscNotReady, kAscqOperationInProgress, "LOGICAL UNIT NOT READY, OPERATION IN PROGRESS"};
inline constexpr AdditionalSense kLongWriteInProgress{
    kAscNotReady, kAscqLongWriteInProgress, "LOGICAL UNIT NOT READY, LONG WRITE IN PROGRESS"};
inline constexpr AdditionalSense kWriteError{0x0C, 0x00, "WRITE ERROR"};
inline constexpr AdditionalSense kUnrecoveredReadError{0x11, 0x00, "UNRECOVERED READ ERROR"};
inline constexpr AdditionalSense kParameterListLengthError{0x1A, 0x00,
                                                           "PARAMETER LIST LENGTH ERROR"};
inline constexpr AdditionalSense kInvalidCommandOperationCode{kAscInvalidCommandOperationCode, 0x00,
                                                              "INVALID COMMAND OPERATION CODE"};
inline constexpr AdditionalSense kLbaOutOfRange{kAscLbaOutOfRange, 0x00,
                                                "LOGICAL BLOCK ADDRESS OUT OF RANGE"};
inline constexpr AdditionalSense kInvalidAddressForWrite{
    kAscLbaOutOfRange, kAscqInvalidAddressForWrite, "INVALID ADDRESS FOR WRITE"};
inline constexpr AdditionalSense kInvalidFieldInCdb{kAscInvalidFieldInCdb, 0x00,
                                                    "INVALID FIELD IN CDB"};
inline constexpr AdditionalSense kInvalidFieldInParameterList{kAscInvalidFieldInParameterList, 0x00,
                                                              "INVALID FIELD IN PARAMETER LIST"};
inline constexpr AdditionalSense kParameterNotSupported{kAscInvalidFieldInParameterList, 0x01,
                                                        "PARAMETER NOT SUPPORTED"};
inline constexpr AdditionalSense kParameterValueInvalid{kAscInvalidFieldInParameterList, 0x02,
                                                        "PARAMETER VALUE INVALID"};
inline constexpr AdditionalSense kWriteProtected{0x27, 0x00, "WRITE PROTECTED"};
inline constexpr AdditionalSense kMediumMayHaveChanged{
    kAscMediumMayHaveChanged, 0x00, "NOT READY TO READY CHANGE, MEDIUM MAY HAVE CHANGED"};
inline constexpr AdditionalSense kPowerOnOrReset{kAscPowerOnOrReset, 0x00,
                                                 "POWER ON, RESET, OR BUS DEVICE RESET OCCURRED"};
inline constexpr AdditionalSense kCommandSequenceError{0x2C, 0x00, "COMMAND SEQUENCE ERROR"};
inline constexpr AdditionalSense kIncompatibleMedium{0x30, 0x00, "INCOMPATIBLE MEDIUM INSTALLED"};
inline constexpr AdditionalSense kCannotWriteIncompatibleFormat{
    0x30, 0x05, "CANNOT WRITE MEDIUM, INCOMPATIBLE FORMAT"};
inline constexpr AdditionalSense kSavingParametersNotSupported{0x39, 0x00,
                                                               "SAVING PARAMETERS NOT SUPPORTED"};
inline constexpr AdditionalSense kMediumNotPresent{kAscMediumNotPresent, 0x00,
                                                   "MEDIUM NOT PRESENT"};
inline constexpr AdditionalSense kMediumNotPresentTrayClosed{kAscMediumNotPresent, kAscqTrayClosed,
                                                             "MEDIUM NOT PRESENT, TRAY CLOSED"};
inline constexpr AdditionalSense kMediumNotPresentTrayOpen{kAscMediumNotPresent, kAscqTrayOpen,
                                                           "MEDIUM NOT PRESENT, TRAY OPEN"};
inline constexpr AdditionalSense kMediumRemovalPrevented{
    kAscMediaLoadOrEjectFailed, kAscqMediumRemovalPrevented, "MEDIUM REMOVAL PREVENTED"};
inline constexpr AdditionalSense kIllegalModeForThisTrack{0x64, 0x00,
                                                          "ILLEGAL MODE FOR THIS TRACK"};
inline constexpr AdditionalSense kIncompleteTrackInSession{
    0x72, 0x03, "SESSION FIXATION ERROR, INCOMPLETE TRACK IN SESSION"};
inline constexpr AdditionalSense kNoMoreTrackReservations{0x72, 0x05,
                                                          "NO MORE TRACK RESERVATIONS ALLOWED"};
inline constexpr AdditionalSense kPowerCalibrationAreaError{0x73, 0x03,
                                                            "POWER CALIBRATION AREA ERROR"};
}  // namespace code

// Every named pair, in the order of the codes.
inline constexpr AdditionalSense kAdditionalSenses[] = {
    code::kNoAdditionalSense,
    code::kNotReadyCauseNotReportable,
    code::kBecomingReady,
    code::kFormatInProgress,
    code::kOperationInProgress,
    code::kLongWriteInProgress,
    code::kWriteError,
    code::kUnrecoveredReadError,
    code::kParameterListLengthError,
    code::kInvalidCommandOperationCode,
    code::kLbaOutOfRange,
    code::kInvalidAddressForWrite,
    code::kInvalidFieldInCdb,
    code::kInvalidFieldInParameterList,
    code::kParameterNotSupported,
    code::kParameterValueInvalid,
    code::kWriteProtected,
    code::kMediumMayHaveChanged,
    code::kPowerOnOrReset,
    code::kCommandSequenceError,
    code::kIncompatibleMedium,
    code::kCannotWriteIncompatibleFormat,
    code::kSavingParametersNotSupported,
    code::kMediumNotPresent,
    code::kMediumNotPresentTrayClosed,
    code::kMediumNotPresentTrayOpen,
    code::kMediumRemovalPrevented,
    code::kIllegalModeForThisTrack,
    code::kIncompleteTrackInSession,
    code::kNoMoreTrackReservations,
    code::kPowerCalibrationAreaError,
};

// The words of a pair, or null for one not listed.
constexpr const char* additional_sense_words(std::uint8_t asc, std::uint8_t ascq) {
  for (const AdditionalSense& a : kAdditionalSenses)
    if (a.asc == asc && a.ascq == ascq) return a.words;
  return nullptr;
}

}  // namespace viz::mmc::sense
