// How far a stop has been asked for: every wait and retry loop of a job
// looks at it.
#pragma once

namespace viz {

enum class StopLevel : int {
  kRun = 0,              // no stop asked for
  kCancelRequested = 1,  // the client called Cancel
  kDestroying = 2,       // the owning object is being released
};

}  // namespace viz
