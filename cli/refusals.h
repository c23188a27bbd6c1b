// The refusals before a job, in words: what the drive and its disc allow,
// whether the image fits, and how a refusal is told.
#pragma once

#include <optional>
#include <string>

#include "component.h"

namespace viz::cli {

// "drive 0"
std::string drive_words(LONG index);

// What the drive and its disc allow, checked before a job: a refusal in
// words (the caller exits 1), or nothing. An empty drive is no refusal: the
// job waits for a disc, and the user is told so.
enum class DiscJob { kWrite, kTestWrite, kErase };
std::optional<std::string> refusal(Component& c, LONG index, DiscJob job, bool force);

// What comes before any look at the disc of a disc job: a drive that
// another job holds is refused as busy, whatever its disc, and an open
// tray that can close is closed (a recording's eject left it open), as
// 'vizburn load' does, and the user told so. A refusal in words with its
// code, or nothing.
struct Refusal {
  std::string words;
  HRESULT code = E_FAIL;
};
std::optional<Refusal> prepare_disc_drive(Component& c, LONG index, bool quiet);

// An image that does not fit the disc, in the words the component gives
// its refusal: the job would refuse it too, before touching the disc.
// `sectors` is the image's size (0 when it could not be computed).
std::optional<std::string> too_large(Component& c, LONG index, LONG sectors);

// A refusal before the job: words on stderr, and the job's JSON object when
// asked. Returns kExitFailed.
int refuse(const char* command, const std::string& words, bool json_out, HRESULT code = E_FAIL);

}  // namespace viz::cli
