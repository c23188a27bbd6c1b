// vizburn write with several drives (or --drive all): the station records
// one composition onto every drive at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "burner/station.h"
#include "label.h"
#include "source.h"

namespace viz::cli {

struct StationRequest {
  bool json = false;
  bool progress_json = false;
  bool quiet = false;
  SourceArgs sources;
  std::string source;  // the first source's path
  bool image_file = false;
  std::string iso;
  // Indices or device paths; "all" alone: every writer whose blank disc the
  // image fits.
  std::vector<std::string> drives;
  VolumeLabel label;
  bool test = false;
  bool verify = false;
  bool no_eject = false;
  bool keep_partial = false;
  bool no_reserve_track = false;
  bool no_follow_links = false;
  bool force = false;
  std::vector<std::string> excludes;
  std::uint64_t buffer_bytes = burner::kDefaultStationBufferBytes;
  // The run's drives (CommonOptions::devices).
  std::shared_ptr<const devices::DeviceSource> devices;
};

// Whether the --drive values ask for the station: several, or "all".
bool station_asked(const std::vector<std::string>& drives);

// Options the station does not take, in words (a usage error), or nothing.
std::optional<std::string> station_unsupported(bool to_stdout, bool checksums, bool speed,
                                               bool strict, bool trace);

// Runs the station: 0 every drive succeeded, 1 some failed, 2 none started
// (a refusal), 130 interrupted twice.
int write_station(const StationRequest& request);

}  // namespace viz::cli
