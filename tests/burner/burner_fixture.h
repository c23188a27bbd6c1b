// Shared helpers for the component tests: an object created through the
// class factory, BSTR helpers, the temporary folder, a wait for the job, and
// the object over a virtual writer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "burner/burner_object.h"
#include "drive/drive_control.h"
#include "platform/text.h"
#include "support/drive_host.h"
#include "support/temp_folder.h"
#include "support/virtual_drive.h"

namespace viz::test {

inline UniqueBstr bstr(const char* s) {
  return UniqueBstr(text::ansi_to_bstr(s));
}

inline std::string str(BSTR b) {
  return text::bstr_to_ansi(b);
}

// The host of a part driven on its own, outside any job.
using NoJobHost = FakeDriveHost;

using TempDir = TempFolder;

inline std::vector<unsigned char> pattern(std::size_t n) {
  std::vector<unsigned char> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + 1);
  return v;
}

class BurnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IClassFactory* f = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_ZKVIZIvidev, IID_IClassFactory, reinterpret_cast<void**>(&f)),
              S_OK);
    ASSERT_EQ(f->CreateInstance(nullptr, IID_IZKVIZIvidev, reinterpret_cast<void**>(&obj_)), S_OK);
    f->Release();
  }
  void TearDown() override {
    if (obj_) obj_->Release();
  }

  IZKVIZIvidev* obj() { return obj_; }
  CZKVIZIvidev* native() { return static_cast<CZKVIZIvidev*>(obj_); }
  void release() {
    obj_->Release();
    obj_ = nullptr;
  }
  // Hands the fixture's reference to the test, which releases it itself.
  IZKVIZIvidev* take() {
    IZKVIZIvidev* o = obj_;
    obj_ = nullptr;
    return o;
  }

  LONG state() {
    LONG s = -1;
    obj_->get_State(&s);
    return s;
  }
  // Waits (real time, bounded) until the job has ended.
  void wait_idle() {
    for (int i = 0; i < 60000 && state() != ZKVIZIvidev_State_Idle; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(state(), ZKVIZIvidev_State_Idle);
  }
  struct Progress {
    LONG state, phase, complete;
    std::string description;
  };
  Progress progress() {
    Progress p{};
    UniqueBstr d;
    EXPECT_EQ(obj_->GetProgress(&p.state, &p.phase, &p.complete, d.out()), S_OK);
    p.description = str(d.get());
    return p;
  }
  LONG last_error() {
    LONG e = 1;
    obj_->get_LastError(&e);
    return e;
  }
  void set_paths(const std::string& input, const char* output) {
    ASSERT_EQ(obj_->put_InputPath(bstr(input.c_str()).get()), S_OK);
    ASSERT_EQ(obj_->put_ISOOutputFile(output ? bstr(output).get() : nullptr), S_OK);
  }

 private:
  IZKVIZIvidev* obj_ = nullptr;
};

// The object over virtual writers (tests/support/virtual_drive.h). The
// object, released in TearDown, is gone before the fixture removes them.
class BurnerDriveTest : public BurnerTest, protected VirtualDriveFixture {
 protected:
  // The writer alone, listed and selected (the virtual writers come after
  // the machine's own drives).
  std::shared_ptr<vdrive::VirtualWriter> add_drive(vdrive::VirtualWriterConfig c) {
    fit_model(c);
    auto w = replace_writers(c);
    EXPECT_EQ(obj()->RefreshDriveList(), S_OK);
    LONG count = 0;
    obj()->get_DriveCount(&count);
    EXPECT_GE(count, 1);
    EXPECT_EQ(obj()->put_CurrentDrive(count - 1), S_OK);
    return w;
  }
};

}  // namespace viz::test
