// The steps of a script client on a real drive, for a Windows machine with
// nothing else at hand (the emulated writer's guest runs one program):
//   guest_client.exe register            regsvr32 of the vizburn.dll beside it
//   guest_client.exe cscript SCRIPT ARG...
//                                        the script (one built into this
//                                        program, as the guest sees no more of
//                                        the checkout) under cscript; passes
//                                        when it exits 0 and prints an OK line
//   guest_client.exe readback DEVICE IMAGE
//                                        the disc read back with READ(10)
//                                        through pass-through, compared with
//                                        IMAGE byte for byte
// Exits 0 when the step passed.
#include <windows.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guest_scripts.h"
#include "mmc/commands.h"
#include "platform/scsi.h"

namespace {

// Keeps the trailing separator so that callers can append a bare file name:
// "C:\t\guest_client.exe" gives "C:\t\". With no separator in the text, or a failed call (n is 0),
// npos + 1 wraps to 0 and the result is empty, so names then resolve against the current
// directory.
std::string module_folder() {
  char path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  return s.substr(0, s.find_last_of("\\/") + 1);
}

// Keeps an argument with spaces in one piece on the command line. Nothing is escaped, so the
// argument must hold no quote of its own.
std::string quoted(const std::string& arg) {
  return "\"" + arg + "\"";
}

// Runs `command_line` with its output in `log`; the exit code, or -1.
int run(std::string command_line, const std::string& log) {
  // TRUE makes the log handle inheritable; the child receives it only because CreateProcessA is
  // also told to inherit handles.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = ::CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    std::printf("cannot create %s (error %lu)\n", log.c_str(), ::GetLastError());
    return -1;
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi{};
  // With no application name, the first word of the command line is looked up on the search path.
  // The call takes a writable buffer, which the by-value string parameter supplies.
  const BOOL started = ::CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &si, &pi);
  // Taken before CloseHandle, which may overwrite the thread's last error.
  const DWORD start_error = ::GetLastError();
  ::CloseHandle(out);
  if (!started) {
    std::printf("cannot start %s (error %lu)\n", command_line.c_str(), start_error);
    return -1;
  }
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  // Starts as a failure, so a failed GetExitCodeProcess is not taken for success.
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  // A crash code such as 0xC0000005 turns negative here; callers only compare the result with 0.
  return static_cast<int>(code);
}

// Serves both the logs and the disc image, hence binary mode: no byte is translated. A file that
// cannot be opened reads as empty, which do_readback rejects.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int do_register() {
  const std::string log = module_folder() + "regsvr32.log";
  // /s suppresses the message boxes, which would otherwise hold up the endless wait in run.
  const int code = run("regsvr32 /s " + quoted(module_folder() + "vizburn.dll"), log);
  std::printf("regsvr32 vizburn.dll: exit %d\n%s", code, read_text(log).c_str());
  return code == 0 ? 0 : 1;
}

int do_cscript(int argc, char** argv) {
  const std::string name = argv[2];
  const char* script = nullptr;
  // The name must match exactly, case included.
  for (const GuestScript& s : kGuestScripts)
    if (name == s.name) script = s.text;
  if (script == nullptr) {
    std::printf("no script %s in this program\n", name.c_str());
    return 1;
  }
  const std::string path = module_folder() + name;
  {
    // The inner scope closes the file before cscript is started on it.
    std::ofstream out(path, std::ios::binary);
    out << script;
    if (!out) {
      std::printf("cannot write %s\n", path.c_str());
      return 1;
    }
  }
  std::string line = "cscript //nologo " + quoted(path);
  // Arguments after the script name are passed on in order, each quoted.
  for (int i = 3; i < argc; ++i) line += " " + quoted(argv[i]);
  const std::string log = module_folder() + "cscript.log";
  const int code = run(line, log);
  std::string text = read_text(log);
  std::printf("%s[cscript exit %d]\n", text.c_str(), code);
  // cscript exits 0 on an uncaught script error: the script's OK line says
  // it got to the end.
  bool ok_line = false;
  std::size_t at = 0;
  // Looks for a line that is exactly "OK", with or without a carriage return. For "a\r\nOK\r\n"
  // the lines start at 0 and 3, and the loop ends at 7, the size. A last line without a newline
  // counts too; "OK 3" does not.
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string one = text.substr(at, end - at);
    if (!one.empty() && one.back() == '\r') one.pop_back();
    if (one == "OK") ok_line = true;
    at = end + 1;
  }
  return code == 0 && ok_line ? 0 : 1;
}

