// CZKVIZIvidev, the one creatable class of the component. It owns everything
// a job needs through a few member objects, one per subsystem (settings, the
// job runner and progress record, the output writer, the drive and its
// lists); the interface members are thin entry points that forward to them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "burner/diagnostics.h"
#include "burner/job_settings.h"
#include "burner/zkvizividev.h"
#include "tree/omissions.h"

namespace viz {
class Clock;
}
namespace viz::devices {
class DeviceSource;
}
namespace viz::drive {
class DriveControl;
}

namespace viz::burner {
class JobRunner;
class OutputWriter;
class ImageComposer;
class DeviceMonitor;
class RunnerDriveHost;
}  // namespace viz::burner

class VIZ_API CZKVIZIvidev final : public IZKVIZIvidev {
 public:
  // Creates an object, aggregated when outer is given (then iid must be
  // IID_IUnknown), and returns the interface asked for. The object lists and
  // opens the drives of `devices` and times its waits by `clock`, which
  // outlives it: the class factory gives the machine's drives with the
  // virtual writers of VIZBURN_VIRTUAL_DRIVES and the system clock, the tool
  // and tests give their own.
  static HRESULT create(IUnknown* outer, REFIID iid, void** object,
                        std::shared_ptr<const viz::devices::DeviceSource> devices,
                        viz::Clock& clock);

  // IUnknown: delegates to the controlling unknown (the object's own when it
  // is not aggregated).
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IDispatch: on Windows served from the type library, elsewhere from the
  // member table under the same rules.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* arg_err) override;

