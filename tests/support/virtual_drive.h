// The virtual writers of one test, in the set its drive layer or object
// lists (the fixture's writers()), and the drive host a drive layer of the
// test reports to; what the writer received, read back by opcode.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "support/drive_host.h"
#include "vdrive/virtual_writer.h"

namespace viz::test {

class VirtualDriveFixture {
 public:
  // BD media are read and written by a BD writer alone.
  static void fit_model(vdrive::VirtualWriterConfig& c) {
    if (vdrive::medium_profile(c.medium) >= 0x0040) c.model = vdrive::WriterModel::kBdWriter;
  }
  // A writer holding `medium`; `time_factor` speeds up its timed work.
  static vdrive::VirtualWriterConfig config(vdrive::Medium medium, std::uint32_t time_factor = 1) {
    vdrive::VirtualWriterConfig c;
    c.medium = medium;
    c.time_factor = time_factor;
    fit_model(c);
    return c;
  }

 protected:
  VirtualDriveFixture() = default;
  virtual ~VirtualDriveFixture() = default;
  VirtualDriveFixture(const VirtualDriveFixture&) = delete;
  VirtualDriveFixture& operator=(const VirtualDriveFixture&) = delete;

  // The set of the test's writers, of the test's own.
  virtual vdrive::VirtualWriterSet& writers() = 0;

  // A writer beside those the test has added; writer_ is the last one.
  std::shared_ptr<vdrive::VirtualWriter> add_writer(const vdrive::VirtualWriterConfig& c) {
    writer_ = writers().add(c);
    return writer_;
  }
  // The test's writers replaced by one.
  std::shared_ptr<vdrive::VirtualWriter> replace_writers(const vdrive::VirtualWriterConfig& c) {
    writers().remove_all();
    return add_writer(c);
  }

  // The CDBs writer_ received, in order.
  std::vector<std::vector<std::uint8_t>> cdbs() const {
    std::vector<std::vector<std::uint8_t>> out;
    for (const vdrive::LoggedCommand& c : writer_->command_log()) out.push_back(c.cdb);
    return out;
  }
  // The commands of one opcode.
  std::vector<vdrive::LoggedCommand> commands(std::uint8_t opcode) const {
    std::vector<vdrive::LoggedCommand> out;
    for (const vdrive::LoggedCommand& c : writer_->command_log()) {
      if (!c.cdb.empty() && c.cdb[0] == opcode) out.push_back(c);
    }
    return out;
  }
  std::vector<std::uint8_t> opcodes() const {
    std::vector<std::uint8_t> out;
    for (const vdrive::LoggedCommand& c : writer_->command_log()) {
      out.push_back(c.cdb.empty() ? 0xFF : c.cdb[0]);
    }
    return out;
  }

  FakeDriveHost host_;
  std::shared_ptr<vdrive::VirtualWriter> writer_;
};

}  // namespace viz::test
