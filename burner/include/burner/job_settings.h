// The settings a job reads: what the settings members stored. A job takes a
// snapshot of them as it starts on its worker.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace viz::burner {

struct JobSettings {
  std::optional<std::string> input_path;
  std::optional<std::string> iso_output_file;
  std::optional<std::string> volume_name;
  // The volume name on the UDF side when it differs from the ISO 9660
  // one (native only); absent: volume_name on both.
  std::optional<std::string> udf_volume_name;
  // Native only: several sources in one image in place of input_path, and
  // the shell patterns of what the scans leave out.
  std::vector<std::pair<std::string, std::string>> grafts;  // (target, source)
  std::vector<std::string> excludes;
  bool auto_eject = true;
  bool reserve_cd_track = true;

  // An empty name counts as none.
  bool has_image_file() const { return iso_output_file.has_value() && !iso_output_file->empty(); }
};

}  // namespace viz::burner