  // IZKVIZIvidev1
  HRESULT STDMETHODCALLTYPE Write() override;
  HRESULT STDMETHODCALLTYPE Erase() override;
  HRESULT STDMETHODCALLTYPE Cancel() override;
  HRESULT STDMETHODCALLTYPE RefreshDriveList() override;
  HRESULT STDMETHODCALLTYPE get_DriveCount(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE get_CurrentDrive(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE put_CurrentDrive(LONG newVal) override;
  HRESULT STDMETHODCALLTYPE GetDriveName(LONG Index, BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE get_InputPath(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE put_InputPath(BSTR newVal) override;
  HRESULT STDMETHODCALLTYPE get_VolumeName(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE put_VolumeName(BSTR newVal) override;
  HRESULT STDMETHODCALLTYPE get_LastError(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE get_State(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE GetProgress(LONG* pState, LONG* pProgress, LONG* pComplete,
                                        BSTR* pDescription) override;
  HRESULT STDMETHODCALLTYPE EjectDisc() override;
  HRESULT STDMETHODCALLTYPE get_AutoEject(VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE put_AutoEject(VARIANT_BOOL newVal) override;
  HRESULT STDMETHODCALLTYPE get_Eraseable(VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE get_Writeable(VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE get_Ejectable(VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE get_ISOOutputFile(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE put_ISOOutputFile(BSTR newVal) override;
  HRESULT STDMETHODCALLTYPE TestWrite() override;
  HRESULT STDMETHODCALLTYPE get_DiscType(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE GetDiscTypeName(LONG type, BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE RefreshSpeedList() override;
  HRESULT STDMETHODCALLTYPE get_CurrentSpeed(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE put_CurrentSpeed(LONG newVal) override;
  HRESULT STDMETHODCALLTYPE GetSpeedValue(LONG Index, LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE GetSpeedName(LONG Index, BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE get_SpeedListChanged(VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE get_DiscCapacity(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE LoadDisc() override;
  HRESULT STDMETHODCALLTYPE get_Loadable(VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE get_TestWriteable(VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE get_SpeedCount(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE get_SystemSupported(VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE GetDriveId(LONG Index, BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE get_ImageSize(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE GetDriveDiscTypeCount(LONG Drive, LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE GetDriveDiscType(LONG Drive, LONG Index, LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE GetDiscTypeWriteable(LONG type, VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE ResetToDefaults() override;
  // IZKVIZIvidev2
  HRESULT STDMETHODCALLTYPE get_ReserveCDTrackOnWriting(VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE put_ReserveCDTrackOnWriting(VARIANT_BOOL newVal) override;
  // IZKVIZIvidev
  HRESULT STDMETHODCALLTYPE get_Erasable(VARIANT_BOOL* pVal) override;

  // What the last ImageSize or write job left out of the image (entries the
  // scan skipped, a VIDEO_TS laid out without its tables), in the order met;
  // empty while a job runs. Native, like set_progress_callback; not a slot.
  std::vector<viz::tree::Omission> omissions() const;

  // Why the last failure failed, in words: the reason of the failure that
  // set LastError, or of a member call that failed on a client thread since
  // (ImageSize included, which answers 0 then). Cleared as a job or such a
  // member call starts; empty when the failure gave none. A drive's refusal
  // is told in its words by last_failed_command too. Native, not a slot.
  std::string last_error_reason() const;

  // The six further virtual operations, in slot order. The first ends the
  // object (as its last Release does): one slot on every compiler, where a
  // virtual destructor takes one or two.
  virtual void STDMETHODCALLTYPE destroy() { delete this; }
  virtual HRESULT STDMETHODCALLTYPE begin_job_progress(LONG state, LONG phase, LONG complete,
                                                       const char* text);
  virtual HRESULT STDMETHODCALLTYPE update_progress(LONG state, LONG phase, LONG complete,
                                                    const char* text);
  virtual HRESULT STDMETHODCALLTYPE set_progress_callback(ProgressCallback callback);
  virtual HRESULT STDMETHODCALLTYPE start_device_monitor(DeviceEventCallback callback);
  virtual HRESULT STDMETHODCALLTYPE final_cleanup();

  // Native diagnostics; not virtual, so the slots above stay as they are.
  // Every command's outcome to `sink` (none: tracing off). Set it while no
  // job and no device monitor runs: the sink is called on their threads.
  void set_command_trace(viz::burner::CommandTraceSink sink);
  // False when no command has failed (see CommandFailure).
  bool last_failed_command(viz::burner::CommandFailure& failure) const;
  // The drives that the last RefreshDriveList found able to read only.
  std::vector<viz::burner::ReaderDriveInfo> reader_drives() const;
  // Why listed drive `index` could not be asked when the list was made
  // ("did not answer MODE SENSE: ..."); empty for a drive that answered.
  std::string drive_problem(long index) const;
  // One checksum per write buffer sent to the disc by the last write job
  // (empty after a test write or a job without a disc).
  std::vector<viz::burner::BufferChecksum> recorded_checksums() const;
  // Sectors the last write job handed to its targets (0 while a job runs):
  // the size of an image sent where it cannot be measured, such as a pipe.
  std::uint32_t written_sectors() const;
  // S_OK, or the busy code while a job holds the current drive: this
  // object's, another object's or another program's, with the reason "drive
  // N is in use by another job (of this or another program)". Asked without
  // taking the drive.
  HRESULT check_drive_free();
  // Whether the current drive's disc holds a recording that did not end (an
  // open session); false while a job runs.
  bool disc_recording_unfinished();
  // Reads sectors of the current drive's disc (READ(10)) into `sink`;
  // the busy code while a job runs.
  HRESULT read_disc(std::uint32_t lba, std::uint32_t sectors, const viz::burner::SectorSink& sink);
  // The identity of the image recorded on the current drive's disc, read
  // back (E_FAIL when the disc holds no image of this component's layout).
  HRESULT read_recorded_identity(viz::burner::ImageIdentity& identity);
  // Composes the images from now on with `identity` in place of the clock;
  // nullopt goes back to the clock. A folder composed again with the
  // identity of a recorded image matches it sector for sector.
  void set_image_identity(std::optional<viz::burner::ImageIdentity> identity);
  // Whether a folder's scan follows symbolic links (the default). Off, each
  // link is left out of the image as an omission. Set it while no job runs.
  void set_follow_links(bool on);
  // The volume name the UDF side records, when it is to differ from
  // VolumeName (which the ISO 9660 side records unchanged); nullopt: the
  // same. Cleared by ResetToDefaults. Set it while no job runs.
  void set_udf_volume_name(std::optional<std::string> name);
  // Every buffer of the image the write jobs hand to their targets, in
  // order, to `observer` on the job's thread (a checksum of the image as it
  // is written); none: nobody. Set it while no job runs.
  void set_output_observer(viz::burner::OutputObserver observer);
  // Several sources composed into one image, each at its place, in place
  // of InputPath (which keeps its meaning: one folder at the root, or an
  // image file); empty: InputPath again. The shell patterns of what every
  // folder scan leaves out (each counted as an omission). Cleared by
  // ResetToDefaults. Set them while no job runs.
  void set_sources(const std::vector<viz::burner::SourceGraft>& sources);
  void set_excludes(std::vector<std::string> patterns);
  // Every entry of the image the last ImageSize composed (ISO 9660 and UDF
  // paths, size, first sector), for a look before the work; empty while a
  // job runs or after a write job.
  std::vector<viz::burner::ImageListEntry> image_listing() const;
  // Whether a source file that grows while the job copies it fails the job
  // (0x800703EE, with the file named) instead of a warning among the
  // omissions; the image holds the size the scan found either way. Off by
  // default. Set it while no job runs.
  void set_fail_on_change(bool on);
  // The size in bytes of the running (or last) write job's image once the
  // job knows it (a folder's after its scan), 0 before; any thread.
  std::uint64_t job_image_bytes() const;

 protected:
  // Not virtual: destroy() is the slot. Only the object ends itself.
  ~CZKVIZIvidev();

 private:
  // The non-delegating unknown that owns the reference count.
  struct InnerUnknown : IUnknown {
    explicit InnerUnknown(CZKVIZIvidev* o) : owner(o) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    CZKVIZIvidev* owner;
  };

  CZKVIZIvidev(IUnknown* outer, std::shared_ptr<const viz::devices::DeviceSource> devices,
               viz::Clock& clock);
  // The last reference is gone. From the job's own worker (a progress
  // callback that releases the object) the worker ends the object once its
  // job has run out, from the device monitor's thread (the device-event
  // callback) that thread once it stops; from any other thread at once.
  void last_reference_gone();
#ifdef _WIN32
  // The type information of IZKVIZIvidev from the module's type library,
  // loaded on first use and kept by the object.
  HRESULT type_info(ITypeInfo** info);
  ITypeInfo* type_info_ = nullptr;
#endif

  bool busy() const;
  // Runs a member call for a client with the check sink installed, and
  // tells COM clients its outcome whatever the path they called by (on
  // Windows the thread's error information: the call's reason, or the
  // code's words, for a failure; none after a success). `keeps_reason`
  // also keeps the reason as the object's last (last_error_reason),
  // cleared as the call starts. Calls made on the job's worker or the
  // device monitor's thread are theirs and run as they are.
  HRESULT member_call(bool keeps_reason, const std::function<HRESULT()>& call);
  // A member that may fail for a reason worth keeping: settings, the drive.
  HRESULT traced(const std::function<HRESULT()>& call) {
    return member_call(true, call);
  }
  // A member whose failure only its caller's mistake explains (a null
  // pointer, an index outside a list): the last reason stays as it was.
  HRESULT answered(const std::function<HRESULT()>& call) {
    return member_call(false, call);
  }
  // Starts the worker, which runs the job the state names (see run_job in
  // burner/src/job.h) with a snapshot of the settings.
  HRESULT start_job(ZKVIZIvidev_State state, const char* message);
  void job_thread_proc();
  HRESULT put_text(std::optional<std::string>& field, BSTR value, std::size_t max_bytes);
  HRESULT get_text(const std::optional<std::string>& field, BSTR* pVal, bool absent_is_null);

  InnerUnknown inner_;
  IUnknown* outer_;
  ULONG ref_count_ = 0;
  // Set by last_reference_gone on the worker or the monitor's thread: that
  // thread deletes the object once it has ended its work.
  bool delete_after_job_ = false;
  bool delete_after_monitor_ = false;
  viz::burner::JobSettings settings_;
  std::shared_ptr<const viz::devices::DeviceSource> devices_;
  viz::Clock& clock_;
  std::unique_ptr<viz::burner::RunnerDriveHost> drive_host_;
  std::unique_ptr<viz::burner::JobRunner> runner_;
  std::unique_ptr<viz::drive::DriveControl> drive_;
  std::unique_ptr<viz::burner::OutputWriter> writer_;
  std::unique_ptr<viz::burner::ImageComposer> composer_;
  std::unique_ptr<viz::burner::DeviceMonitor> monitor_;
};
