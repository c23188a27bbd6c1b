// Construction, identity, settings and the members that forward to the
// subsystems.
#include "burner/burner_object.h"

#include "base/check.h"
#include "device_monitor.h"
#include "drive/disc_types.h"
#include "drive/drive_control.h"
#include "drive_host.h"
#include "image_composer.h"
#include "job_runner.h"
#include "output_writer.h"
#include "platform/devices.h"
#include "platform/text.h"
#include "platform/threads.h"
#ifdef _WIN32
#include "win/error_info.h"
#endif

using viz::burner::busy_refusal;
using viz::burner::JobRunner;
using viz::burner::member_result;
using viz::burner::OutputWriter;
using viz::burner::RunnerDriveHost;

namespace viz::burner {
// Builds the burner object, gives it its COM identity and lifetime, keeps its settings and
// forwards drive, disc and speed calls. A typical member runs as a lambda inside a wrapper: it
// checks the pointer or the busy rule, asks the settings, the job runner or the drive layer, and
// turns the answer into an HRESULT, BSTR or VARIANT_BOOL. Property setters are refused while the
// runner's state is not idle, so a job's settings hold still under it. One reference count serves
// the object; when it reaches zero, the deletion happens at once or is left to the worker or
// monitor thread that made the last release.
void module_object_created();
void module_object_destroyed();
}  // namespace viz::burner

