// Settings, their defaults, identity and lifetime of the component object.
#include <atomic>

#include "burner_fixture.h"

namespace viz::test {
namespace {

using Settings = BurnerTest;

// The getter is read after the 33-byte attempt because a refused put must leave the stored name
// alone: the 32 V's have to come back, not a cut-down run of W's.
TEST_F(Settings, VolumeNameAcceptsThirtyTwoBytesAndRefusesThirtyThree) {
  const std::string v32(32, 'V');
  ASSERT_EQ(obj()->put_VolumeName(bstr(v32.c_str()).get()), S_OK);
  const std::string v33(33, 'W');
  EXPECT_EQ(obj()->put_VolumeName(bstr(v33.c_str()).get()), E_INVALIDARG);
  UniqueBstr got;
  ASSERT_EQ(obj()->get_VolumeName(got.out()), S_OK);
  EXPECT_EQ(str(got.get()), v32);
  // The limit is in bytes after conversion: 16 two-byte characters fit, 17 do not.
  std::string e16;
  // The two bytes are one e-acute in UTF-8, so 16 of them make 32 bytes. The seventeenth makes 34,
  // which a limit counted in characters would let through.
  for (int i = 0; i < 16; ++i) e16 += "\xC3\xA9";
  EXPECT_EQ(obj()->put_VolumeName(bstr(e16.c_str()).get()), S_OK);
  EXPECT_EQ(obj()->put_VolumeName(bstr((e16 + "\xC3\xA9").c_str()).get()), E_INVALIDARG);
}

// An object lists the drives of the devices it was made with: the writers
// of a test are no other object's, and the class factory's objects list
// those of the environment (here none).
TEST_F(Settings, AnObjectListsTheWritersOfItsOwnDevicesOnly) {
  writers().add(vdrive::VirtualWriterConfig{});
  // Refreshes before counting, because the writer was added to the devices after the object was
  // made. Ids without the virtual prefix are dropped, so real drives on the test machine cannot
  // upset the comparison.
  const auto virtual_ids = [](IZKVIZIvidev* o) {
    std::vector<std::string> ids;
    EXPECT_EQ(o->RefreshDriveList(), S_OK);
    LONG count = 0;
    o->get_DriveCount(&count);
    for (LONG i = 0; i < count; ++i) {
      UniqueBstr id;
      o->GetDriveId(i, id.out());
      // Searching backwards from position 0 can match only at the start, which makes this a
      // starts-with test.
      if (str(id.get()).rfind(devices::kVirtualPathPrefix, 0) == 0) ids.push_back(str(id.get()));
    }
    return ids;
  };
  EXPECT_EQ(virtual_ids(obj()), std::vector<std::string>{"virtual:0"});
  IClassFactory* f = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_ZKVIZIvidev, IID_IClassFactory, reinterpret_cast<void**>(&f)),
            S_OK);
  IZKVIZIvidev* other = nullptr;
  ASSERT_EQ(f->CreateInstance(nullptr, IID_IZKVIZIvidev, reinterpret_cast<void**>(&other)), S_OK);
  // The created object has to stay usable without its factory, so the factory's reference goes
  // before the object is queried.
  f->Release();
  EXPECT_TRUE(virtual_ids(other).empty());
  other->Release();
}

