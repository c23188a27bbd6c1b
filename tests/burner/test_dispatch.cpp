// IDispatch: every member reachable by name and by DISPID.
#include "burner/member_table.h"
#include "burner_fixture.h"

namespace viz::test {
namespace {

using Dispatch = BurnerTest;

// A member's own failure: the table's dispatch returns it; the system's
// type-library dispatch reports DISP_E_EXCEPTION with the code in the
// exception information.
HRESULT member_failure(IZKVIZIvidev* o, DISPID id, DISPPARAMS* p, VARIANT* r) {
#ifdef _WIN32
  EXCEPINFO e{};
  HRESULT hr = o->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, p, r, &e, nullptr);
  if (hr == DISP_E_EXCEPTION) {
    hr = e.scode;
    SysFreeString(e.bstrSource);
    SysFreeString(e.bstrDescription);
    SysFreeString(e.bstrHelpFile);
  }
  return hr;
#else
  return o->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, p, r, nullptr, nullptr);
#endif
}

// Where a refused argument sits. The system's dispatch may leave it unset.
void expect_arg_err(UINT arg_err, UINT expected, const char* what = "") {
#ifdef _WIN32
  if (arg_err == 99) return;
#endif
  EXPECT_EQ(arg_err, expected) << what;
}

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
    LPOLESTR names[] = {reinterpret_cast<LPOLESTR>(name.data())};
    DISPID id = 0;
    ASSERT_EQ(obj()->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << e.name;
    EXPECT_EQ(id, e.id) << e.name;
  }
  std::u16string bad = u"NoSuchMember";
  LPOLESTR names[] = {reinterpret_cast<LPOLESTR>(bad.data())};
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
  arg.bstrVal = SysAllocString(OLESTR("MYDISC"));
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
  arg.bstrVal = SysAllocString(OLESTR("x"));
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put = {&arg, &named, 1, 1};
  UINT arg_err = 99;
  EXPECT_EQ(obj()->Invoke(6, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, &arg_err),
            DISP_E_TYPEMISMATCH);
  expect_arg_err(arg_err, 0);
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

// A named argument that names no parameter. Wine's type-library dispatch
// answers DISP_E_BADPARAMCOUNT for it; the call fails either way.
void expect_param_not_found(HRESULT hr) {
#ifdef _WIN32
  EXPECT_TRUE(hr == DISP_E_PARAMNOTFOUND || hr == DISP_E_BADPARAMCOUNT) << std::hex << hr;
#else
  EXPECT_EQ(hr, DISP_E_PARAMNOTFOUND);
#endif
}

