/*
 * Derives a sort weight from a name and its directory by string tests alone. Only names directly
 * inside a root-level VIDEO_TS directory can earn a computed weight; others get the caller's
 * default, for which directory_weight passes the parent directory's own weight.
 */
#include "dvd/placement.h"

namespace viz::dvd {

namespace {

enum class Kind { kVideo, kAudio };

// The fixed-name sets and the numbered ones (e.g. VTS_01_1).
struct NameClass {
  std::string_view prefix;
  Kind kind;
  bool numbered;
};
constexpr NameClass kClasses[] = {
    {"VIDEO_TS", Kind::kVideo, false},
    {"VTS_", Kind::kVideo, true},
    {"AUDIO_TS", Kind::kAudio, false},
    {"ATS_", Kind::kAudio, true},
};

// Weights before the set and part are taken off: each set spans 12.
constexpr std::int32_t kDataBase = 11198;
// Set 1 fills its span without overlap: IFO 11187, data parts 0 to 9 from 11186 down to 11177, BUP
// 11176; set 2 starts at 11175.
constexpr std::int32_t kIfoBase = 11199;
constexpr std::int32_t kBupBase = 11188;
constexpr std::int32_t kSetStep = 12;
// Lifts the lowest audio weight, 20000 for the BUP of set 99, above the highest video weight,
// 11199.
constexpr std::int32_t kAudioBonus = 10000;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::int32_t dvd_sort_weight(std::string_view name, const tree::Node& dir, std::int32_t dflt) {
  if (dir.is_root() || dir.parent == nullptr || !dir.parent->is_root() || dir.name != "VIDEO_TS")
    return dflt;
  const NameClass* cls = nullptr;
  for (const NameClass& c : kClasses)
    if (name.substr(0, c.prefix.size()) == c.prefix) {
      cls = &c;
      break;
    }
  if (cls == nullptr) return dflt;
  std::int32_t set = 0, part = 0;
  if (cls->numbered) {
    // The length test comes first to keep the index reads inside the view.
    if (name.size() < 8 || !is_digit(name[4]) || !is_digit(name[5]) || name[6] != '_' ||
        !is_digit(name[7]))
      return dflt;
    set = (name[4] - '0') * 10 + (name[5] - '0');
    part = name[7] - '0';
  }
  const std::string_view tail = name.size() > 8 ? name.substr(8) : std::string_view();
  const std::string_view data_tail = cls->kind == Kind::kVideo ? ".VOB" : ".AOB";
  std::int32_t weight = 0;
  if (tail == data_tail)
    weight = kDataBase - kSetStep * set - part;
  else if (tail == ".IFO")
    weight = kIfoBase - kSetStep * set;
  else if (tail == ".BUP")
    weight = kBupBase - kSetStep * set;
  else
    return dflt;
  if (cls->kind == Kind::kAudio) weight += kAudioBonus;
  return weight;
}

std::int32_t directory_weight(const tree::Node& dir) {
  if (dir.is_root() || dir.parent == nullptr) return 0;
  // The recursion ends at the root's 0, so unmatched names all the way up yield 0.
  return dvd_sort_weight(dir.name, *dir.parent, directory_weight(*dir.parent));
}

}  // namespace viz::dvd
