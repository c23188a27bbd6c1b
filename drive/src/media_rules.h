// Every rule the drive layer keeps for one kind of disc, in one row per MMC
// profile: what it is, how it is prepared, written, closed, tidied up after
// a failure and erased. A new medium is a new row of kMedia
// (disc_types.cpp); the code that records reads only its row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "mmc/commands.h"

namespace viz::drive {

enum class Family : std::uint8_t { kNone, kCd, kDvd, kBd };

// A test write: the drive simulates it, refuses it (refused here before
// anything changes the disc), or is left to answer.
enum class TestWrite : std::uint8_t { kLeftToDrive, kSimulates, kRefused };

// FORMAT UNIT as this disc takes it: the full format over the whole disc
// (DVD+RW), or the format the disc offers in READ FORMAT CAPACITIES (BD-RE).
enum class Format : std::uint8_t { kFullFormat, kOffered };

// What is done to the disc before the write parameters.
enum class Preparation : std::uint8_t {
  kNone,
  kFormat,           // formatted afresh for every recording
  kFormatWhenBlank,  // formatted and waited for when it holds no format
};

// Where the free room before a recording comes from.
enum class Room : std::uint8_t {
  kBlankTrack,        // the invisible track of a blank disc
  kFullFormat,        // the full format's size (formatted afresh anyway)
  kFormatted,         // the format it has (or the last block)
  kFormattedOrOffer,  // the format it has, or the one a blank disc offers
};

enum class ReserveTrack : std::uint8_t {
  kNever,
  kAlways,
  kUnlessDeclined,  // unless the job's reserve-track setting is off
};

// How an erase starts: BLANK (minimal, IMMED), or FORMAT UNIT.
enum class Erase : std::uint8_t { kBlank, kFormat };

enum class DiscStep : std::uint8_t {
  kFlushCache,
  kCloseTrack,
  kCloseSession,
  kFinalizeSession,
  kWaitFormat,
};

// Up to three steps, run in order.
struct Steps {
  std::array<DiscStep, 3> step{};
  std::size_t count = 0;
  constexpr std::span<const DiscStep> list() const { return {step.data(), count}; }
};

constexpr Steps steps() {
  return {};
}
constexpr Steps steps(DiscStep a) {
  return {{a}, 1};
}
constexpr Steps steps(DiscStep a, DiscStep b) {
  return {{a, b}, 2};
}
constexpr Steps steps(DiscStep a, DiscStep b, DiscStep c) {
  return {{a, b, c}, 3};
}

struct MediumRow {
  std::uint32_t profile;
  std::int32_t type;  // ZKVIZIvidev_DiscType
  Family family;
  TestWrite test_write;
  // Recorded over in place, whatever its disc status says.
  bool overwritable;
  // Recorded at once in written parts (DVD-R, DVD-RW sequential): the
  // write parameters ask for it, and a write sends only the filled part
  // of the buffer (every other disc gets the whole buffer).
  bool sequential;
  // A recordable kind that is not recorded here (BD-R random recording).
  bool refused;
  Format format;
  Preparation preparation;
  Room room;
  bool write_parameters;  // BD media have no write types
  ReserveTrack reserve;
  // The CLOSE TRACK/SESSION function of the session closed with finalize.
  std::uint8_t finalize_function;
  Steps closing;       // after a complete recording
  Steps abort;         // after a failed one; all run, whatever each gives
  Erase erase;         // what starts an erase
  Steps erase_finish;  // once the drive has done the erase
  Steps erase_abort;   // after a failed erase
};

// The row of `profile`; a profile without a row gets the row of an unknown
// disc (type Unknown, recorded and closed as a CD-R is).
const MediumRow& medium_row(std::uint32_t profile);

}  // namespace viz::drive
