// Text in an ANSI code page that cannot hold every character: what it cannot
// hold becomes the default character, never nothing, so a converted path
// cannot name another file ("A日本B" must not become "AB").
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The Latin-1 locale on Linux (scripts/deps.sh generates it); on Windows the
// thread's ANSI code page, which must be a single-byte one for the test.
class NarrowCodePage : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    if (::GetACP() == CP_UTF8) GTEST_SKIP() << "the ANSI code page is UTF-8";
#else
    const char* old = std::setlocale(LC_ALL, nullptr);
    saved_ = old ? old : "C";
    if (!std::setlocale(LC_ALL, "en_US.ISO-8859-1")) {
      GTEST_SKIP() << "no en_US.ISO-8859-1 locale (scripts/deps.sh test generates it)";
    }
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    if (!saved_.empty()) std::setlocale(LC_ALL, saved_.c_str());
#endif
  }

 private:
  std::string saved_;
};

TEST_F(NarrowCodePage, CharactersOutsideTheCodePageBecomeTheDefaultCharacter) {
  const std::u16string path = u"A\u65E5\u672CB";  // A日本B
  EXPECT_EQ(viz::text::utf16_to_ansi(path), "A??B");
  // A character beyond the basic plane: one for each of its two UTF-16
  // units; an unpaired surrogate: one.
  EXPECT_EQ(viz::text::utf16_to_ansi(u"x\U0001F4C0y"), "x??y");
  const char16_t lone[] = {u'a', 0xD800, u'z'};
  EXPECT_EQ(viz::text::utf16_to_ansi(std::u16string_view(lone, 3)), "a?z");
  // What the code page holds stays: é is one byte.
  EXPECT_EQ(viz::text::utf16_to_ansi(u"caf\u00E9"), "caf\xE9");
}

TEST_F(NarrowCodePage, BstrsKeepOneCharacterForEachLostOne) {
  const std::u16string path = u"C:\\A\u65E5\u672CB";
  BSTR b = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(path.data()),
                             static_cast<UINT>(path.size()));
  const std::string ansi = viz::text::bstr_to_ansi(b);
  SysFreeString(b);
  EXPECT_EQ(ansi, "C:\\A??B");
  const std::u16string back = viz::text::ansi_to_utf16("caf\xE9");
  EXPECT_EQ(back, u"caf\u00E9");
}

}  // namespace
