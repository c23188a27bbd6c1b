/*
 * Exercises the in-memory registry through its HRESULT results: keys and value names match
 * whatever their case, making a key makes its parents, and deleting a key takes its whole subtree.
 * Each test starts from an empty registry of its own, so no state passes between them.
 */
#include <gtest/gtest.h>

#include "platform/registry.h"

namespace {

using viz::registry::MemoryRegistry;

// A missing key and a missing default value both give this code, so a caller cannot tell the two
// apart by it.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

TEST(MemoryRegistry, ValuesOfKeysThatCompareWithoutCase) {
  MemoryRegistry r;
  ASSERT_EQ(r.set_value("CLSID\\{A}\\InprocServer32", "", "C:\\x.dll"), S_OK);
  ASSERT_EQ(r.set_value("CLSID\\{A}\\InprocServer32", "ThreadingModel", "Apartment"), S_OK);
  // Parents are created with the key.
  EXPECT_TRUE(r.key_exists("CLSID"));
  EXPECT_TRUE(r.key_exists("clsid\\{a}"));
  std::string v;
  ASSERT_EQ(r.get_value("clsid\\{a}\\inprocserver32", "", v), S_OK);
  EXPECT_EQ(v, "C:\\x.dll");
  ASSERT_EQ(r.get_value("CLSID\\{A}\\InprocServer32", "threadingmodel", v), S_OK);
  EXPECT_EQ(v, "Apartment");
  EXPECT_EQ(r.get_value("CLSID\\{A}", "", v), kNotFound);  // a key without a default value
  EXPECT_EQ(r.get_value("CLSID\\{B}", "", v), kNotFound);
  // An empty path is refused, and so is an empty component: the next literal is A, two
  // backslashes, B.
  EXPECT_EQ(r.create_key(""), E_INVALIDARG);
  EXPECT_EQ(r.create_key("A\\\\B"), E_INVALIDARG);
}

TEST(MemoryRegistry, DeleteTreeTakesTheKeyAndWhatIsBelowOnly) {
  MemoryRegistry r;
  ASSERT_EQ(r.set_value("CLSID\\{A}\\ProgID", "", "x"), S_OK);
  ASSERT_EQ(r.create_key("CLSID\\{A}\\Programmable"), S_OK);
  // Keys whose names merely begin with the same text stay.
  ASSERT_EQ(r.set_value("CLSID\\{A}X", "", "sibling"), S_OK);
  // '-' (0x2D) sorts before the backslash (0x5C), so in plain text order this key can stand
  // between "{A}" and the children of "{A}"; a deletion that stopped at the first key that is no
  // child would leave some behind.
  ASSERT_EQ(r.set_value("CLSID\\{A}-2\\ProgID", "", "sibling"), S_OK);
  ASSERT_EQ(r.delete_tree("clsid\\{a}"), S_OK);
  EXPECT_FALSE(r.key_exists("CLSID\\{A}"));
  EXPECT_FALSE(r.key_exists("CLSID\\{A}\\ProgID"));
  EXPECT_FALSE(r.key_exists("CLSID\\{A}\\Programmable"));
  EXPECT_TRUE(r.key_exists("CLSID"));
  EXPECT_TRUE(r.key_exists("CLSID\\{A}X"));
  EXPECT_TRUE(r.key_exists("CLSID\\{A}-2\\ProgID"));
  EXPECT_EQ(r.delete_tree("CLSID\\{A}"), S_OK);  // already gone
}

}  // namespace
