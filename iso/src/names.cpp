#include "iso/names.h"

#include "platform/text.h"

namespace viz::iso {

namespace {

// Characters kept by level 1 after upper-casing; every other byte becomes '_'.
constexpr std::array<bool, 256> make_kept_table() {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  t['_'] = true;
  t[0x7F] = true;
  return t;
}
constexpr std::array<bool, 256> kKept = make_kept_table();

char map_char(char ch) {
  auto c = static_cast<unsigned char>(ch);
  if (c >= 0x80) return '_';
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  return kKept[c] ? static_cast<char>(c) : '_';
}

// UTF-8 sequences by their first byte: its range, the sequence's length,
// the bits the first byte carries and the least code point of that length.
struct Utf8Lead {
  unsigned char first, last;
  std::size_t length;
  unsigned char bits;
  char32_t min;
};
constexpr Utf8Lead kUtf8Leads[] = {
    {0xC0, 0xDF, 2, 0x1F, 0x80},
    {0xE0, 0xEF, 3, 0x0F, 0x800},
    {0xF0, 0xF7, 4, 0x07, 0x10000},
};

// The bytes of the character at the start of `s`: names are UTF-8 inside,
// and a character level 1 cannot hold becomes one '_' whatever its length.
// A byte that does not begin a well-formed sequence is a character of its
// own, as it is one U+FFFD in the UDF name.
std::size_t char_length(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  for (const Utf8Lead& lead : kUtf8Leads) {
    if (b0 < lead.first || b0 > lead.last) continue;
    if (s.size() < lead.length) return 1;
    char32_t cp = b0 & lead.bits;
    for (std::size_t k = 1; k < lead.length; ++k) {
      const auto b = static_cast<unsigned char>(s[k]);
      if ((b & 0xC0) != 0x80) return 1;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    if (cp < lead.min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;
    return lead.length;
  }
  return 1;
}

// Source-name endings that level 1 shortens to a three-letter extension.
struct ExtensionAlias {
  std::string_view tail;
  std::string_view replacement;
};
constexpr ExtensionAlias kAliases[] = {{".tar.gz", ".tgz"}, {".ps.gz", ".psz"}};

// The extension dot: the last '.', or the one before it when the last is
// followed by '~' or ends the name.
std::size_t extension_dot(std::string_view s) {
  std::size_t x = s.rfind('.');
  if (x == std::string_view::npos) return x;
  if ((x + 1 == s.size() || s[x + 1] == '~') && x > 0) {
    const std::size_t earlier = s.rfind('.', x - 1);
    if (earlier != std::string_view::npos) return earlier;
  }
  return x;
}

}  // namespace

std::string iso_name_for(std::string_view source, bool is_directory) {
  if (source == ".") return std::string(1, '\0');
  if (source == "..") return std::string(1, '\1');

  std::string work(source);
  std::size_t x = extension_dot(work);
  std::string out;
  std::size_t base = 0, ext = 0, positions = 0;
  bool dot_written = false, stop = false;
  for (std::size_t i = 0; i < work.size(); ++i) {
    if (stop || positions >= kMaxNamePositions) continue;
    const char ch = work[i];
    if (ch != '.') {
      // The rest of a multi-byte character goes with its first byte.
      i += char_length(std::string_view(work).substr(i)) - 1;
      if (!dot_written) {
        if (base < kMaxBaseChars) {
          out += map_char(ch);
          ++base;
          ++positions;
        }
      } else if (ext < kMaxExtChars) {
        out += map_char(ch);
        ++ext;
        ++positions;
      }
      continue;
    }
    for (const ExtensionAlias& alias : kAliases) {
      if (std::string_view(work).substr(i) == alias.tail) {
        work.replace(i, std::string::npos, alias.replacement);
        x = i;
        break;
      }
    }
    if (base == 0) {
      out += '_';
      base = 1;
      ++positions;
    } else if (i == x) {
      if (dot_written) {
        stop = true;
      } else {
        out += '.';
        dot_written = true;
        ++positions;
      }
    } else if (base < kMaxBaseChars) {
      out += '_';
      ++base;
      ++positions;
    } else {
      ++positions;  // dropped, yet it takes its place
    }
  }
  if (!is_directory) {
    if (!dot_written) out += '.';
    out += ";1";
  }
  return out;
}

void make_iso_name(std::string_view source_name, bool is_directory, DirRecord& record) {
  const std::string name = iso_name_for(source_name, is_directory);
  record.set_iso_name(name);
  record.set_name_length(static_cast<std::uint8_t>(name.size()));
}

bool is_version_suffix(std::string_view text) {
  if (text.empty()) return true;
  if (text[0] != ';') return false;
  // Only the first five characters after ';' are checked to be digits; the
  // number is then read like a decimal conversion of the whole rest.
  for (std::size_t i = 1; i < text.size() && i <= 5; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  std::uint32_t value = 0;
  for (std::size_t i = 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
    if (value > 32767) return false;
  }
  return value >= 1;
}

namespace {

std::string_view stem_of(std::string_view name) {
  const std::size_t semi = name.find(';');
  return semi == std::string_view::npos ? name : name.substr(0, semi);
}

bool has_valid_version(std::string_view name) {
  const std::size_t semi = name.find(';');
  return semi == std::string_view::npos || is_version_suffix(name.substr(semi));
}

}  // namespace

void NameTable::clear() {
  // clear() keeps the bucket array, and clearing that array costs its whole
  // length: after one large directory every small one would pay for it.
  if (by_stem_.bucket_count() > 64)
    decltype(by_stem_)().swap(by_stem_);
  else
    by_stem_.clear();
}

DirRecord* NameTable::find_iso_name(std::string_view name) const {
  if (!has_valid_version(name)) return nullptr;
  const auto it = by_stem_.find(std::string(stem_of(name)));
  if (it == by_stem_.end() || it->second.empty()) return nullptr;
  return it->second.back();
}

void NameTable::add(DirRecord& entry) {
  const std::string_view name = entry.iso_name();
  // An identifier with an invalid version matches nothing, so it needs no
  // place in the lookup.
  if (!has_valid_version(name)) return;
  by_stem_[std::string(stem_of(name))].push_back(&entry);
}

void NameTable::remove(DirRecord& entry) {
  const auto it = by_stem_.find(std::string(stem_of(entry.iso_name())));
  if (it == by_stem_.end()) return;
  auto& chain = it->second;
  for (auto p = chain.begin(); p != chain.end(); ++p) {
    if (*p == &entry) {
      chain.erase(p);
      break;
    }
  }
}

int compare_iso_names(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    if (i >= b.size()) return 1;
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca == ';') return cb == ';' ? 0 : -1;
    if (cb == ';') return 1;
    if (ca == '.') {
      if (cb != '.') return -1;
      continue;
    }
    if (cb == '.') return 1;
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return i < b.size() ? -1 : 0;
}

namespace {

// Rank of the entries that lead a directory in both orders.
int dot_rank(std::string_view iso_name) {
  if (iso_name.size() == 1 && iso_name[0] == '\0') return 0;
  if (iso_name.size() == 1 && iso_name[0] == '\1') return 1;
  return 2;
}

}  // namespace

int compare_iso_entries(const DirRecord& a, const DirRecord& b) {
  const std::string_view na = a.iso_name(), nb = b.iso_name();
  const int ra = dot_rank(na), rb = dot_rank(nb);
  if (ra != 2 || rb != 2) return ra - rb;
  return compare_iso_names(na, nb);
}

}  // namespace viz::iso