TEST_F(Settings, NeverSetStringsReadBackAsSpecified) {
  UniqueBstr input;
  UniqueBstr volume;
  UniqueBstr output;
  ASSERT_EQ(obj()->get_InputPath(input.out()), S_OK);
  ASSERT_EQ(obj()->get_VolumeName(volume.out()), S_OK);
  ASSERT_EQ(obj()->get_ISOOutputFile(output.out()), S_OK);
  // SysStringLen returns 0 for a null BSTR as well, so the pointer is checked separately: input
  // path and volume name must read back as empty strings, while the output file reads back as
  // null.
  ASSERT_NE(input.get(), nullptr);
  EXPECT_EQ(SysStringLen(input.get()), 0u);
  ASSERT_NE(volume.get(), nullptr);
  EXPECT_EQ(SysStringLen(volume.get()), 0u);
  EXPECT_EQ(output.get(), nullptr);
  // A null BSTR put makes the setting absent again.
  ASSERT_EQ(obj()->put_ISOOutputFile(bstr("x.iso").get()), S_OK);
  ASSERT_EQ(obj()->put_ISOOutputFile(nullptr), S_OK);
  ASSERT_EQ(obj()->get_ISOOutputFile(output.out()), S_OK);
  EXPECT_EQ(output.get(), nullptr);
}

TEST_F(Settings, NonAsciiPathRoundTrips) {
  // Mixes two-byte and three-byte UTF-8 characters with a space. The comparison is by bytes, so a
  // lossy step on the way to UTF-16 or back would show.
  const char* path = "/tmp/d\xC3\xA9j\xC3\xA0 vu/\xE6\x97\xA5\xE6\x9C\xAC";
  ASSERT_EQ(obj()->put_InputPath(bstr(path).get()), S_OK);
  UniqueBstr got;
  ASSERT_EQ(obj()->get_InputPath(got.out()), S_OK);
  EXPECT_EQ(str(got.get()), path);
}

TEST_F(Settings, BooleansStoreAnyNonZeroAsTrue) {
  VARIANT_BOOL v = 0;
  ASSERT_EQ(obj()->get_AutoEject(&v), S_OK);
  // Read before any put, this pins the default.
  EXPECT_EQ(v, VARIANT_TRUE);
  ASSERT_EQ(obj()->put_AutoEject(VARIANT_FALSE), S_OK);
  ASSERT_EQ(obj()->get_AutoEject(&v), S_OK);
  EXPECT_EQ(v, VARIANT_FALSE);
  // VARIANT_TRUE is -1, so a stored raw 1 would fail the comparison below; the value has to be
  // normalised.
  ASSERT_EQ(obj()->put_AutoEject(1), S_OK);
  ASSERT_EQ(obj()->get_AutoEject(&v), S_OK);
  EXPECT_EQ(v, VARIANT_TRUE);
  // 2 has its lowest bit clear, so testing that bit alone would wrongly read it as false.
  ASSERT_EQ(obj()->put_ReserveCDTrackOnWriting(2), S_OK);
  ASSERT_EQ(obj()->get_ReserveCDTrackOnWriting(&v), S_OK);
  EXPECT_EQ(v, VARIANT_TRUE);
}

TEST_F(Settings, GettersRefuseNullPointers) {
  EXPECT_EQ(obj()->get_InputPath(nullptr), E_POINTER);
  EXPECT_EQ(obj()->get_VolumeName(nullptr), E_POINTER);
  EXPECT_EQ(obj()->get_ISOOutputFile(nullptr), E_POINTER);
  EXPECT_EQ(obj()->get_AutoEject(nullptr), E_POINTER);
  EXPECT_EQ(obj()->get_ReserveCDTrackOnWriting(nullptr), E_POINTER);
  EXPECT_EQ(obj()->get_LastError(nullptr), E_POINTER);
  EXPECT_EQ(obj()->get_State(nullptr), E_POINTER);
  EXPECT_EQ(obj()->get_ImageSize(nullptr), E_POINTER);
  // GetProgress skips null pointers instead.
  EXPECT_EQ(obj()->GetProgress(nullptr, nullptr, nullptr, nullptr), S_OK);
}

