/*
 * Checks the COM helpers: strings with a length prefix, Windows error codes turned into HRESULTs,
 * GUID text, conversions out of VARIANTs, and UTF-8 to UTF-16 and back. The GUID test reads the
 * text back with a small parser of its own, so the formatter is checked against separate code. The
 * VARIANT tests set the type tag and the matching union member by hand, convert, and then clear
 * the variant wherever it owns a string.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com.h"
#include "platform/text.h"

namespace {

// Reads a fixed number of hex digits of either case. The caller must make sure that pos + digits
// lies within s, as no bound is checked here, and must ask for at most 8 digits, which is what 32
// bits hold. On a bad digit out keeps the part read so far, so it counts only when the result is
// true.
bool hex_field(std::string_view s, std::size_t pos, std::size_t digits, std::uint32_t& out) {
  out = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    char c = s[pos + i];
    std::uint32_t v;
    if (c >= '0' && c <= '9') {
      v = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    // Each digit moves the earlier ones up by four bits: "9A" gives 9, then 9 * 16 + 10 = 154.
    out = out * 16 + v;
  }
  return true;
}

// Reads the registry form back (braces required); false on malformed text.
bool guid_from_registry_text(std::string_view s, GUID& out) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' ||
      s[19] != '-' || s[24] != '-') {
    // The size is tested first, and || stops at the first true operand, so the fixed indexes up to
    // 37 are never read from a shorter text.
    return false;
  }
  std::uint32_t v;
  GUID g{};
  if (!hex_field(s, 1, 8, v)) return false;
  g.Data1 = v;
  if (!hex_field(s, 10, 4, v)) return false;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (!hex_field(s, 15, 4, v)) return false;
  g.Data3 = static_cast<std::uint16_t>(v);
  // Data4 spans the last two groups: the pairs at 20 and 22 are the fourth group, then the
  // positions jump to 25 to step over the dash at 24.
  static constexpr std::size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!hex_field(s, kBytePos[i], 2, v)) return false;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  // The result is built in g and copied only here, so a malformed text leaves the caller's GUID as
  // it was.
  out = g;
  return true;
}

TEST(Bstr, LayoutHasByteLengthBeforeTextAndNulAfter) {
  BSTR b = SysAllocString(OLESTR("abc"));
  ASSERT_NE(b, nullptr);
  std::uint32_t len;
  // The prefix lies in the four bytes before the pointer and counts bytes, not characters: "abc"
  // is 3 units of 2 bytes, so 6, without the terminator.
  std::memcpy(&len, reinterpret_cast<unsigned char*>(b) - 4, 4);
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(b[3], u'\0');
  SysFreeString(b);
}

TEST(Bstr, NullIsEmptyAndEmbeddedNulsCount) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  // The array has no terminator, so the length must be passed; a scan for a NUL would stop after
  // the first character.
  const OLECHAR text[] = {'a', '\0', 'b'};
  UniqueBstr b(SysAllocStringLen(text, 3));
  EXPECT_EQ(SysStringLen(b.get()), 3u);
  EXPECT_EQ(SysStringByteLen(b.get()), 6u);
}

// A positive code keeps its low 16 bits under 0x80070000: 170 is 0xAA and gives 0x800700AA, while
// 0x12345 loses its top digit and gives 0x80072345. Zero stays S_OK.
TEST(HresultFromWin32, MapsIntoWin32Facility) {
  struct Case {
    std::uint32_t code;
    HRESULT expected;
  } cases[] = {
      {0, 0},
      {2, hr_code(0x80070002)},
      {170, hr_code(0x800700AA)},
      {223, hr_code(0x800700DF)},
      {0x12345, hr_code(0x80072345)},
      {0x80004005, hr_code(0x80004005)},  // already an HRESULT (negative): unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(HRESULT_FROM_WIN32(c.code), c.expected) << c.code;
}

TEST(Guid, RegistryTextRoundTrips) {
  const GUID g = {0x12AB34CD, 0x5678, 0x9ABC, {0xDE, 0xF0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}};
  const std::string text = guid_to_registry_text(g);
  EXPECT_EQ(text, "{12AB34CD-5678-9ABC-DEF0-0123456789AB}");
  GUID back{};
  ASSERT_TRUE(guid_from_registry_text(text, back));
  EXPECT_EQ(back, g);
  // The first text lacks the braces and fails on its size; the second has the right shape but ends
  // in G, so only the last digit pair rejects it.
  EXPECT_FALSE(guid_from_registry_text("12AB34CD-5678-9ABC-DEF0-0123456789AB", back));
  EXPECT_FALSE(guid_from_registry_text("{12AB34CD-5678-9ABC-DEF0-0123456789AG}", back));
}

TEST(Variant, ConvertsByValueAndByReference) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = -7;
  LONG l = 0;
  ASSERT_EQ(variant_to_long(v, l), S_OK);
  EXPECT_EQ(l, -7);
  LONG target = 42;
  // With VT_BYREF the variant holds only a pointer, so target must outlive the call and stays the
  // caller's.
  v.vt = VT_BYREF | VT_I4;
  v.plVal = &target;
  ASSERT_EQ(variant_to_long(v, l), S_OK);
  EXPECT_EQ(l, 42);
  v.vt = VT_I4;
  v.lVal = 1;
  VARIANT_BOOL vb = 0;
  ASSERT_EQ(variant_to_bool(v, vb), S_OK);
  // VARIANT_TRUE is -1, so the stored 1 has to be normalised, not copied.
  EXPECT_EQ(vb, VARIANT_TRUE);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(OLESTR("x"));
  EXPECT_EQ(variant_to_long(v, l), DISP_E_TYPEMISMATCH);
  // Clearing frees the string that the variant owns and resets the type to VT_EMPTY.
  VariantClear(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
}

// Halves round to the even neighbour, so 2.5 gives 2 but 3.5 gives 4, and text follows the same
// rule: "-4.5" gives -4. The expected value is compared only in rows with S_OK; in the others it
// is a filler.
TEST(Variant, CoercesAsVariantChangeTypeDoes) {
  struct Case {
    const char* what;
    VARTYPE vt;
    double number;     // for numeric types
    const char* text;  // for VT_BSTR
    HRESULT hr;
    LONG expected;
  } cases[] = {
      {"VT_I2", VT_I2, -7, nullptr, S_OK, -7},
      {"VT_UI1", VT_UI1, 200, nullptr, S_OK, 200},
      {"VT_UI4 beyond LONG", VT_UI4, 4294967295.0, nullptr, DISP_E_OVERFLOW, 0},
      {"VT_R8 2.5 to even", VT_R8, 2.5, nullptr, S_OK, 2},
      {"VT_R8 3.5 to even", VT_R8, 3.5, nullptr, S_OK, 4},
      {"VT_R8 -2.5 to even", VT_R8, -2.5, nullptr, S_OK, -2},
      {"VT_R8 2.6", VT_R8, 2.6, nullptr, S_OK, 3},
      {"VT_R8 too large", VT_R8, 3e9, nullptr, DISP_E_OVERFLOW, 0},
      {"VT_R4", VT_R4, 7.25, nullptr, S_OK, 7},
      {"VT_BOOL true", VT_BOOL, -1, nullptr, S_OK, -1},
      {"VT_EMPTY", VT_EMPTY, 0, nullptr, S_OK, 0},
      {"VT_NULL", VT_NULL, 0, nullptr, DISP_E_TYPEMISMATCH, 0},
      {"VT_ERROR", VT_ERROR, 0, nullptr, DISP_E_TYPEMISMATCH, 0},
      {"text", VT_BSTR, 0, " 42 ", S_OK, 42},
      {"text with fraction", VT_BSTR, 0, "-4.5", S_OK, -4},
      {"text with exponent", VT_BSTR, 0, "1e3", S_OK, 1000},
      {"empty text", VT_BSTR, 0, "", DISP_E_TYPEMISMATCH, 0},
      {"text that is no number", VT_BSTR, 0, "12abc", DISP_E_TYPEMISMATCH, 0},
  };
  for (const Case& c : cases) {
    VARIANT v;
    VariantInit(&v);
    v.vt = c.vt;
    switch (c.vt) {
      case VT_I2:
        v.iVal = static_cast<std::int16_t>(c.number);
        break;
      case VT_UI1:
        v.bVal = static_cast<BYTE>(c.number);
        break;
      case VT_UI4:
        v.ulVal = static_cast<ULONG>(c.number);
        break;
      case VT_R8:
        v.dblVal = c.number;
        break;
      case VT_R4:
        v.fltVal = static_cast<float>(c.number);
        break;
      case VT_BOOL:
        v.boolVal = static_cast<VARIANT_BOOL>(c.number);
        break;
      case VT_BSTR:
        v.bstrVal = viz::text::ansi_to_bstr(c.text);
        break;
      // VT_EMPTY, VT_NULL and VT_ERROR are judged by their type alone, so no member is set.
      default:
        break;
    }
    // No row expects 12345, so a conversion that reports success without writing its result is
    // caught.
    LONG out = 12345;
    EXPECT_EQ(variant_to_long(v, out), c.hr) << c.what;
    if (c.hr == S_OK) {
      EXPECT_EQ(out, c.expected) << c.what;
    }
    // The same by reference to a variant, as script hosts pass variables.
    VARIANT ref;
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &v;
    out = 12345;
    EXPECT_EQ(variant_to_long(ref, out), c.hr) << c.what << " by reference";
    if (c.hr == S_OK) {
      EXPECT_EQ(out, c.expected) << c.what << " by reference";
    }
    // Only v is cleared: ref merely points at it and owns nothing. This has to come after the
    // conversion by reference, which still reads the string in v.
    VariantClear(&v);
  }
}

TEST(Variant, CoercesToBooleansAndText) {
  VARIANT v;
  VariantInit(&v);
  VARIANT_BOOL b = 0;
  EXPECT_EQ(variant_to_bool(v, b), S_OK);  // VT_EMPTY
  EXPECT_EQ(b, VARIANT_FALSE);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(OLESTR("tRUE"));
  EXPECT_EQ(variant_to_bool(v, b), S_OK);
  EXPECT_EQ(b, VARIANT_TRUE);
  // The string must be released before bstrVal is overwritten below, or its only pointer would be
  // lost.
  VariantClear(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(OLESTR("maybe"));
  EXPECT_EQ(variant_to_bool(v, b), DISP_E_TYPEMISMATCH);
  VariantClear(&v);

  v.vt = VT_I2;
  v.iVal = -12;
  BSTR text = nullptr;
  ASSERT_EQ(variant_to_bstr(v, text), S_OK);
  EXPECT_EQ(viz::text::bstr_to_ansi(text), "-12");
  SysFreeString(text);
  v.vt = VT_R8;
  v.dblVal = 1.5;
  ASSERT_EQ(variant_to_bstr(v, text), S_OK);
  EXPECT_EQ(viz::text::bstr_to_ansi(text), "1.5");
  SysFreeString(text);
  v.vt = VT_NULL;
  EXPECT_EQ(variant_to_bstr(v, text), DISP_E_TYPEMISMATCH);
}

TEST(Text, Utf8RoundTripsThroughUtf16) {
  const std::string s = "Caf\xC3\xA9 \xF0\x9F\x93\x80 x";  // é and a 4-byte character
  const std::u16string w = viz::text::ansi_to_utf16(s);
  // Three letters, the é, a space, two units for the surrogate pair, a space and the x make 9
  // units from 12 bytes.
  EXPECT_EQ(w.size(), 9u);  // the 4-byte character is a surrogate pair
  EXPECT_EQ(w[3], u'\u00E9');
  EXPECT_EQ(viz::text::utf16_to_ansi(w), s);
}

TEST(Text, MalformedBytesBecomeReplacementCharacter) {
  // The literal is split because a hex escape takes in every hex digit that follows, and b is one.
  // FF never occurs in UTF-8, and C3 opens a two-byte sequence that the end of the text cuts off;
  // each becomes one U+FFFD.
  const std::u16string w = viz::text::ansi_to_utf16(
      "a\xFF"
      "b\xC3");
  EXPECT_EQ(w, std::u16string(u"a\uFFFDb\uFFFD"));
}

}  // namespace