VARIANT make_long(VARTYPE vt, double value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  if (vt == VT_I2) v.iVal = static_cast<std::int16_t>(value);
  if (vt == VT_I4) v.lVal = static_cast<LONG>(value);
  if (vt == VT_R8) v.dblVal = value;
  if (vt == VT_BOOL) v.boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

VARIANT make_text(const char* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text::ansi_to_bstr(text);
  return v;
}

// Arguments are coerced to the declared type as VariantChangeType does; only
// where that fails is the call a type mismatch.
TEST_F(Dispatch, ArgumentsAreCoercedToTheDeclaredType) {
  struct Case {
    const char* what;
    VARIANT arg;
    HRESULT hr;
    const char* name;  // GetDiscTypeName's answer
  };
  VARIANT null_arg;
  VariantInit(&null_arg);
  null_arg.vt = VT_NULL;
  Case cases[] = {
      {"VT_I2 (a VBScript literal)", make_long(VT_I2, 9), S_OK, "DVD+R"},
      {"VT_I4", make_long(VT_I4, 9), S_OK, "DVD+R"},
      {"VT_R8 rounds half to even", make_long(VT_R8, 8.5), S_OK, "DVD+RW"},
      {"VT_R8 rounds half to even, up", make_long(VT_R8, 9.5), S_OK, "DVD+R DL"},
      {"VT_BOOL true is -1", make_long(VT_BOOL, 1), S_OK, "None"},
      {"numeric text", make_text(" 9 "), S_OK, "DVD+R"},
      {"text that is no number", make_text("nine"), DISP_E_TYPEMISMATCH, nullptr},
      {"VT_NULL", null_arg, DISP_E_TYPEMISMATCH, nullptr},
      {"VT_R8 out of range", make_long(VT_R8, 3e9), DISP_E_OVERFLOW, nullptr},
  };
  for (Case& c : cases) {
    DISPPARAMS p = {&c.arg, nullptr, 1, 0};
    VARIANT r;
    VariantInit(&r);
    UINT arg_err = 99;
    EXPECT_EQ(obj()->Invoke(21, IID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, &arg_err), c.hr)
        << c.what;
    if (c.name) {
      ASSERT_EQ(r.vt, VT_BSTR) << c.what;
      EXPECT_EQ(str(r.bstrVal), c.name) << c.what;
    } else {
      expect_arg_err(arg_err, 0, c.what);
    }
    VariantClear(&r);
    VariantClear(&c.arg);
  }
}

TEST_F(Dispatch, PutsCoerceTooAndPutByReferenceIsNoMember) {
  DISPID named = DISPID_PROPERTYPUT;
  struct Case {
    VARIANT arg;
    VARIANT_BOOL stored;
  } cases[] = {
      {make_long(VT_I2, 0), VARIANT_FALSE},
      {make_text("True"), VARIANT_TRUE},
      {make_long(VT_R8, 0.25), VARIANT_TRUE},
      {make_text("0"), VARIANT_FALSE},
  };
  for (Case& c : cases) {
    DISPPARAMS p = {&c.arg, &named, 1, 1};
    ASSERT_EQ(obj()->Invoke(14, IID_NULL, 0, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr, nullptr),
              S_OK);
    VARIANT_BOOL v = 7;
    ASSERT_EQ(obj()->get_AutoEject(&v), S_OK);
    EXPECT_EQ(v, c.stored);
    VariantClear(&c.arg);
  }
  // A number where a string is declared becomes its text.
  VARIANT number = make_long(VT_I4, 42);
  DISPPARAMS p = {&number, &named, 1, 1};
  ASSERT_EQ(obj()->Invoke(9, IID_NULL, 0, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr, nullptr),
            S_OK);
  UniqueBstr name;
  ASSERT_EQ(obj()->get_VolumeName(name.out()), S_OK);
  EXPECT_EQ(str(name.get()), "42");
  // Properties here are by value: `Set obj.VolumeName = x` finds no member.
  VARIANT text = make_text("X");
  DISPPARAMS ref = {&text, &named, 1, 1};
  EXPECT_EQ(obj()->Invoke(9, IID_NULL, 0, DISPATCH_PROPERTYPUTREF, &ref, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  VariantClear(&text);
  ASSERT_EQ(obj()->get_VolumeName(name.out()), S_OK);
  EXPECT_EQ(str(name.get()), "42");
}

TEST_F(Dispatch, NamedArgumentsByTheParameterIdsGetIDsOfNamesGives) {
  std::u16string member = u"GetDriveDiscType";
  std::u16string drive = u"drive";  // names compare without case
  std::u16string index = u"Index";
  LPOLESTR names[] = {reinterpret_cast<LPOLESTR>(member.data()),
                      reinterpret_cast<LPOLESTR>(index.data()),
                      reinterpret_cast<LPOLESTR>(drive.data())};
  DISPID ids[3] = {};
  ASSERT_EQ(obj()->GetIDsOfNames(IID_NULL, names, 3, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 36);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 0);
  // Both named, in the opposite order: Drive = -1 is refused by index, as
  // the positional call is.
  VARIANT args[2] = {make_long(VT_I4, 0), make_long(VT_I4, -1)};  // Index, Drive
  DISPID named[2] = {ids[1], ids[2]};
  DISPPARAMS p = {args, named, 2, 2};
  VARIANT r;
  VariantInit(&r);
  EXPECT_EQ(member_failure(obj(), 36, &p, &r), DISP_E_BADINDEX);
  VARIANT positional[2] = {make_long(VT_I4, 0), make_long(VT_I4, -1)};  // reversed: Index, Drive
  DISPPARAMS q = {positional, nullptr, 2, 0};
  EXPECT_EQ(member_failure(obj(), 36, &q, &r), DISP_E_BADINDEX);

  // GetDriveName(Index := -1).
  VARIANT minus_one = make_long(VT_I2, -1);
  DISPID index_id = 0;
  DISPPARAMS one = {&minus_one, &index_id, 1, 1};
  ASSERT_EQ(obj()->Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &one, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(str(r.bstrVal), "None");
  VariantClear(&r);
  // The [out,retval] parameter and unknown ids are no arguments to name.
  UINT arg_err = 99;
  for (DISPID bad : {DISPID{1}, DISPID{5}, DISPID{-7}}) {
    DISPPARAMS wrong = {&minus_one, &bad, 1, 1};
    expect_param_not_found(
        obj()->Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &wrong, &r, nullptr, &arg_err));
    expect_arg_err(arg_err, 0);
  }
  // Index given twice, positionally and by name.
  VARIANT twice[2] = {make_long(VT_I4, -1), make_long(VT_I4, -1)};
  DISPPARAMS dup = {twice, &index_id, 2, 1};
  expect_param_not_found(
      obj()->Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &dup, &r, nullptr, nullptr));
}

TEST_F(Dispatch, GetProgressFillsReferencedVariants) {
  // What a script host passes for `o.GetProgress st, ph, cp, desc`: each out
  // argument a reference to the script's own variable, which may hold a value.
  VARIANT vars[4];
  VARIANT refs[4];
  for (int i = 0; i < 4; ++i) {
    vars[i] = make_text("old");
    refs[i].vt = VT_BYREF | VT_VARIANT;
    refs[i].pvarVal = &vars[i];
  }
  DISPPARAMS p = {refs, nullptr, 4, 0};
  ASSERT_EQ(obj()->Invoke(12, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr), S_OK);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(vars[i].vt, VT_I4);
    EXPECT_EQ(vars[i].lVal, 0);
  }
  ASSERT_EQ(vars[0].vt, VT_BSTR);
  EXPECT_EQ(SysStringLen(vars[0].bstrVal), 0u);
  for (VARIANT& v : vars) VariantClear(&v);
}

}  // namespace
}  // namespace viz::test
