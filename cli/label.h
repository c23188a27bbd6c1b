// The volume label of a composed image: the ISO 9660 volume identifier is
// upper case d-characters (A-Z, 0-9, _) of at most 32 bytes; UDF records
// the name as it is, within its own fields.
#pragma once

#include <optional>
#include <string>

namespace viz::cli {

struct VolumeLabel {
  std::string iso;  // as recorded in the ISO 9660 volume descriptor
  std::string udf;  // as given
};

// The ISO 9660 form of a name: letters upper-cased, every other character
// but digits and '_' (a multi-byte one included) made '_'; not cut.
std::string iso_volume_form(const std::string& name);

// The label of --volume NAME, or why NAME is refused (empty, or its ISO
// 9660 form longer than 32 bytes). A name that had to be mapped is said on
// stderr unless `quiet`.
std::optional<std::string> label_from_option(const std::string& name, bool quiet,
                                             VolumeLabel& label);

// The label without --volume: the source folder's own name (as it resolves:
// "." is the folder's name), its ISO 9660 form cut at 32 bytes; "CDROM" on
// the ISO 9660 side where no name can be made (the root folder, a name of
// no letter or digit).
VolumeLabel label_from_folder(const std::string& folder);

}  // namespace viz::cli