TEST_F(Settings, DriveMembersRefuseNullPointersAndIndicesOutsideTheLists) {
  EXPECT_EQ(obj()->get_DriveCount(nullptr), E_POINTER);
  EXPECT_EQ(obj()->GetDriveName(0, nullptr), E_POINTER);
  EXPECT_EQ(obj()->get_Writeable(nullptr), E_POINTER);
  EXPECT_EQ(obj()->get_Erasable(nullptr), E_POINTER);
  EXPECT_EQ(obj()->get_DiscType(nullptr), E_POINTER);
  EXPECT_EQ(obj()->get_DiscCapacity(nullptr), E_POINTER);
  // The count serves below as the first index past the end of the list, which keeps the checks
  // valid however many drives are listed.
  LONG count = -1;
  ASSERT_EQ(obj()->get_DriveCount(&count), S_OK);
  {
    UniqueBstr name, id;
    // Index -1 means no drive and is a valid request, answered with a name and an empty id; only
    // indices from the count upwards are errors here.
    ASSERT_EQ(obj()->GetDriveName(-1, name.out()), S_OK);
    EXPECT_EQ(str(name.get()), "None");
    ASSERT_EQ(obj()->GetDriveId(-1, id.out()), S_OK);
    EXPECT_EQ(str(id.get()), "");
  }
  UniqueBstr missing;
  EXPECT_EQ(obj()->GetDriveName(count, missing.out()), DISP_E_BADINDEX);
  // A failed call must leave the string null, so that the caller has nothing to free.
  EXPECT_EQ(missing.get(), nullptr);
  // Starts at 7 so that the 0 expected next can only have been written by the call.
  LONG value = 7;
  EXPECT_EQ(obj()->GetDriveDiscTypeCount(-1, &value), S_OK);
  EXPECT_EQ(value, 0);
  // No drive has no disc types, so even index 0 lies outside its list.
  EXPECT_EQ(obj()->GetDriveDiscType(-1, 0, &value), DISP_E_BADINDEX);
  EXPECT_EQ(obj()->GetDriveDiscTypeCount(count, &value), DISP_E_BADINDEX);
  EXPECT_EQ(obj()->put_CurrentDrive(count), DISP_E_BADINDEX);
  EXPECT_EQ(obj()->put_CurrentDrive(-2), DISP_E_BADINDEX);
  // The empty speed list still offers the maximum.
  ASSERT_EQ(obj()->GetSpeedValue(-1, &value), S_OK);
  EXPECT_EQ(value, 65535);
  {
    UniqueBstr max;
    ASSERT_EQ(obj()->GetSpeedName(-1, max.out()), S_OK);
    EXPECT_EQ(str(max.get()), "MAX");
  }
  UniqueBstr no_speed;
  // With no speeds listed, 0 is already one past the end, though -1 still works.
  EXPECT_EQ(obj()->GetSpeedName(0, no_speed.out()), DISP_E_BADINDEX);
  EXPECT_EQ(obj()->GetSpeedValue(0, &value), DISP_E_BADINDEX);
  EXPECT_EQ(obj()->put_CurrentSpeed(0), DISP_E_BADINDEX);
}

TEST_F(Settings, DiscTypeVocabulary) {
  UniqueBstr name;
  // 14 and -2 lie just outside the range; -1 and 13 are accepted further down as its two ends.
  EXPECT_EQ(obj()->GetDiscTypeName(14, name.out()), E_INVALIDARG);
  EXPECT_EQ(obj()->GetDiscTypeName(-2, name.out()), E_INVALIDARG);
  {
    UniqueBstr dl, bd, none;
    ASSERT_EQ(obj()->GetDiscTypeName(10, dl.out()), S_OK);
    EXPECT_EQ(str(dl.get()), "DVD+R DL");
    ASSERT_EQ(obj()->GetDiscTypeName(12, bd.out()), S_OK);
    EXPECT_EQ(str(bd.get()), "BD-R");
    ASSERT_EQ(obj()->GetDiscTypeName(-1, none.out()), S_OK);
    EXPECT_EQ(str(none.get()), "None");
  }
  VARIANT_BOOL w = VARIANT_TRUE;
  EXPECT_EQ(obj()->GetDiscTypeWriteable(4, &w), S_OK);
  EXPECT_EQ(w, VARIANT_FALSE);
  EXPECT_EQ(obj()->GetDiscTypeWriteable(9, &w), S_OK);
  EXPECT_EQ(w, VARIANT_TRUE);
  EXPECT_EQ(obj()->GetDiscTypeWriteable(13, &w), S_OK);
  EXPECT_EQ(w, VARIANT_TRUE);
  // Set back to true so that the false seen after the refusal proves that the failing call cleared
  // its output.
  w = VARIANT_TRUE;
  EXPECT_EQ(obj()->GetDiscTypeWriteable(14, &w), E_INVALIDARG);
  EXPECT_EQ(w, VARIANT_FALSE);
  VARIANT_BOOL supported = VARIANT_FALSE;
  EXPECT_EQ(obj()->get_SystemSupported(&supported), S_OK);
  EXPECT_EQ(supported, VARIANT_TRUE);
}

