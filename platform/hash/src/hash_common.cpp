/*
 * Converts between digest kinds and their names by scanning one shared table in both directions;
 * matching is case-sensitive, so "SHA256" gives nullopt, and a kind without a row gives "".
 */
#include "platform/hash.h"

namespace viz::hash {
namespace {

struct KindName {
  Kind kind;
  const char* name;
};
constexpr KindName kKindNames[] = {{Kind::kSha256, "sha256"}, {Kind::kMd5, "md5"}};

}  // namespace

std::optional<Kind> kind_from_name(std::string_view name) {
  for (const KindName& k : kKindNames) {
    if (name == k.name) return k.kind;
  }
  return std::nullopt;
}

const char* kind_name(Kind kind) {
  for (const KindName& k : kKindNames) {
    if (k.kind == kind) return k.name;
  }
  return "";
}

}  // namespace viz::hash
