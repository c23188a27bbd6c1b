#include <gtest/gtest.h>

#include <cstring>

#include "platform/com.h"
#include "platform/text.h"

namespace {

TEST(Bstr, LayoutHasByteLengthBeforeTextAndNulAfter) {
  BSTR b = SysAllocString(u"abc");
  ASSERT_NE(b, nullptr);
  std::uint32_t len;
  std::memcpy(&len, reinterpret_cast<unsigned char*>(b) - 4, 4);
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(b[3], u'\0');
  SysFreeString(b);
}

TEST(Bstr, NullIsEmptyAndEmbeddedNulsCount) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  const char16_t text[] = {u'a', u'\0', u'b'};
  UniqueBstr b(SysAllocStringLen(text, 3));
  EXPECT_EQ(SysStringLen(b.get()), 3u);
  EXPECT_EQ(SysStringByteLen(b.get()), 6u);
}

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
  v.vt = VT_BYREF | VT_I4;
  v.plVal = &target;
  ASSERT_EQ(variant_to_long(v, l), S_OK);
  EXPECT_EQ(l, 42);
  v.vt = VT_I4;
  v.lVal = 1;
  VARIANT_BOOL vb = 0;
  ASSERT_EQ(variant_to_bool(v, vb), S_OK);
  EXPECT_EQ(vb, VARIANT_TRUE);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"x");
  EXPECT_EQ(variant_to_long(v, l), DISP_E_TYPEMISMATCH);
  VariantClear(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(Text, Utf8RoundTripsThroughUtf16) {
  const std::string s = "Caf\xC3\xA9 \xF0\x9F\x93\x80 x";  // é and a 4-byte character
  const std::u16string w = viz::text::ansi_to_utf16(s);
  EXPECT_EQ(w.size(), 9u);  // the 4-byte character is a surrogate pair
  EXPECT_EQ(w[3], u'\u00E9');
  EXPECT_EQ(viz::text::utf16_to_ansi(w), s);
}

TEST(Text, MalformedBytesBecomeReplacementCharacter) {
  const std::u16string w = viz::text::ansi_to_utf16(
      "a\xFF"
      "b\xC3");
  EXPECT_EQ(w, std::u16string(u"a\uFFFDb\uFFFD"));
}

}  // namespace