// The callback is a plain function and cannot capture, so the count lives here. It is atomic
// because reports may come from a thread other than the test's.
std::atomic<int> g_calls{0};
void count_progress(LONG, LONG, LONG, const char*) {
  ++g_calls;
}

TEST_F(Settings, ResetToDefaultsKeepsReserveTrackAndCallback) {
  TempDir dir;
  const std::string img = dir.write("a.img", pattern(100));
  ASSERT_EQ(obj()->put_ReserveCDTrackOnWriting(VARIANT_FALSE), S_OK);
  ASSERT_EQ(obj()->put_AutoEject(VARIANT_FALSE), S_OK);
  ASSERT_EQ(obj()->put_VolumeName(bstr("VOL").get()), S_OK);
  set_paths(img, dir.file("out.img").c_str());
  native()->set_progress_callback(count_progress);
  ASSERT_EQ(obj()->Write(), S_OK);
  // The job must be over before the reset, which then has a finished job's progress to clear.
  wait_idle();

  ASSERT_EQ(obj()->ResetToDefaults(), S_OK);
  VARIANT_BOOL v = 0;
  obj()->get_AutoEject(&v);
  EXPECT_EQ(v, VARIANT_TRUE);
  obj()->get_ReserveCDTrackOnWriting(&v);
  EXPECT_EQ(v, VARIANT_FALSE);
  UniqueBstr out;
  obj()->get_ISOOutputFile(out.out());
  EXPECT_EQ(out.get(), nullptr);
  // Both variables start at values other than those expected, so a getter that wrote nothing would
  // be noticed.
  LONG drives = -1;
  LONG current = 0;
  obj()->get_DriveCount(&drives);
  obj()->get_CurrentDrive(&current);
  EXPECT_EQ(drives, 0);
  EXPECT_EQ(current, -1);
  const Progress p = progress();
  EXPECT_EQ(p.phase, ZKVIZIvidev_Progress_Idle);
  EXPECT_EQ(p.complete, 0);
  EXPECT_EQ(p.description, "");
  EXPECT_EQ(last_error(), 0);

  // The callback survives the reset: the next job still reports to it.
  g_calls = 0;
  set_paths(img, dir.file("out2.img").c_str());
  ASSERT_EQ(obj()->Write(), S_OK);
  wait_idle();
  native()->set_progress_callback(nullptr);
  // The count was zeroed after the first job, so anything above 0 comes from the second one.
  EXPECT_GT(g_calls.load(), 0);
}