int do_readback(const std::string& device, const std::string& image_path) {
  std::string image = read_text(image_path);
  // 5000 bytes, for example, leave 904 over after two sectors and are refused.
  if (image.empty() || image.size() % 2048 != 0) {
    std::printf("the image %s is empty or not whole sectors (%zu bytes)\n", image_path.c_str(),
                image.size());
    return 1;
  }
  // The pass-through request needs a handle with both read and write access, although only reads
  // are sent.
  HANDLE h = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::printf("cannot open %s (error %lu)\n", device.c_str(), ::GetLastError());
    return 1;
  }
  constexpr std::uint32_t kSectors = 16;
  const std::uint32_t total = static_cast<std::uint32_t>(image.size() / 2048);
  // One buffer holds the request header, the sense bytes and, from kDataOffset, up to 32768 bytes
  // of data.
  std::vector<std::uint8_t> request(viz::scsi::kDataOffset + kSectors * 2048);
  int result = 0;
  // Stops at the first failure. An image of 40 sectors is read at 0, 16 and 32, with n of 16, 16
  // and 8.
  for (std::uint32_t lba = 0; lba < total && result == 0; lba += kSectors) {
    const std::uint32_t n = std::min(kSectors, total - lba);
    // Clears the previous round's data and sense, so that a read which returns too little cannot
    // match on leftovers.
    std::fill(request.begin(), request.end(), 0);
    const viz::mmc::Cdb read = viz::mmc::read10(lba, static_cast<std::uint16_t>(n));
    viz::scsi::encode_data_in_request(read.bytes(), n * 2048, 60, request.data());
    DWORD returned = 0;
    // Success here means only that the request went through; the drive's own verdict is the SCSI
    // status tested next.
    if (!::DeviceIoControl(h, viz::scsi::IOCTL_SCSI_PASS_THROUGH, request.data(),
                           static_cast<DWORD>(request.size()), request.data(),
                           static_cast<DWORD>(request.size()), &returned, nullptr)) {
      std::printf("READ(10) at %u: the send failed (error %lu)\n", lba, ::GetLastError());
      result = 1;
    } else if (request[viz::scsi::kOffScsiStatus] != viz::scsi::kStatusGood) {
      std::printf("READ(10) at %u: status %02X, sense %X/%02X/%02X\n", lba,
                  request[viz::scsi::kOffScsiStatus],
                  request[viz::scsi::kSenseOffset + viz::scsi::kSenseOffKey] & 0x0F,
                  request[viz::scsi::kSenseOffset + viz::scsi::kSenseOffAsc],
                  request[viz::scsi::kSenseOffset + viz::scsi::kSenseOffAscq]);
      result = 1;
    } else if (image.compare(static_cast<std::size_t>(lba) * 2048, n * 2048,
                             reinterpret_cast<const char*>(request.data() + viz::scsi::kDataOffset),
                             n * 2048) != 0) {
      // The range is the whole request, both ends included; the difference lies somewhere within
      // it.
      std::printf("the disc differs from the image in sectors %u to %u\n", lba, lba + n - 1);
      result = 1;
    }
  }
  ::CloseHandle(h);
  // Only the image's length is compared, so sectors beyond it on the disc go unnoticed.
  if (result == 0) std::printf("the disc reads back equal to the image (%u sectors)\n", total);
  return result;
}

}  // namespace

// The argument counts tested here are what lets the steps index argv unchecked. Exit code 2 marks
// wrong usage, 1 a failed step.
int main(int argc, char** argv) {
  const std::string step = argc > 1 ? argv[1] : "";
  if (step == "register" && argc == 2) return do_register();
  if (step == "cscript" && argc >= 3) return do_cscript(argc, argv);
  if (step == "readback" && argc == 4) return do_readback(argv[2], argv[3]);
  std::printf("usage: guest_client register | cscript SCRIPT ARG... | readback DEVICE IMAGE\n");
  return 2;
}
