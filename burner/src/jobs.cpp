// The object's job members: the starts, the worker and the size query. The
// jobs themselves are classes of their own (write_job.h, erase_job.h).
#include <string>

#include "base/check.h"
#include "base/sector.h"
#include "burner/burner_object.h"
#include "drive_host.h"
#include "image_composer.h"
#include "job.h"
#include "job_runner.h"
#include "output_writer.h"
#include "progress_reports.h"
#include "write_job.h"

using viz::kSectorSize;
using viz::burner::JobReport;

namespace {
// A job start's report; its phase and figure are the start's own.
const char* report_text(JobReport which) {
  return viz::burner::report_row(which).text;
}
}  // namespace

HRESULT CZKVIZIvidev::Write() {
  return traced(
      [&] { return start_job(ZKVIZIvidev_State_Writing, report_text(JobReport::kStartWrite)); });
}

HRESULT CZKVIZIvidev::TestWrite() {
  return traced([&] {
    return start_job(ZKVIZIvidev_State_TestWriting, report_text(JobReport::kStartTestWrite));
  });
}

HRESULT CZKVIZIvidev::Erase() {
  return traced(
      [&] { return start_job(ZKVIZIvidev_State_Erasing, report_text(JobReport::kStartErase)); });
}

HRESULT CZKVIZIvidev::start_job(ZKVIZIvidev_State state, const char* message) {
  if (busy()) return viz::burner::busy_refusal();
  runner_->join_worker();
  begin_job_progress(state, ZKVIZIvidev_Progress_Initializing, 0, message);
  if (FAILED(runner_->start_worker([this] { job_thread_proc(); }))) {
    runner_->finish(S_OK);
    return viz::check_failed("the job's worker thread could not be started");
  }
  return S_OK;
}

void CZKVIZIvidev::job_thread_proc() {
  runner_->job_reasons().clear();
  {
    // What the job's checks report explains its result (see JobRunner::finish).
    const viz::CheckTraceScope trace(runner_->job_reasons().sink());
    // The settings members refuse while the job runs; the job reads its own
    // copy all the same.
    const viz::burner::JobSettings settings = settings_;
    viz::burner::run_job({settings, *drive_, *runner_, *writer_, *composer_, clock_});
  }
  // The last reference went while the job ran on this thread.
  if (delete_after_job_) delete this;
}

HRESULT CZKVIZIvidev::get_ImageSize(LONG* pVal) {
  return answered([&] {
    if (!pVal) return E_POINTER;
    *pVal = 0;
    if (busy()) return S_OK;
    viz::burner::WriteJob job({settings_, *drive_, *runner_, *writer_, *composer_, clock_}, false);
    // ImageSize answers 0 for a source it cannot size; the reason says why.
    const HRESULT hr = traced([&] { return job.prepare_source(); });
    writer_->close_source_image();
    // A size past the signed count (a folder image of more than 4 TiB) is
    // answered as unknown, never as a negative number.
    if (SUCCEEDED(hr) && runner_->get_stop_level() == viz::StopLevel::kRun &&
        writer_->image_sectors() <= viz::burner::kMaxImageSectors) {
      *pVal = static_cast<LONG>(writer_->image_sectors());
    }
    return S_OK;
  });
}

std::uint64_t CZKVIZIvidev::job_image_bytes() const {
  return std::uint64_t{writer_->announced_sectors()} * kSectorSize;
}

void CZKVIZIvidev::set_follow_links(bool on) {
  composer_->set_follow_links(on);
}

void CZKVIZIvidev::set_output_observer(viz::burner::OutputObserver observer) {
  writer_->set_observer(std::move(observer));
}

void CZKVIZIvidev::set_sources(const std::vector<viz::burner::SourceGraft>& sources) {
  settings_.grafts.clear();
  for (const viz::burner::SourceGraft& g : sources)
    settings_.grafts.emplace_back(g.target, g.source);
}

void CZKVIZIvidev::set_excludes(std::vector<std::string> patterns) {
  settings_.excludes = std::move(patterns);
}

void CZKVIZIvidev::set_udf_volume_name(std::optional<std::string> name) {
  settings_.udf_volume_name = std::move(name);
}

void CZKVIZIvidev::set_fail_on_change(bool on) {
  composer_->set_fail_on_change(on);
}

std::vector<viz::tree::Omission> CZKVIZIvidev::omissions() const {
  if (busy()) return {};
  return composer_->omissions();
}