namespace {
// Counted in bytes after the conversion to ANSI, not in characters: in a double-byte code page, 16
// two-byte characters already fill it.
constexpr std::size_t kVolumeNameMaxBytes = 32;

// The interface's forms of the drive layer's answers, made here alone.
VARIANT_BOOL to_variant_bool(bool value) {
  // A plain cast would turn true into 1, while VARIANT_TRUE is -1 and clients may compare with it.
  return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// Needs a non-null `out`, which callers check first. A null string from the conversion is read as
// lack of memory; otherwise the caller of the member owns the result.
HRESULT make_bstr(std::string_view text, BSTR* out) {
  *out = viz::text::ansi_to_bstr(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// A boolean disc property: false until the drive layer says otherwise.
template <class Probe>
HRESULT media_flag(VARIANT_BOOL* out, Probe&& probe) {
  // A null pointer is refused before the drive is asked. The probe can only say true or false, so
  // a drive that could not answer shows up as S_OK with false, not as an error.
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  *out = to_variant_bool(probe());
  return S_OK;
}
}  // namespace

// Standing alone, the object is its own outer: `outer_` points at `inner_`, and the delegating
// IUnknown methods need no special case. An aggregating outer is stored without AddRef, as COM
// requires, because the outer already owns this object and a counted pointer back would keep both
// alive for good.
CZKVIZIvidev::CZKVIZIvidev(IUnknown* outer,
                           std::shared_ptr<const viz::devices::DeviceSource> devices,
                           viz::Clock& clock)
    : inner_(this),
      outer_(outer ? outer : &inner_),
      devices_(std::move(devices)),
      clock_(clock),
      runner_(std::make_unique<JobRunner>()) {
  // The parts are built in order of dependence, each holding a reference to earlier ones: the host
  // wraps the runner, the drive layer uses the host, the writer uses the drive layer and the
  // runner, and the composer uses the writer.
  drive_host_ = std::make_unique<RunnerDriveHost>(*runner_);
  drive_ = std::make_unique<viz::drive::DriveControl>(*drive_host_, *devices_, clock_);
  writer_ = std::make_unique<OutputWriter>(*drive_, *runner_);
  composer_ = std::make_unique<viz::burner::ImageComposer>(*writer_);
  // The monitor polls through the object's own members.
  monitor_ = std::make_unique<viz::burner::DeviceMonitor>(viz::burner::DeviceMonitor::Probes{
      [this] { return runner_->worker_running(); },
      [this](VARIANT_BOOL* v) { return get_Loadable(v); },
      [this](VARIANT_BOOL* v) { return get_SpeedListChanged(v); },
      [this] { return RefreshSpeedList(); },
      [this] {
        // The last reference went inside the device-event callback.
        if (delete_after_monitor_) delete this;
      }});
  // Counted as the last step: if anything above throws, the destructor does not run, and a count
  // taken earlier would never be given back.
  viz::burner::module_object_created();
}

CZKVIZIvidev::~CZKVIZIvidev() {
  // Both threads have to end while the members they use still exist, so this comes before any
  // member is destroyed.
  final_cleanup();
#ifdef _WIN32
  if (type_info_) type_info_->Release();
#endif
  viz::burner::module_object_destroyed();
}

HRESULT CZKVIZIvidev::create(IUnknown* outer, REFIID iid, void** object,
                             std::shared_ptr<const viz::devices::DeviceSource> devices,
                             viz::Clock& clock) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // An aggregating caller has to receive the inner unknown. Any other interface pointer delegates
  // its IUnknown calls to the outer, which would be left without a handle on this object's own
  // count.
  if (outer && !(iid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  if (!devices) return E_INVALIDARG;
  CZKVIZIvidev* obj;
  // An exception must not cross the COM boundary, so whatever construction throws becomes an error
  // code.
  try {
    obj = new CZKVIZIvidev(outer, std::move(devices), clock);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // Hold one reference across the query so a refused interface frees the object.
  obj->inner_.AddRef();
  HRESULT hr = obj->inner_.QueryInterface(iid, object);
  // On success the count goes 1, 2, 1 and the caller holds the remaining reference. When the
  // interface is refused it goes 1, 0 and this call deletes the object, so `obj` is not touched
  // afterwards.
  obj->inner_.Release();
  return hr;
}

// The query that does not delegate: it answers from this object's own interfaces. The public
// QueryInterface goes through `outer_` and arrives here only when the object stands alone or the
// outer passes the request on.
HRESULT CZKVIZIvidev::InnerUnknown::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    // Aggregated, the inner unknown is the outer object's own handle on this
    // one; alone, the object has one interface pointer for every identity.
    const bool aggregated = owner->outer_ != this;
    *object = aggregated ? static_cast<IUnknown*>(this)
                         : static_cast<IUnknown*>(static_cast<IZKVIZIvidev*>(owner));
  } else if (iid == IID_IDispatch || iid == IID_IZKVIZIvidev1 || iid == IID_IZKVIZIvidev2 ||
             iid == IID_IZKVIZIvidev) {
    *object = static_cast<IZKVIZIvidev*>(owner);
#ifdef _WIN32
  } else if (iid == IID_ISupportErrorInfo) {
    // Returns directly because the helper fills `object` itself; the AddRef at the end is for
    // pointers to this object.
    return viz::burner::make_error_info_support(owner->outer_, object);
#endif
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Called through the pointer being handed out, so the right count is raised: an aggregated
  // object's IZKVIZIvidev pointer counts on the outer, its inner unknown counts here.
  static_cast<IUnknown*>(*object)->AddRef();
  return S_OK;
}

ULONG CZKVIZIvidev::InnerUnknown::AddRef() {
  return ++owner->ref_count_;
}

ULONG CZKVIZIvidev::InnerUnknown::Release() {
  const ULONG n = --owner->ref_count_;
  // May delete the owner, and this inner unknown with it. That is why the count was copied to `n`:
  // reading it from the owner after this call would touch freed memory.
  if (n == 0) owner->last_reference_gone();
  return n;
}

// Chooses the thread that runs the destructor. The destructor joins the worker and stops the
// monitor, so on either of those threads it would wait for itself; there the deletion is only
// marked, and the thread carries it out once its work is over.
void CZKVIZIvidev::last_reference_gone() {
  if (runner_->worker_is_current()) {
    // The worker cannot wait for itself: the job is told to stop as a
    // destruction would, and the worker deletes the object once it has ended.
    runner_->set_stop_level(viz::StopLevel::kDestroying);
    delete_after_job_ = true;
    return;
  }
  if (monitor_->is_current()) {
    // Likewise the monitor's thread, from the device-event callback: the
    // monitor ends after this poll and its thread deletes the object.
    runner_->set_stop_level(viz::StopLevel::kDestroying);
    delete_after_monitor_ = true;
    // Only a request, since the poll that led here is still on this thread's stack. The flag is
    // set before it, so the ending monitor finds it.
    monitor_->request_stop();
    return;
  }
  // On any other thread the destructor can do the waiting: this release returns after a running
  // job has been told to stop and its worker joined.
  delete this;
}

// These three delegate to the controlling unknown, so that a client of an aggregate sees one
// identity and one count whichever interface it holds. Alone, they end in `inner_`.
HRESULT CZKVIZIvidev::QueryInterface(REFIID iid, void** object) {
  return outer_->QueryInterface(iid, object);
}
ULONG CZKVIZIvidev::AddRef() {
  return outer_->AddRef();
}
ULONG CZKVIZIvidev::Release() {
  return outer_->Release();
}

// Judged by the state the runner reports, not by whether its worker thread exists; the monitor's
// first probe asks the latter.
bool CZKVIZIvidev::busy() const {
  return runner_->state() != ZKVIZIvidev_State_Idle;
}

// Runs a member's work and collects the reasons reported while it runs. With `keeps_reason` the
// outcome replaces the stored last reason; without it a mere query leaves the reason of an earlier
// failure readable.
HRESULT CZKVIZIvidev::member_call(bool keeps_reason, const std::function<HRESULT()>& call) {
  // On the worker's or the monitor's thread the call comes from inside a job, a poll or a
  // callback. It runs bare, so it cannot overwrite the reason a client's own call left behind.
  if (runner_->worker_is_current() || monitor_->is_current()) return call();
  // Cleared before the call, so that a success does not leave the previous failure's words in
  // place.
  if (keeps_reason) runner_->set_last_reason(std::string());
  viz::burner::ReasonLog reasons;
  HRESULT hr;
  {
    // The inner block ends the trace before the reason is looked up, so only what the call itself
    // reported is gathered.
    const viz::CheckTraceScope trace(reasons.sink());
    hr = call();
  }
  // The log is asked for the reason that belongs to the code actually returned, as a call may meet
  // and survive other failures on its way.
  const std::string reason = FAILED(hr) ? reasons.reason_for(hr) : std::string();
  if (keeps_reason && FAILED(hr)) runner_->set_last_reason(reason);
#ifdef _WIN32
  viz::burner::set_error_info(hr, reason);
#endif
  return hr;
}

std::string CZKVIZIvidev::last_error_reason() const {
  return runner_->last_reason();
}

// Stores an ANSI text setting. A null BSTR makes the setting absent, whereas an empty one is
// stored as a present, empty text.
HRESULT CZKVIZIvidev::put_text(std::optional<std::string>& field, BSTR value,
                               std::size_t max_bytes) {
  if (busy()) return busy_refusal();
  if (!value) {
    field.reset();
    return S_OK;
  }
  try {
    // Converted into a local first: a text too long or a failed allocation leaves the old setting
    // as it was. With a limit of 32, a name of 33 converted bytes is refused and the earlier name
    // stays.
    std::string converted = viz::text::bstr_to_ansi(value);
    if (converted.size() > max_bytes) {
      return viz::fail_with(E_INVALIDARG, "the volume name is " + std::to_string(converted.size()) +
                                              " bytes; at most " + std::to_string(max_bytes));
    }
    field = std::move(converted);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Reads a text setting into a new BSTR. `absent_is_null` chooses how an unset one looks: a null
// string, or an empty string that was really allocated.
HRESULT CZKVIZIvidev::get_text(const std::optional<std::string>& field, BSTR* pVal,
                               bool absent_is_null) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!field) {
    // Has to return here, because the last line takes a null string to mean that memory ran out.
    if (absent_is_null) return S_OK;
    *pVal = SysAllocString(OLESTR(""));
  } else {
    *pVal = viz::text::ansi_to_bstr(*field);
  }
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

namespace {

// Paths travel inside in the file system's form (platform/text.h), not as
// ANSI text: a name outside the ANSI code page still names its file.
HRESULT put_path(std::optional<std::string>& field, BSTR value) {
  // The busy rule is the caller's to apply: this function only converts and stores. Null makes the
  // path absent, as for the text settings.
  if (!value) {
    field.reset();
    return S_OK;
  }
  try {
    field = viz::text::bstr_to_path(value);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Follows the same rules as get_text but converts with path_to_bstr, the counterpart of the
// conversion put_path stores with. Mixing the two forms would garble names outside the ANSI code
// page.
HRESULT get_path(const std::optional<std::string>& field, BSTR* pVal, bool absent_is_null) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!field) {
    if (absent_is_null) return S_OK;
    *pVal = SysAllocString(OLESTR(""));
  } else {
    *pVal = viz::text::path_to_bstr(*field);
  }
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

// Both parameters deduce the same type, so pointer and value must agree exactly. Callers therefore
// write LONG{...} around the drive layer's integers, and the braces also make a narrowing
// conversion a compile error.
template <class Value>
HRESULT get_value(Value* pVal, Value value) {
  if (!pVal) return E_POINTER;
  *pVal = value;
  return S_OK;
}

}  // namespace

HRESULT CZKVIZIvidev::get_InputPath(BSTR* pVal) {
  return answered([&] { return get_path(settings_.input_path, pVal, false); });
}
HRESULT CZKVIZIvidev::put_InputPath(BSTR newVal) {
  return traced([&] { return busy() ? busy_refusal() : put_path(settings_.input_path, newVal); });
}
HRESULT CZKVIZIvidev::get_VolumeName(BSTR* pVal) {
  return answered([&] { return get_text(settings_.volume_name, pVal, false); });
}
HRESULT CZKVIZIvidev::put_VolumeName(BSTR newVal) {
  return traced([&] { return put_text(settings_.volume_name, newVal, kVolumeNameMaxBytes); });
}
HRESULT CZKVIZIvidev::get_ISOOutputFile(BSTR* pVal) {
  // An unset output file reads as a null string, unlike the input path and the volume name, which
  // read as empty.
  return answered([&] { return get_path(settings_.iso_output_file, pVal, true); });
}
HRESULT CZKVIZIvidev::put_ISOOutputFile(BSTR newVal) {
  return traced(
      [&] { return busy() ? busy_refusal() : put_path(settings_.iso_output_file, newVal); });
}

HRESULT CZKVIZIvidev::get_AutoEject(VARIANT_BOOL* pVal) {
  return answered([&] { return get_value(pVal, to_variant_bool(settings_.auto_eject)); });
}
HRESULT CZKVIZIvidev::put_AutoEject(VARIANT_BOOL newVal) {
  return traced([&] {
    if (busy()) return busy_refusal();
    // Any non-zero value counts as true: a client that passes 1 reads back VARIANT_TRUE, which is
    // -1.
    settings_.auto_eject = newVal != 0;
    return S_OK;
  });
}
HRESULT CZKVIZIvidev::get_ReserveCDTrackOnWriting(VARIANT_BOOL* pVal) {
  return answered([&] { return get_value(pVal, to_variant_bool(settings_.reserve_cd_track)); });
}
HRESULT CZKVIZIvidev::put_ReserveCDTrackOnWriting(VARIANT_BOOL newVal) {
  return traced([&] {
    if (busy()) return busy_refusal();
    settings_.reserve_cd_track = newVal != 0;
    return S_OK;
  });
}

HRESULT CZKVIZIvidev::get_LastError(LONG* pVal) {
  return answered([&] { return get_value(pVal, runner_->last_error()); });
}

HRESULT CZKVIZIvidev::get_State(LONG* pVal) {
  return answered([&] { return get_value(pVal, runner_->snapshot().state); });
}

HRESULT CZKVIZIvidev::GetProgress(LONG* pState, LONG* pProgress, LONG* pComplete,
                                  BSTR* pDescription) {
  return answered([&] {
    // One snapshot supplies all the values, so the state, phase, percentage and text belong to the
    // same moment. Separate reads could mix two steps of a job.
    const viz::burner::ProgressSnapshot s = runner_->snapshot();
    if (pState) *pState = s.state;
    if (pProgress) *pProgress = s.phase;
    if (pComplete) *pComplete = s.complete;
    if (pDescription) *pDescription = viz::text::ansi_to_bstr(s.description);
    return S_OK;
  });
}

HRESULT CZKVIZIvidev::Cancel() {
  return answered([&] {
    // There is no busy test, since this member is meant for use during a job. It only raises the
    // stop level; a client that must know when the job has ended watches the state.
    runner_->set_stop_level(viz::StopLevel::kCancelRequested);
    return S_OK;
  });
}

HRESULT CZKVIZIvidev::ResetToDefaults() {
  return traced([&]() -> HRESULT {
    // The reset stops the monitor, which its own callback cannot do: nothing
    // is reset then.
    if (monitor_->is_current()) {
      return viz::fail_with(viz::burner::kIllegalMethodCall,
                            "ResetToDefaults cannot be called from inside the device-event "
                            "callback: it stops the monitor that runs the callback");
    }
    if (busy()) return busy_refusal();
    // The monitor polls the drive: it ends before the drive state is reset.
    start_device_monitor(nullptr);
    drive_->reset_to_defaults();
    settings_.auto_eject = true;
    // The settings go back to absent rather than empty, so afterwards InputPath reads as an empty
    // string and ISOOutputFile as a null one.
    settings_.input_path.reset();
    settings_.iso_output_file.reset();
    settings_.volume_name.reset();
    settings_.udf_volume_name.reset();
    settings_.grafts.clear();
    settings_.excludes.clear();
    runner_->reset();
    return S_OK;
  });
}

HRESULT CZKVIZIvidev::begin_job_progress(LONG state, LONG phase, LONG complete, const char* text) {
  runner_->begin(state, phase, complete, text);
  return S_OK;
}

HRESULT CZKVIZIvidev::update_progress(LONG state, LONG phase, LONG complete, const char* text) {
  runner_->update(state, phase, complete, text);
  return S_OK;
}

HRESULT CZKVIZIvidev::set_progress_callback(ProgressCallback callback) {
  runner_->set_callback(callback);
  return S_OK;
}

// Replaces any monitor already running, and with a null callback simply stops it, which is how the
// reset and the final cleanup use it.
HRESULT CZKVIZIvidev::start_device_monitor(DeviceEventCallback callback) {
  // Refused from inside the callback, whose monitor it would stop.
  if (HRESULT hr = monitor_->stop(); FAILED(hr)) return hr;
  // With no drive selected (-1) there is nothing to poll. That is not an error, so S_OK here does
  // not by itself mean that a monitor is running.
  if (!callback || drive_->current_drive() == -1) return S_OK;
  return traced([&] { return monitor_->start(callback); });
}

HRESULT CZKVIZIvidev::final_cleanup() {
  // Raised before the join; otherwise the join would wait for a running job to finish its whole
  // work.
  runner_->set_stop_level(viz::StopLevel::kDestroying);
  runner_->join_worker();
  // The monitor polls through the drive layer, so it is stopped before the drive state is reset
  // below.
  start_device_monitor(nullptr);
  settings_.iso_output_file.reset();
  settings_.input_path.reset();
  settings_.volume_name.reset();
  drive_->reset_to_defaults();
  return S_OK;
}

// --- Drive, disc and speed members: the busy rule here (member_result for
// a job that started while a member waited for the drive), the work in the
// drive layer.

namespace {

// An index outside one of the object's lists, in words.
HRESULT no_such(const char* what, LONG index, LONG count, const char* filled_by) {
  // For index 3 with two drives the text reads "there is no drive 3: the drive list holds 2
  // (RefreshDriveList fills it)". Naming the member that fills the list helps a client that forgot
  // to call it and sees a count of 0.
  return viz::fail_with(DISP_E_BADINDEX, std::string("there is no ") + what + " " +
                                             std::to_string(index) + ": the " + what +
                                             " list holds " + std::to_string(count) + " (" +
                                             filled_by + " fills it)");
}

HRESULT no_such_drive(LONG index, LONG count) {
  return no_such("drive", index, count, "RefreshDriveList");
}

HRESULT no_such_speed(LONG index, LONG count) {
  return no_such("speed", index, count, "RefreshSpeedList");
}

HRESULT no_such_disc_type(LONG type) {
  return viz::fail_with(E_INVALIDARG, "there is no disc type " + std::to_string(type) +
                                          ": the types run from -1 to 10");
}

}  // namespace

HRESULT CZKVIZIvidev::RefreshDriveList() {
  return traced([&] { return busy() ? busy_refusal() : drive_->refresh_drive_list(); });
}
HRESULT CZKVIZIvidev::get_DriveCount(LONG* pVal) {
  return answered([&] { return get_value(pVal, LONG{drive_->drive_count()}); });
}
HRESULT CZKVIZIvidev::get_CurrentDrive(LONG* pVal) {
  return answered([&] { return get_value(pVal, LONG{drive_->current_drive()}); });
}
HRESULT CZKVIZIvidev::put_CurrentDrive(LONG newVal) {
  return traced([&] {
    if (busy()) return busy_refusal();
    const HRESULT hr = drive_->select_drive(newVal);
    // The drive layer's plain "invalid argument" is turned into the bad-index answer, with the
    // list's size in the words.
    if (hr == E_INVALIDARG) return no_such_drive(newVal, drive_->drive_count());
    // Exactly S_OK, not any success: another success code from the drive layer leaves the progress
    // record alone. The client cannot tell the two apart, because the return below folds every
    // success into S_OK.
    if (hr == S_OK) {
      // A new selection starts from a clean progress record.
      update_progress(ZKVIZIvidev_State_Idle, ZKVIZIvidev_Progress_Idle, 0, "");
    }
    return FAILED(hr) ? hr : S_OK;
  });
}
HRESULT CZKVIZIvidev::GetDriveName(LONG Index, BSTR* pVal) {
  return answered([&] {
    // Cleared before the lookup, so a bad index leaves the caller a null string, which can be
    // freed harmlessly.
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    const std::optional<std::string> name = drive_->drive_name(Index);
    return name ? make_bstr(*name, pVal) : no_such_drive(Index, drive_->drive_count());
  });
}
HRESULT CZKVIZIvidev::GetDriveId(LONG Index, BSTR* pVal) {
  return answered([&] {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    const std::optional<std::string> path = drive_->drive_path(Index);
    return path ? make_bstr(*path, pVal) : no_such_drive(Index, drive_->drive_count());
  });
}
HRESULT CZKVIZIvidev::GetDriveDiscTypeCount(LONG Drive, LONG* pVal) {
  return answered([&] {
    if (!pVal) return E_POINTER;
    *pVal = 0;
    const std::optional<std::vector<std::int32_t>> types = drive_->drive_disc_types(Drive);
    if (!types) return no_such_drive(Drive, drive_->drive_count());
    *pVal = static_cast<LONG>(types->size());
    return S_OK;
  });
}
HRESULT CZKVIZIvidev::GetDriveDiscType(LONG Drive, LONG Index, LONG* pVal) {
  return answered([&]() -> HRESULT {
    if (!pVal) return E_POINTER;
    *pVal = 0;
    // The "no drive" index has no types to index.
    const std::optional<std::vector<std::int32_t>> types =
        Drive < 0 ? std::nullopt : drive_->drive_disc_types(Drive);
    if (!types) return no_such_drive(Drive, drive_->drive_count());
    // Valid indexes run from 0 to one less than the count: with three types, 2 is the last and 3
    // is refused. The sign is tested before the cast to an unsigned type.
    if (Index < 0 || static_cast<std::size_t>(Index) >= types->size()) {
      return viz::fail_with(DISP_E_BADINDEX, "drive " + std::to_string(Drive) + " supports " +
                                                 std::to_string(types->size()) +
                                                 " disc types: there is no index " +
                                                 std::to_string(Index));
    }
    *pVal = (*types)[static_cast<std::size_t>(Index)];
    return S_OK;
  });
}
HRESULT CZKVIZIvidev::GetDiscTypeName(LONG type, BSTR* pVal) {
  return answered([&] {
    if (!pVal) return E_POINTER;
    const std::optional<std::string_view> name = viz::drive::disc_type_name(type);
    if (!name) return no_such_disc_type(type);
    return make_bstr(*name, pVal);
  });
}
HRESULT CZKVIZIvidev::GetDiscTypeWriteable(LONG type, VARIANT_BOOL* pVal) {
  return answered([&] {
    if (!pVal) return E_POINTER;
    *pVal = VARIANT_FALSE;
    // The name lookup serves as the test that the type exists, so an unknown number is an error
    // and is not mistaken for a disc that cannot be written.
    if (!viz::drive::disc_type_name(type)) return no_such_disc_type(type);
    *pVal = to_variant_bool(viz::drive::disc_type_writeable(type));
    return S_OK;
  });
}
HRESULT CZKVIZIvidev::get_SystemSupported(VARIANT_BOOL* pVal) {
  return answered([&] {
    // Asked of the class and not of this object's drive layer, so the answer does not depend on a
    // drive being selected.
    return get_value(pVal, to_variant_bool(viz::drive::DriveControl::system_supported()));
  });
}
HRESULT CZKVIZIvidev::get_DiscType(LONG* pVal) {
  return traced([&] {
    if (!pVal) return E_POINTER;
    *pVal = drive_->disc_type();
    return S_OK;
  });
}
HRESULT CZKVIZIvidev::get_DiscCapacity(LONG* pVal) {
  return traced([&] {
    // The pointer first, and the out value 0 before the busy code.
    if (!pVal) return E_POINTER;
    *pVal = 0;
    if (busy()) return busy_refusal();
    const viz::drive::Result<std::uint32_t> capacity = drive_->disc_capacity();
    // Copied only on success, so a failed query leaves the 0 stored above.
    if (SUCCEEDED(capacity.hr)) *pVal = static_cast<LONG>(capacity.value);
    return member_result(capacity.hr);
  });
}
HRESULT CZKVIZIvidev::get_Writeable(VARIANT_BOOL* pVal) {
  // This and the other disc flags have no busy test: during a job they still return S_OK with what
  // the drive layer answers.
  return traced([&] { return media_flag(pVal, [this] { return drive_->writeable(); }); });
}
HRESULT CZKVIZIvidev::get_TestWriteable(VARIANT_BOOL* pVal) {
  return traced([&] { return media_flag(pVal, [this] { return drive_->test_writeable(); }); });
}
HRESULT CZKVIZIvidev::get_Eraseable(VARIANT_BOOL* pVal) {
  return traced([&] { return media_flag(pVal, [this] { return drive_->eraseable(); }); });
}
// The correctly spelled twin of get_Eraseable. Both ask the same probe, and a change to one
// belongs in the other.
HRESULT CZKVIZIvidev::get_Erasable(VARIANT_BOOL* pVal) {
  return traced([&] { return media_flag(pVal, [this] { return drive_->eraseable(); }); });
}
HRESULT CZKVIZIvidev::get_Ejectable(VARIANT_BOOL* pVal) {
  return traced([&] { return media_flag(pVal, [this] { return drive_->ejectable(); }); });
}
HRESULT CZKVIZIvidev::get_Loadable(VARIANT_BOOL* pVal) {
  return traced([&] { return media_flag(pVal, [this] { return drive_->loadable(); }); });
}
HRESULT CZKVIZIvidev::EjectDisc() {
  return traced([&] { return busy() ? busy_refusal() : member_result(drive_->eject_tray()); });
}
HRESULT CZKVIZIvidev::LoadDisc() {
  return traced([&] { return busy() ? busy_refusal() : member_result(drive_->load_tray()); });
}
// Also called by the monitor's probe, on its own thread, where member_call runs it bare. The busy
// refusal therefore holds for the monitor's refreshes too.
HRESULT CZKVIZIvidev::RefreshSpeedList() {
  return traced(
      [&] { return busy() ? busy_refusal() : member_result(drive_->refresh_speed_list()); });
}
HRESULT CZKVIZIvidev::get_SpeedCount(LONG* pVal) {
  return answered([&] { return get_value(pVal, LONG{drive_->speed_count()}); });
}
HRESULT CZKVIZIvidev::get_CurrentSpeed(LONG* pVal) {
  return answered([&] { return get_value(pVal, LONG{drive_->current_speed()}); });
}
HRESULT CZKVIZIvidev::put_CurrentSpeed(LONG newVal) {
  return traced([&] {
    if (busy()) return busy_refusal();
    const HRESULT hr = drive_->select_speed(newVal);
    // Only the invalid argument is reworded as a bad index. Other codes pass through unchanged,
    // success codes included, unlike in put_CurrentDrive.
    return hr == E_INVALIDARG ? no_such_speed(newVal, drive_->speed_count()) : hr;
  });
}
HRESULT CZKVIZIvidev::GetSpeedValue(LONG Index, LONG* pVal) {
  return answered([&] {
    if (!pVal) return E_POINTER;
    const std::optional<std::uint32_t> value = drive_->speed_value(Index);
    if (!value) return no_such_speed(Index, drive_->speed_count());
    *pVal = static_cast<LONG>(*value);
    return S_OK;
  });
}
HRESULT CZKVIZIvidev::GetSpeedName(LONG Index, BSTR* pVal) {
  return answered([&] {
    if (!pVal) return E_POINTER;
    const std::optional<std::string> name = drive_->speed_name(Index);
    return name ? make_bstr(*name, pVal) : no_such_speed(Index, drive_->speed_count());
  });
}
HRESULT CZKVIZIvidev::get_SpeedListChanged(VARIANT_BOOL* pVal) {
  // The monitor reads this flag as well, so what it returns affects device-event polling and not
  // just clients.
  return traced([&] { return media_flag(pVal, [this] { return drive_->speed_list_changed(); }); });
}
