/*
 * Makes the two names of a volume label, either from a name the user gave or from the source
 * folder. Both ways map the name through iso_volume_form, but a given name that is too long is
 * refused, while a folder's name is cut.
 */
#include "label.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

namespace viz::cli {
namespace {

constexpr std::size_t kIsoVolumeBytes = 32;
constexpr const char* kNoName = "CDROM";

bool has_letter_or_digit(const std::string& form) {
  for (char ch : form) {
    if (std::isalnum(static_cast<unsigned char>(ch))) return true;
  }
  return false;
}

}  // namespace

std::string iso_volume_form(const std::string& name) {
  std::string form;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(name[i]);
    // "Été 1" becomes "_T__1": each two-byte letter gives one '_', and so does the space. The form
    // is plain ASCII and no longer than the name.
    if (ch >= 0x80) {
      // One '_' for the whole UTF-8 sequence.
      while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) ++i;
      form += '_';
    } else if (std::isalnum(ch) || ch == '_') {
      form += static_cast<char>(std::toupper(ch));
    } else {
      form += '_';
    }
  }
  return form;
}

std::optional<std::string> label_from_option(const std::string& name, bool quiet,
                                             VolumeLabel& label) {
  if (name.empty()) return std::string("--volume takes a name; an empty one is no label");
  const std::string form = iso_volume_form(name);
  if (form.size() > kIsoVolumeBytes) {
    return "the volume name is " + std::to_string(form.size()) + " bytes in its ISO 9660 form (" +
           form + "); at most " + std::to_string(kIsoVolumeBytes);
  }
  // Written only once the name is accepted; a refusal leaves the caller's label as it was.
  label = {form, name};
  if (form != name && !quiet) {
    std::fprintf(stderr,
                 "vizburn: the volume name '%s' is recorded as %s on the ISO 9660 side (upper "
                 "case letters, digits and _ only); UDF records it as it is\n",
                 name.c_str(), form.c_str());
  }
  return std::nullopt;
}

VolumeLabel label_from_folder(const std::string& folder) {
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(folder, ec);
  const std::string name = ec ? std::string() : resolved.filename().string();
  std::string form = iso_volume_form(name);
  // Cut before the check below, so a name whose first letter or digit comes after byte 32 also
  // becomes CDROM.
  if (form.size() > kIsoVolumeBytes) form.resize(kIsoVolumeBytes);
  if (!has_letter_or_digit(form)) form = kNoName;
  // The UDF side keeps a name such as "---"; it takes CDROM only when the path does not resolve or
  // has no last component, as with "/".
  return {form, name.empty() ? form : name};
}

}  // namespace viz::cli
