#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "iso/names.h"
#include "iso_test_support.h"

namespace viz::iso {
namespace {

struct NameCase {
  const char* source;
  bool is_directory;
  const char* want;
};

TEST(IsoName, ExamplesTable) {
  const NameCase cases[] = {
      {"readme", false, "README.;1"},
      {"Video_TS", true, "VIDEO_TS"},
      {"my file-1.text", false, "MY_FILE_.TEX;1"},
      {"archive.tar.gz", false, "ARCHIVE.TGZ;1"},
      {"x.ps.gz", false, "X.PSZ;1"},
      {".profile", false, "_PROFILE.;1"},
      {"a.b.c", false, "A_B.C;1"},
      {"VTS_01_1.VOB", false, "VTS_01_1.VOB;1"},
      {"foo.tar.gz.bak", false, "FOO_TAR_.BAK;1"},
      {"file.txt.~", false, "FILE.TXT_;1"},
      {"name.", false, "NAME.;1"},
      {"~", false, "_.;1"},
      {"x.tgz", false, "X.TGZ;1"},
      {"x.tar.gz", false, "X.TGZ;1"},
      {"ab.cde", true, "AB.CDE"},
      {"ab.cdef", false, "AB.CDE;1"},
      {"a-b.txt", false, "A_B.TXT;1"},
      {"a#b.txt", false, "A_B.TXT;1"},
      {"a b.txt", false, "A_B.TXT;1"},
      {"x.TAR.GZ", false, "X_TAR.GZ;1"},  // the short forms are case-sensitive
      {"dir.with.dots", true, "DIR_WITH.DOT"},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(iso_name_for(c.source, c.is_directory), c.want) << c.source;
}

// Names are UTF-8: a character level 1 cannot hold becomes one '_', however
// many bytes it takes, and counts once against the 8.3 limits. A byte that
// begins no well-formed sequence (a stray continuation byte, a cut, overlong
// or surrogate sequence) is one character, as in the UDF name.
TEST(IsoName, OneUnderscorePerCharacter) {
  const NameCase cases[] = {
      {"caf\xc3\xa9.txt", false, "CAF_.TXT;1"},        // U+00E9, 2 bytes
      {"ab\xf0\x9f\x98\x80.txt", false, "AB_.TXT;1"},  // U+1F600, 4 bytes
      {"\xe2\x82\xac", true, "_"},                     // U+20AC, 3 bytes
      {"abcd\xc3\xa9"
       "fghij.txt",
       false, "ABCD_FGH.TXT;1"},           // 8 characters, 9 bytes
      {"a.\xc3\xa9xt", false, "A._XT;1"},  // the extension counts too
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", false, "___.TXT;1"},
      {"a\xff\xfe.txt", false, "A__.TXT;1"},  // bytes that begin nothing
      {"a\x80\xbf.txt", false, "A__.TXT;1"},  // continuation bytes alone
      {"a\xc3", false, "A_.;1"},              // cut at the end
      {"a\xc3.txt", false, "A_.TXT;1"},       // cut before a dot
      {"a\xe2\x82.txt", false, "A__.TXT;1"},
      {"a\xc0\x80.txt", false, "A__.TXT;1"},            // overlong NUL
      {"a\xed\xa0\x80.txt", false, "A___.TXT;1"},       // a surrogate
      {"a\xf4\x90\x80\x80.txt", false, "A____.TXT;1"},  // past U+10FFFF
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(iso_name_for(c.source, c.is_directory), c.want) << c.source;
}

TEST(IsoName, DotsAreSingleBytes) {
  EXPECT_EQ(iso_name_for(".", true), std::string(1, '\0'));
  EXPECT_EQ(iso_name_for("..", true), std::string(1, '\1'));
  DirRecord e;
  make_iso_name(".", true, e);
  EXPECT_EQ(e.name_length(), 1);
  EXPECT_EQ(e.iso_name(), std::string_view("\0", 1));
}

TEST(IsoName, DotsAfterAFullBaseUseUpPositions) {
  struct Case {
    int dots;
    const char* want;
  };
  // The results fit a count of 31 positions in which each dot takes one. With 21 dots, 8 + 21
  // leaves 2 for the extension, so TX; 22 dots leave 1, and 23 leave none. More dots change
  // nothing further.
  const Case cases[] = {{1, "ABCDEFGH.TXT;1"}, {21, "ABCDEFGH.TX;1"}, {22, "ABCDEFGH.T;1"},
                        {23, "ABCDEFGH.;1"},   {24, "ABCDEFGH.;1"},   {40, "ABCDEFGH.;1"}};
  for (const Case& c : cases)
    EXPECT_EQ(iso_name_for("abcdefgh" + std::string(c.dots, '.') + "txt", false), c.want) << c.dots;
}

TEST(IsoNameHash, FollowsTheMultiplyShiftAddRule) {
  using testing::iso_name_hash;
  // h = h * 32776 + (h >> 3) + c, by hand for "AB": h1 = 65; h2 = 65*32776 + 8 + 66.
  EXPECT_EQ(iso_name_hash("A"), 65u);
  // The mask keeps the low seven bits: 2130514 & 127 is 82.
  EXPECT_EQ(iso_name_hash("AB"), (65u * 32776u + 8u + 66u) & 127u);
  // Names that match must hash alike, or a lookup through the hash could miss an entry held with
  // another version.
  EXPECT_EQ(iso_name_hash("AB;1"), iso_name_hash("AB"));
  EXPECT_EQ(iso_name_hash(""), 0u);
  for (const char* n : {"README.;1", "LONGF000.TXT;1", "VIDEO_TS"})
    EXPECT_LT(iso_name_hash(n), 128u);
}

TEST(VersionSuffix, ValidAndInvalid) {
  // A version is a semicolon and digits worth 1 to 32767. Leading zeros are allowed, so ";00001"
  // passes, and no suffix at all is valid too.
  const std::pair<const char*, bool> cases[] = {
      {"", true},    {";1", true},     {";32767", true},  {";32768", false},
      {";0", false}, {";", false},     {"1", false},      {";1a", false},
      {";a", false}, {";00001", true}, {";99999", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_version_suffix(text), valid) << text;
}

TEST(NameMatch, VersionsAreIgnoredWhenValid) {
  // Whether `name` finds the entry whose identifier is `held`.
  auto finds = [](std::string_view held, std::string_view name) {
    DirRecord e;
    e.set_iso_name(held);
    NameTable t;
    t.add(e);
    return t.find_iso_name(name) == &e;
  };
  EXPECT_TRUE(finds("A.B;1", "A.B"));
  EXPECT_TRUE(finds("A.B;1", "A.B;2"));
  EXPECT_FALSE(finds("A.B;1", "A.BC"));
  EXPECT_FALSE(finds("A.B;0", "A.B"));
  EXPECT_TRUE(finds("AB.CDE", "AB.CDE;1"));
}

TEST(NameTable, FindsByIdentifierAndForgetsRemoved) {
  NameTable t;
  DirRecord ab, cd;
  make_iso_name("a.b", false, ab);
  make_iso_name("c.d", false, cd);
  t.add(ab);
  t.add(cd);
  EXPECT_EQ(t.find_iso_name("A.B"), &ab);
  EXPECT_EQ(t.find_iso_name("A.B;7"), &ab);
  EXPECT_EQ(t.find_iso_name("C.D;1"), &cd);
  EXPECT_EQ(t.find_iso_name("A.BC;1"), nullptr);
  t.remove(ab);
  EXPECT_EQ(t.find_iso_name("A.B;1"), nullptr);
  t.clear();
  EXPECT_EQ(t.find_iso_name("C.D;1"), nullptr);
}

TEST(IsoOrder, DotsFirstThenTheCharacterRule) {
  EXPECT_LT(compare_iso_names("A.;1", "AB.;1"), 0);
  // The bases differ in length: after AB comes a dot on one side and "0" on the other. The dot
  // sorts first, so the shorter base does, whatever its extension holds.
  EXPECT_LT(compare_iso_names("AB.C;1", "AB0.;1"), 0);
  EXPECT_EQ(compare_iso_names("A.B;1", "A.B;2"), 0);
  EXPECT_GT(compare_iso_names("B", "A"), 0);
  EXPECT_LT(compare_iso_names("AB", "ABC"), 0);
  EXPECT_GT(compare_iso_names("ABC", "AB"), 0);
  EXPECT_GT(compare_iso_names("A_B", "AB"), 0);  // 0x5F above 0x42
}

}  // namespace
}  // namespace viz::iso

namespace viz::iso {
namespace {

// Identifiers short and long, kept whole through copies of the record, with
// the fixed fields beside them untouched.
TEST(DirRecordName, KeepsIdentifiersOfEveryLengthThroughCopies) {
  // 207 characters is the longest identifier the record keeps; the last case offers 214 and must
  // lose its final seven.
  const std::string long_name(207, 'N');
  for (const std::string& name :
       {std::string("A.B;1"), std::string("ABCDEFGH.TXT;1"), std::string("ABCDEFGH.TXT;12"),
        std::string(40, 'L'), long_name, long_name + "TOOLONG"}) {
    SCOPED_TRACE(name.size());
    DirRecord r;
    r.set_location(0x01020304);
    // A short name goes in first, so each case replaces an existing identifier instead of filling
    // a fresh record.
    r.set_iso_name("X");
    r.set_iso_name(name);
    const std::string kept = name.substr(0, 207);
    EXPECT_EQ(r.iso_name(), kept);
    EXPECT_EQ(r.location(), 0x01020304u);
    // A zero byte follows the identifier even at the full 207 characters.
    EXPECT_EQ(r.data()[dir_record::kIdentifier + kept.size()], 0);
    DirRecord copy;
    copy = r;
    DirRecord built(r);
    // Shortening the source after both kinds of copy, assignment and construction, shows that the
    // copies share no storage with it.
    r.set_iso_name("SHORT");
    EXPECT_EQ(copy.iso_name(), kept);
    EXPECT_EQ(built.iso_name(), kept);
    EXPECT_EQ(copy.location(), 0x01020304u);
    EXPECT_EQ(r.iso_name(), "SHORT");
    EXPECT_EQ(std::memcmp(copy.data() + dir_record::kIdentifier, kept.data(), kept.size()), 0);
  }
}

}  // namespace
}  // namespace viz::iso
