// The progress reports of the jobs, in one table: the texts are the
// system's own messages, which clients compare word for word.
#pragma once

#include <cstddef>
#include <iterator>

#include "burner/zkvizividev.h"

namespace viz::burner {

// Each value doubles as an index into kJobReports, counted from kNone as 0, so kFailed is 13 and
// kCompleted 14. A report added or moved here needs its row added or moved to the same position
// there.
enum class JobReport {
  kNone,
  kStartWrite,
  kStartTestWrite,
  kStartErase,
  kDriveWaitAborted,
  kWritingFile,
  kTestWritingFile,
  kWritingDisc,
  kTestWritingDisc,
  kClosing,
  kTestClosing,
  kErasing,
  kAborting,
  kFailed,
  kCompleted,
};

// What a report does with the completion figure.
enum class Completion { kKept, kZero, kFull };

// The kNone row has a null text, so check the pointer before using it as a string. The kFailed
// text holds one %X conversion and must go through a formatter with the HRESULT; the other texts
// can be shown as they stand.
struct ReportRow {
  JobReport report;
  LONG phase;
  Completion complete;
  // kFailed: a format for the job's HRESULT.
  const char* text;
};

// In the order of JobReport.
inline constexpr ReportRow kJobReports[] = {
    {JobReport::kNone, ZKVIZIvidev_Progress_Idle, Completion::kKept, nullptr},
    {JobReport::kStartWrite, ZKVIZIvidev_Progress_Initializing, Completion::kZero,
     "Initializing write engine."},
    {JobReport::kStartTestWrite, ZKVIZIvidev_Progress_Initializing, Completion::kZero,
     "Initializing test write engine."},
    {JobReport::kStartErase, ZKVIZIvidev_Progress_Initializing, Completion::kZero,
     "Initializing erase engine."},
    {JobReport::kDriveWaitAborted, ZKVIZIvidev_Progress_Aborted, Completion::kZero,
     "Aborted Operation."},
    {JobReport::kWritingFile, ZKVIZIvidev_Progress_Writing, Completion::kKept,
     "Writing data to ISO file."},
    {JobReport::kTestWritingFile, ZKVIZIvidev_Progress_Writing, Completion::kKept,
     "Test writing data to ISO file."},
    {JobReport::kWritingDisc, ZKVIZIvidev_Progress_Writing, Completion::kKept,
     "Writing data to disc."},
    {JobReport::kTestWritingDisc, ZKVIZIvidev_Progress_Writing, Completion::kKept,
     "Test writing data to disc."},
    {JobReport::kClosing, ZKVIZIvidev_Progress_Finalizing, Completion::kKept, "Closing disc."},
    {JobReport::kTestClosing, ZKVIZIvidev_Progress_Finalizing, Completion::kKept,
     "Test closing disc."},
    {JobReport::kErasing, ZKVIZIvidev_Progress_Erasing, Completion::kKept, "Erasing disc."},
    {JobReport::kAborting, ZKVIZIvidev_Progress_Aborting, Completion::kZero, "Aborting Operation."},
    {JobReport::kFailed, ZKVIZIvidev_Progress_Aborted, Completion::kKept,
     "Error 0x%.8X occurred. Operation aborted."},
    {JobReport::kCompleted, ZKVIZIvidev_Progress_Completed, Completion::kFull,
     "Operation completed."},
};

constexpr bool reports_in_order() {
  for (std::size_t i = 0; i < std::size(kJobReports); ++i) {
    // If the rows of kClosing (9) and kTestClosing (10) were swapped, the row at i = 9 would hold
    // 10 and the build would stop at the static_assert.
    if (static_cast<std::size_t>(kJobReports[i].report) != i) return false;
  }
  return true;
}
static_assert(reports_in_order(), "kJobReports is indexed by JobReport");

// Indexes directly instead of searching, which is right only while the rows keep the order
// asserted above.
constexpr const ReportRow& report_row(JobReport report) {
  return kJobReports[static_cast<std::size_t>(report)];
}

// The completion figure a report shows, given the one shown before it.
constexpr LONG report_complete(const ReportRow& row, LONG kept) {
  constexpr LONG kFullComplete = 10000;
  switch (row.complete) {
    case Completion::kZero:
      return 0;
    case Completion::kFull:
      return kFullComplete;
    // The earlier figure passes through unchanged. After 4200, kFailed still shows 4200, whereas
    // kAborting shows 0 and kCompleted 10000.
    case Completion::kKept:
      break;
  }
  return kept;
}

}  // namespace viz::burner
