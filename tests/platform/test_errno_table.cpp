// The system's errno values as the Windows errors they mean, in the Win32
// facility: never the errno number taken as a Windows error number.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs.h"
#include "support/temp_folder.h"

namespace viz::fs {
namespace {

struct Case {
  int system_errno;
  std::uint32_t hresult;  // 0x80070000 | the Windows error number
};

// The Windows error numbers: FILE_NOT_FOUND 2, PATH_NOT_FOUND 3,
// TOO_MANY_OPEN_FILES 4, ACCESS_DENIED 5, NOT_ENOUGH_MEMORY 8,
// WRITE_PROTECT 19, SHARING_VIOLATION 32, FILE_EXISTS 80,
// INVALID_PARAMETER 87, DISK_FULL 112, BUSY 170, FILENAME_EXCED_RANGE 206,
// FILE_TOO_LARGE 223, DIRECTORY 267, IO_DEVICE 1117, CANT_RESOLVE_FILENAME 1921.
constexpr Case kCases[] = {
    {ENOENT, 0x80070002},    {ENOTDIR, 0x80070003},      {EMFILE, 0x80070004},
    {ENFILE, 0x80070004},    {EACCES, 0x80070005},       {EPERM, 0x80070005},
    {ENOMEM, 0x80070008},    {EROFS, 0x80070013},        {ETXTBSY, 0x80070020},
    {EEXIST, 0x80070050},    {EINVAL, 0x80070057},       {ENOSPC, 0x80070070},
    {EBUSY, 0x800700AA},     {ENAMETOOLONG, 0x800700CE}, {EFBIG, 0x800700DF},
    {EOVERFLOW, 0x800700DF}, {EISDIR, 0x8007010B},       {EIO, 0x8007045D},
    {ELOOP, 0x80070781},
#ifndef _WIN32
    {EDQUOT, 0x80070070},    {ENOMEDIUM, 0x8007045D},
#endif
};

TEST(ErrnoTable, EachSystemErrorIsTheWindowsErrorItMeans) {
  for (const Case& c : kCases) {
    EXPECT_EQ(static_cast<std::uint32_t>(hresult_from_runtime(runtime_errno(c.system_errno))),
              c.hresult)
        << "errno " << c.system_errno;
    EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(win32_error(c.system_errno))),
              c.hresult)
        << "errno " << c.system_errno;
  }
  EXPECT_EQ(win32_error(0), 0u);
  EXPECT_EQ(hresult_from_runtime(0), E_FAIL);
}

#ifndef _WIN32
TEST(ErrnoTable, FailedFileCallsReportTheWindowsErrorTheyMean) {
  const test::TempFolder folder;
  const std::string& dir = folder.path();
  std::ofstream(dir + "/file") << "x";
  struct Call {
    const char* what;
    int (*call)(const std::string& dir);
    std::uint32_t hresult;
  };
  const Call calls[] = {
      {"a missing file", [](const std::string& d) { return File().open_read(d + "/missing"); },
       0x80070002},
      {"a path through a file",
       [](const std::string& d) { return File().open_read(d + "/file/x"); }, 0x80070003},
      {"a folder created as a file", [](const std::string& d) { return File().create_write(d); },
       0x8007010B},
  };
  for (const Call& c : calls) {
    EXPECT_EQ(static_cast<std::uint32_t>(hresult_from_runtime(c.call(dir))), c.hresult) << c.what;
  }
}
#endif

}  // namespace
}  // namespace viz::fs
