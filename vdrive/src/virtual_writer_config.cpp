// VIZBURN_VIRTUAL_DRIVES: drives separated by ';', each key=value pairs
// separated by ','.
#include <charconv>
#include <string>

#include "virtual_writer_impl.h"

namespace viz::vdrive {
namespace {

// Turns the text of VIZBURN_VIRTUAL_DRIVES into one VirtualWriterConfig per drive.
// parse_virtual_drives cuts the text at ';', parse_drive cuts each drive at ',' and '=', and the
// kKeys table hands each value to a small parser that stores it in the config. The parsers return
// false for a value they refuse, and the two outer functions turn that into a message. Parsing
// stops at the first error, and the caller then gets no drives at all, so a config left half
// filled by a refused value is never handed out.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole text must be digits of the base: from_chars skips no blanks and takes no sign, and a
// number past 32 bits is an error. A bare "0x" is not stripped and fails at its 'x'. After a
// refusal `out` may still have changed, as "12a" stores 12 before the end check fails.
bool parse_unsigned(std::string_view s, std::uint32_t& out, int base = 10) {
  if (base == 16 && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && p == s.data() + s.size();
}

bool parse_bool(std::string_view s, bool& out) {
  if (s == "1" || s == "yes" || s == "on" || s == "true") return out = true, true;
  // The comma operator stores the value and then returns true for "understood"; the result is not
  // the value parsed.
  if (s == "0" || s == "no" || s == "off" || s == "false") return out = false, true;
  return false;
}

// Bytes, or KiB with a "k" behind the number.
bool parse_bytes(std::string_view s, std::uint32_t& out) {
  std::uint32_t scale = 1;
  if (!s.empty() && (s.back() == 'k' || s.back() == 'K')) {
    scale = 1024;
    s.remove_suffix(1);
  }
  std::uint32_t n = 0;
  if (!parse_unsigned(s, n) || n > 0xFFFFFFFFu / scale) return false;
  out = n * scale;
  return true;
}

// "a/b/c" of numbers.
bool parse_list(std::string_view s, int base, std::uint32_t max, std::vector<std::uint16_t>& out) {
  // Elements may have blanks around them. An empty element fails, so "1//2" is refused, but one
  // trailing slash passes because the loop ends on an empty rest: "1/2/" gives 1 and 2. An empty
  // text gives an empty list and is refused.
  out.clear();
  while (!s.empty()) {
    std::size_t slash = s.find('/');
    std::uint32_t v = 0;
    // The check against max comes before the narrowing below, so no element is cut to 16 bits.
    // With no slash left, substr(0, npos) takes the whole rest.
    if (!parse_unsigned(trim(s.substr(0, slash)), v, base) || v > max) return false;
    out.push_back(static_cast<std::uint16_t>(v));
    if (slash == std::string_view::npos) break;
    s.remove_prefix(slash + 1);
  }
  return !out.empty();
}

// Hex with or without a prefix: "2a" and "0x2a" both give 42, while "100" is refused as over 0xFF.
// The optional is set only on success.
bool parse_byte_hex(std::string_view s, std::optional<std::uint8_t>& out) {
  std::uint32_t v = 0;
  if (!parse_unsigned(s, v, 16) || v > 0xFF) return false;
  out = static_cast<std::uint8_t>(v);
  return true;
}

// fault=not-ready:<n> | send-fail:<error>[:<n>] | check:<op>:<key>:<asc>:<ascq>[:<n>] | gone | full
//       | open-tray:<op>[:<n>]
bool parse_fault(std::string_view s, VirtualWriterConfig& c) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t colon = s.find(':');
    parts.push_back(s.substr(0, colon));
    if (colon == std::string_view::npos) break;
    s.remove_prefix(colon + 1);
  }
  const std::string_view kind = parts[0];
  Fault f;
  if (kind == "gone" && parts.size() == 1) {
    c.gone = true;
    return true;
  }
  if (kind == "full" && parts.size() == 1) {
    c.full = true;
    return true;
  }
  if (kind == "not-ready" && parts.size() == 2) {
    f.kind = Fault::Kind::kNotReady;
    f.sense_key = sense::kNotReady;
    f.asc = sense::code::kBecomingReady.asc;
    f.ascq = sense::code::kBecomingReady.ascq;
    if (!parse_unsigned(parts[1], f.count)) return false;
  } else if (kind == "send-fail" && (parts.size() == 2 || parts.size() == 3)) {
    f.kind = Fault::Kind::kSendFailure;
    std::uint32_t error = 0;
    if (!parse_unsigned(parts[1], error)) return false;
    f.win32_error = error;
    if (parts.size() == 3 && !parse_unsigned(parts[2], f.count)) return false;
  } else if (kind == "open-tray" && (parts.size() == 2 || parts.size() == 3)) {
    // The tray opens at the nth command of <op> (the first by default).
    f.kind = Fault::Kind::kOpenTray;
    std::optional<std::uint8_t> op;
    if (!parse_byte_hex(parts[1], op)) return false;
    f.opcode = op;
    std::uint32_t nth = 1;
    if (parts.size() == 3 && (!parse_unsigned(parts[2], nth) || nth == 0)) return false;
    f.after = nth - 1;
  } else if (kind == "check" && (parts.size() == 5 || parts.size() == 6)) {
    f.kind = Fault::Kind::kCheckCondition;
    std::optional<std::uint8_t> op, key, asc, ascq;
    if (!parse_byte_hex(parts[1], op) || !parse_byte_hex(parts[2], key) ||
        !parse_byte_hex(parts[3], asc) || !parse_byte_hex(parts[4], ascq))
      return false;
    f.opcode = op;
    f.sense_key = *key;
    f.asc = *asc;
    f.ascq = *ascq;
    if (parts.size() == 6 && !parse_unsigned(parts[5], f.count)) return false;
  } else {
    return false;
  }
  c.faults.push_back(f);
  return true;
}

using KeyParser = bool (*)(std::string_view value, VirtualWriterConfig& c);

struct KeyRow {
  const char* key;
  KeyParser parse;
};

constexpr KeyRow kKeys[] = {
    {"media",
     [](std::string_view v, VirtualWriterConfig& c) { return medium_from_name(v, c.medium); }},
    {"disc",
     [](std::string_view v, VirtualWriterConfig& c) {
       c.disc_path = std::string(v);
       return !v.empty();
     }},
    {"state",
     [](std::string_view v, VirtualWriterConfig& c) {
       constexpr std::pair<const char*, DiscState> kStates[] = {
           {"blank", DiscState::kBlank},
           {"appendable", DiscState::kAppendable},
           {"complete", DiscState::kComplete}};
       for (const auto& [name, state] : kStates)
         if (v == name) return c.state = state, true;
       return false;
     }},
    {"recorded",
     [](std::string_view v, VirtualWriterConfig& c) {
       std::uint32_t n = 0;
       return parse_unsigned(v, n) && (c.recorded = n, true);
     }},
    {"model",
     [](std::string_view v, VirtualWriterConfig& c) { return drive_model_from_name(v, c.model); }},
    {"vendor",
     [](std::string_view v, VirtualWriterConfig& c) { return c.vendor = v, v.size() <= 8; }},
    {"product",
     [](std::string_view v, VirtualWriterConfig& c) { return c.product = v, v.size() <= 16; }},
    {"revision",
     [](std::string_view v, VirtualWriterConfig& c) { return c.revision = v, v.size() <= 4; }},
    {"get-configuration",
     [](std::string_view v, VirtualWriterConfig& c) {
       bool b = false;
       return parse_bool(v, b) && (c.get_configuration = b, true);
     }},
    {"mechanism-status",
     [](std::string_view v, VirtualWriterConfig& c) { return parse_bool(v, c.mechanism_status); }},
    {"profiles",
     [](std::string_view v, VirtualWriterConfig& c) {
       // Hex, parsed into a local list so that a refused value leaves the config's list alone:
       // "10/1b" gives 0x10 and 0x1B.
       std::vector<std::uint16_t> list;
       return parse_list(v, 16, 0xFFFF, list) && (c.profiles = list, true);
     }},
    {"read-caps",
     [](std::string_view v, VirtualWriterConfig& c) { return parse_byte_hex(v, c.read_caps); }},
    {"write-caps",
     [](std::string_view v, VirtualWriterConfig& c) { return parse_byte_hex(v, c.write_caps); }},
    {"mechanism",
     [](std::string_view v, VirtualWriterConfig& c) {
       constexpr std::pair<const char*, std::uint8_t> kMechanisms[] = {
           {"caddy", 0}, {"slot", 0}, {"tray", 1}, {"popup", 2}};
       for (const auto& [name, code] : kMechanisms)
         if (v == name) return c.mechanism = code, true;
       return false;
     }},
    {"eject",
     [](std::string_view v, VirtualWriterConfig& c) { return parse_bool(v, c.can_eject); }},
    {"tray",
     [](std::string_view v, VirtualWriterConfig& c) {
       if (v == "open") return c.tray_open = true, true;
       if (v == "closed") return c.tray_open = false, true;
       return false;
     }},
    {"speeds",
     [](std::string_view v, VirtualWriterConfig& c) {
       std::vector<std::uint16_t> list;
       // Decimal, with 65534 as the highest speed taken; 65535 is refused.
       return parse_list(v, 10, 0xFFFE, list) && (c.speeds = list, true);
     }},
    {"capacity",
     [](std::string_view v, VirtualWriterConfig& c) {
       std::uint32_t n = 0;
       return parse_unsigned(v, n) && (c.capacity = n, true);
     }},
    {"record-speed",
     [](std::string_view v, VirtualWriterConfig& c) {
       std::uint32_t n = 0;
       // "4x" sets factor 4 and speed 0, while "5540" sets speed 5540 and factor 0. Each form
       // clears the other, so the last one given wins. "0x" is refused, but a plain 0 is taken and
       // leaves both at 0.
       if (!v.empty() && (v.back() == 'x' || v.back() == 'X')) {
         if (!parse_unsigned(v.substr(0, v.size() - 1), n) || n == 0) return false;
         c.record_factor = n;
         c.record_speed = 0;
         return true;
       }
       if (!parse_unsigned(v, n)) return false;
       c.record_speed = n;
       c.record_factor = 0;
       return true;
     }},
    {"time-factor",
     [](std::string_view v, VirtualWriterConfig& c) {
       // 0: busy periods end at once, a writer that never holds the host up.
       return parse_unsigned(v, c.time_factor);
     }},
    {"unit-attention",
     [](std::string_view v, VirtualWriterConfig& c) { return parse_bool(v, c.unit_attention); }},
    {"max-transfer",
     [](std::string_view v, VirtualWriterConfig& c) {
       return parse_bytes(v, c.max_transfer) && c.max_transfer != 0;
     }},
    {"report-transfer",
     [](std::string_view v, VirtualWriterConfig& c) {
       if (v == "none") return c.reported_transfer = 0u, true;
       std::uint32_t n = 0;
       return parse_bytes(v, n) && n != 0 && (c.reported_transfer = n, true);
     }},
    {"fault", [](std::string_view v, VirtualWriterConfig& c) { return parse_fault(v, c); }},
};

bool parse_drive(std::string_view text, VirtualWriterConfig& c, std::string& error) {
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view pair = trim(text.substr(0, comma));
    // The text moves on before the pair is looked at, so the `continue` for an empty pair, as
    // after a trailing comma, cannot loop forever.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (pair.empty()) continue;
    // Only the first '=' splits, so a value such as a disc path may contain more of them.
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      error = "\"" + std::string(pair) + "\" is not key=value";
      return false;
    }
    std::string_view key = trim(pair.substr(0, eq));
    std::string_view value = trim(pair.substr(eq + 1));
    const KeyRow* row = nullptr;
    for (const KeyRow& r : kKeys)
      if (key == r.key) row = &r;
    if (row == nullptr) {
      error = "unknown key \"" + std::string(key) + "\"";
      return false;
    }
    if (!row->parse(value, c)) {
      error = "bad value \"" + std::string(value) + "\" for " + std::string(key);
      return false;
    }
  }
  return true;
}

}  // namespace

bool parse_virtual_drives(std::string_view text, std::vector<VirtualWriterConfig>& out,
                          std::string& error) {
  out.clear();
  error.clear();
  // Drives gather in a local list and reach `out` only once all have parsed; after a failure `out`
  // stays empty.
  std::vector<VirtualWriterConfig> drives;
  std::size_t index = 0;
  while (true) {
    std::size_t semi = text.find(';');
    std::string_view drive = trim(text.substr(0, semi));
    if (!drive.empty()) {
      VirtualWriterConfig c;
      if (!parse_drive(drive, c, error)) {
        // Puts the drive's number before the message parse_drive left in `error`. Numbers start at
        // 0 and skip empty entries: in ";;foo" the bad drive is number 0.
        error = "VIZBURN_VIRTUAL_DRIVES drive " + std::to_string(index) + ": " + error;
        return false;
      }
      drives.push_back(std::move(c));
      ++index;
    }
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  // Text with no drives in it, empty or only separators, also ends here: an empty list and
  // success.
  out = std::move(drives);
  return true;
}

}  // namespace viz::vdrive
