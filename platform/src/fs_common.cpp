// The part of the file layer that is the same on every system.
#include "platform/fs.h"

namespace viz::fs {

namespace {

struct RuntimeErrorRow {
  int runtime;
  DWORD win32;
};

// The C runtime's errno values and the Windows errors they mean: the one
// table every system error of the file layer goes through.
constexpr RuntimeErrorRow kRuntimeErrors[] = {
    {kErrPerm, ERROR_ACCESS_DENIED},
    {kErrNoEnt, ERROR_FILE_NOT_FOUND},
    {kErrIntr, ERROR_GEN_FAILURE},
    {kErrIo, ERROR_IO_DEVICE},
    {kErrNxIo, ERROR_DEV_NOT_EXIST},
    {kErrBadF, ERROR_INVALID_HANDLE},
    {kErrAgain, ERROR_BUSY},
    {kErrNoMem, ERROR_NOT_ENOUGH_MEMORY},
    {kErrAccess, ERROR_ACCESS_DENIED},
    {kErrBusy, ERROR_BUSY},
    {kErrExist, ERROR_FILE_EXISTS},
    {kErrNoDev, ERROR_DEV_NOT_EXIST},
    {kErrNotDir, ERROR_PATH_NOT_FOUND},
    {kErrIsDir, ERROR_DIRECTORY},
    {kErrInval, ERROR_INVALID_PARAMETER},
    {kErrNFile, ERROR_TOO_MANY_OPEN_FILES},
    {kErrMFile, ERROR_TOO_MANY_OPEN_FILES},
    {kErrFBig, ERROR_FILE_TOO_LARGE},
    {kErrNoSpc, ERROR_DISK_FULL},
    {kErrSPipe, ERROR_INVALID_PARAMETER},
    {kErrRoFs, ERROR_WRITE_PROTECT},
    {kErrPipe, ERROR_BROKEN_PIPE},
    {kErrDeadLk, ERROR_BUSY},
    {kErrNameTooLong, ERROR_FILENAME_EXCED_RANGE},
    {kErrNoSys, ERROR_NOT_SUPPORTED},
    {kErrNotEmpty, ERROR_DIR_NOT_EMPTY},
    {kErrIlSeq, ERROR_INVALID_NAME},
    {kErrLoop, ERROR_CANT_RESOLVE_FILENAME},
    {kErrNotSup, ERROR_NOT_SUPPORTED},
    {kErrOverflow, ERROR_FILE_TOO_LARGE},
    {kErrTimedOut, ERROR_SEM_TIMEOUT},
    {kErrTxtBsy, ERROR_SHARING_VIOLATION},
};

}  // namespace

DWORD win32_from_runtime(int runtime_err) {
  if (runtime_err == 0) return 0;
  for (const RuntimeErrorRow& r : kRuntimeErrors) {
    if (r.runtime == runtime_err) return r.win32;
  }
  return ERROR_GEN_FAILURE;
}

DWORD win32_error(int system_errno) {
  return win32_from_runtime(runtime_errno(system_errno));
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    pipe_ = o.pipe_;
    stop_check_ = std::move(o.stop_check_);
    o.fd_ = -1;
  }
  return *this;
}

}  // namespace viz::fs