TEST_F(Settings, QueryInterfaceGivesOnePointerForAllInterfaces) {
  void* p1 = nullptr;
  void* p2 = nullptr;
  void* p3 = nullptr;
  void* pd = nullptr;
  void* pu = nullptr;
  ASSERT_EQ(obj()->QueryInterface(IID_IZKVIZIvidev1, &p1), S_OK);
  // IUnknown too: an object that is not aggregated has one identity pointer.
  ASSERT_EQ(obj()->QueryInterface(IID_IUnknown, &pu), S_OK);
  ASSERT_EQ(obj()->QueryInterface(IID_IZKVIZIvidev2, &p2), S_OK);
  ASSERT_EQ(obj()->QueryInterface(IID_IZKVIZIvidev, &p3), S_OK);
  ASSERT_EQ(obj()->QueryInterface(IID_IDispatch, &pd), S_OK);
  EXPECT_EQ(p1, p3);
  EXPECT_EQ(p2, p3);
  EXPECT_EQ(pd, p3);
  EXPECT_EQ(pu, p3);
  // Each successful query took a reference, so all five are given back here.
  for (void* p : {p1, p2, p3, pd, pu}) static_cast<IUnknown*>(p)->Release();
  // A non-null start value shows that the failing query sets the pointer to null.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(obj()->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

TEST(ClassFactory, RefusesOtherClassesAndAggregationWithoutIUnknown) {
  void* p = nullptr;
  // An interface id stands in for the class id: both are GUIDs, and this one names no class the
  // module serves.
  EXPECT_EQ(DllGetClassObject(IID_IDispatch, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  IClassFactory* f = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_ZKVIZIvidev, IID_IClassFactory, reinterpret_cast<void**>(&f)),
            S_OK);
  // The stub lives on the stack, so its reference counts are constants and nothing deletes it.
  struct Outer : IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
  } outer;
  // An aggregating caller may ask only for IUnknown at creation, since it needs the inner object's
  // own unknown to control its lifetime. Any other interface is refused.
  EXPECT_EQ(f->CreateInstance(&outer, IID_IZKVIZIvidev, &p), CLASS_E_NOAGGREGATION);
  f->Release();
}

// An aggregating object: the inner object's interfaces delegate their
// IUnknown to it.
struct Aggregator : IUnknown {
  // The inner object's own unknown, which does not delegate. Holding it keeps the inner object
  // alive until the test releases it.
  IUnknown* inner = nullptr;
  ULONG refs = 1;
  int queries = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    ++queries;
    // Answering IUnknown here rather than passing it on gives the whole aggregate one identity.
    if (iid == IID_IUnknown) {
      *object = this;
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Only counts: the object is a local of the test, so reaching 0 must not delete it.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

TEST(Aggregation, InterfacesDelegateToTheOuterObject) {
  Aggregator outer;
  ASSERT_EQ(CZKVIZIvidev::create(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner),
                                 std::make_shared<const devices::DeviceSource>(), system_clock()),
            S_OK);
  IZKVIZIvidev* burner = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_IZKVIZIvidev, reinterpret_cast<void**>(&burner)), S_OK);
  // Taken after the query, whose reference the outer object has already counted, so only the
  // AddRef below can account for the rise.
  const ULONG before = outer.refs;
  burner->AddRef();
  EXPECT_EQ(outer.refs, before + 1);  // counted by the outer object
  burner->Release();
  void* unk = nullptr;
  ASSERT_EQ(burner->QueryInterface(IID_IUnknown, &unk), S_OK);
  EXPECT_EQ(unk, &outer);  // the identity is the outer object's
  // Gives back the reference taken by the identity query, which went to the outer object.
  outer.Release();
  // The inner unknown stays the outer object's private handle.
  void* inner_unk = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, &inner_unk), S_OK);
  EXPECT_EQ(inner_unk, outer.inner);
  EXPECT_NE(inner_unk, static_cast<void*>(burner));
  // This query was counted by the inner object itself, so its reference is returned there and not
  // to the outer one.
  outer.inner->Release();
  burner->Release();  // the outer object's reference from the query above
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  // Must come last: the final inner reference destroys the object that the burner pointer belongs
  // to, and the module could not unload while it lived.
  EXPECT_EQ(outer.inner->Release(), 0u);
}

}  // namespace
}  // namespace viz::test
