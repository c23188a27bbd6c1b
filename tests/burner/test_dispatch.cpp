// IDispatch: every member reachable by name and by DISPID.
#include "burner/member_table.h"
#include "burner_fixture.h"

namespace viz::test {
namespace {

using Dispatch = BurnerTest;

// The interface's members with their DISPIDs, in table order.
struct NamedId {
  const char* name;
  DISPID id;
};
constexpr NamedId kExpected[] = {
    {"Write", 1},
    {"Erase", 2},
    {"Cancel", 3},
    {"RefreshDriveList", 4},
    {"DriveCount", 5},
    {"CurrentDrive", 6},
    {"GetDriveName", 7},
    {"InputPath", 8},
    {"VolumeName", 9},
    {"LastError", 10},
    {"State", 11},
    {"GetProgress", 12},
    {"EjectDisc", 13},
    {"AutoEject", 14},
    {"Eraseable", 15},
    {"Writeable", 16},
    {"Ejectable", 17},
    {"ISOOutputFile", 18},
    {"TestWrite", 19},
    {"DiscType", 20},
    {"GetDiscTypeName", 21},
    {"RefreshSpeedList", 22},
    {"CurrentSpeed", 23},
    {"GetSpeedValue", 24},
    {"GetSpeedName", 25},
    {"SpeedListChanged", 26},
    {"DiscCapacity", 27},
    {"LoadDisc", 28},
    {"Loadable", 29},
    {"TestWriteable", 30},
    {"SpeedCount", 31},
    {"SystemSupported", 32},
    {"GetDriveId", 33},
    {"ImageSize", 34},
    {"GetDriveDiscTypeCount", 35},
    {"GetDriveDiscType", 36},
    {"GetDiscTypeWriteable", 37},
    {"ResetToDefaults", 38},
    {"ReserveCDTrackOnWriting", 39},
    {"Erasable", 40},
};

TEST_F(Dispatch, EveryMemberNameMapsToItsDispid) {
  for (const NamedId& e : kExpected) {
    std::u16string name = text::ansi_to_utf16(e.name);
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    ASSERT_EQ(obj()->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << e.name;
    EXPECT_EQ(id, e.id) << e.name;
  }
  std::u16string bad = u"NoSuchMember";
  LPOLESTR names[] = {bad.data()};
  DISPID id = 0;
  EXPECT_EQ(obj()->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST(MemberTable, HasFortySevenRowsInInterfaceOrder) {
  const auto rows = viz::burner::member_table();
  ASSERT_EQ(rows.size(), 47u);
  // Rows 45 and 46 come with the second interface, row 47 with the third.
  EXPECT_STREQ(rows[43].name, "ResetToDefaults");
  EXPECT_STREQ(rows[44].name, "ReserveCDTrackOnWriting");
  EXPECT_STREQ(rows[46].name, "Erasable");
  std::size_t next = 0;
  for (const auto& row : rows) {
    if (next < std::size(kExpected) && row.dispid == kExpected[next].id) ++next;
    EXPECT_EQ(row.dispid, kExpected[next - 1].id) << row.name;
  }
}

TEST_F(Dispatch, PropertyPutAndGetThroughInvoke) {
  // VolumeName put by DISPID 9 with the named property-put argument.
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(u"MYDISC");
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put = {&arg, &named, 1, 1};
  ASSERT_EQ(obj()->Invoke(9, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
            S_OK);
  VariantClear(&arg);

  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  ASSERT_EQ(obj()->Invoke(9, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(str(result.bstrVal), "MYDISC");
  VariantClear(&result);

  // A get called as a method, as script hosts do.
  ASSERT_EQ(obj()->Invoke(14, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result,
                          nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
}

TEST_F(Dispatch, GetProgressFillsByReferenceArguments) {
  LONG st = -1, phase = -1, complete = -1;
  BSTR desc = nullptr;
  VARIANT args[4];
  // Arguments travel in reverse order.
  args[3].vt = VT_BYREF | VT_I4;
  args[3].plVal = &st;
  args[2].vt = VT_BYREF | VT_I4;
  args[2].plVal = &phase;
  args[1].vt = VT_BYREF | VT_I4;
  args[1].plVal = &complete;
  args[0].vt = VT_BYREF | VT_BSTR;
  args[0].pbstrVal = &desc;
  DISPPARAMS p = {args, nullptr, 4, 0};
  ASSERT_EQ(obj()->Invoke(12, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(phase, 0);
  EXPECT_EQ(complete, 0);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(SysStringLen(desc), 0u);
  SysFreeString(desc);
}

TEST_F(Dispatch, RefusesWrongArgumentsAndUnknownMembers) {
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(obj()->Invoke(99, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // GetDriveName needs its index.
  EXPECT_EQ(obj()->Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  // A string where a long is expected.
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(u"x");
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put = {&arg, &named, 1, 1};
  UINT arg_err = 99;
  EXPECT_EQ(obj()->Invoke(6, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, &arg_err),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_err, 0u);
  VariantClear(&arg);
  // A read-only property cannot be put.
  VARIANT l;
  VariantInit(&l);
  l.vt = VT_I4;
  l.lVal = 3;
  DISPPARAMS put_state = {&l, &named, 1, 1};
  EXPECT_EQ(
      obj()->Invoke(11, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put_state, nullptr, nullptr, nullptr),
      DISP_E_MEMBERNOTFOUND);
}

}  // namespace
}  // namespace viz::test
