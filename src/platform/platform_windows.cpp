// The Windows side of platform.h: wide-character system calls at the edge, UTF-8 everywhere
// inside, and standard output in binary mode so no carriage return is ever added.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_text.h"

namespace qvn::platform {

namespace {

std::string toUtf8(const wchar_t* text, int length) {
  return wideToUtf8(std::wstring_view(text, static_cast<size_t>(length)));
}
std::string toUtf8(const std::wstring& text) {
  return wideToUtf8(text);
}
std::wstring toWide(std::string_view text) {
  return utf8ToWide(text);
}

std::string systemMessage(DWORD error) {
  return systemErrorText(error, nullptr);
}

// A console gets wide text, so names in any script show whatever the code page; a pipe or a
// file gets the UTF-8 bytes as they are.
std::string writeHandle(DWORD which, std::string_view text) {
  HANDLE handle = ::GetStdHandle(which);
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    std::wstring wide = toWide(text);
    DWORD written = 0;
    if (!::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
      return systemMessage(::GetLastError());
    }
    return "";
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      return systemMessage(::GetLastError());
    }
    text.remove_prefix(written);
  }
  return "";
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle_);
    }
  }
  HANDLE get() const { return handle_; }
  bool close() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::wstring utf8ToWide(std::string_view text) {
  if (text.empty()) {
    return L"";
  }
  int length = static_cast<int>(text.size());
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
  return out;
}

std::string wideToUtf8(std::wstring_view text) {
  if (text.empty()) {
    return "";
  }
  int length = static_cast<int>(text.size());
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
  return out;
}

std::optional<std::string> wideToUtf8Exactly(std::wstring_view text) {
  if (text.empty()) {
    return std::string();
  }
  const int length = static_cast<int>(text.size());
  const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length,
                                         nullptr, 0, nullptr, nullptr);
  if (size == 0) {
    return std::nullopt;
  }
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::string systemErrorText(unsigned long code, const wchar_t* module) {
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE source = nullptr;
  if (module != nullptr) {
    source = ::GetModuleHandleW(module);
    flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  wchar_t* buffer = nullptr;
  DWORD length =
      ::FormatMessageW(flags, source, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text =
      length > 0 ? wideToUtf8(std::wstring_view(buffer, length)) : "error " + std::to_string(code);
  if (buffer != nullptr) {
    ::LocalFree(buffer);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

char separator() {
  return '\\';
}

void initProcess() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> arguments(int, char**) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    args.push_back(toUtf8(wide[i], static_cast<int>(wcslen(wide[i]))));
  }
  ::LocalFree(wide);
  return args;
}

std::optional<size_t> firstArgumentThatIsNotText() {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::optional<size_t> found;
  for (int i = 1; i < count && !found; ++i) {
    // Exactly: an unpaired surrogate fails here instead of becoming U+FFFD, a name never typed.
    if (!wideToUtf8Exactly(wide[i])) {
      found = static_cast<size_t>(i);
    }
  }
  ::LocalFree(wide);
  return found;
}

std::optional<std::string> getEnv(const char* name) {
  std::wstring wideName = toWide(name);
  DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      return std::nullopt;
    }
    return std::string();
  }
  std::wstring value(size, L'\0');
  DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  value.resize(length);
  return toUtf8(value);
}

std::string userHomeDir() {
  return getEnv("USERPROFILE").value_or("");
}

std::string noHomeDirCause() {
  return "USERPROFILE is not set";
}

std::string writeStdout(std::string_view text) {
  return writeHandle(STD_OUTPUT_HANDLE, text);
}

bool localeIsUtf8() {
  return true;
}

bool stdoutIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void writeStderr(std::string_view text) {
  (void)writeHandle(STD_ERROR_HANDLE, text);
}

FileRead readRegularFile(const std::string& path, size_t maxBytes) {
  // Worded as the POSIX side words them, which are the C library's own reasons.
  constexpr const char* kNotRegular = "Not a regular file";
  constexpr const char* kTooLarge = "File too large";
  FileRead result;
  // The agent may hold the file open while it writes it: share everything, so that is no
  // reason for the read to fail.
  Handle file(::CreateFileW(toWide(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    result.error = "open " + path + ": " + systemMessage(::GetLastError());
    return result;
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    result.error = "read " + path + ": " + kNotRegular;
    return result;
  }
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file.get(), &size) &&
      static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
    result.error = "read " + path + ": " + kTooLarge;
    return result;
  }
  char chunk[4096];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) {
      result.error = "read " + path + ": " + systemMessage(::GetLastError());
      return result;
    }
    if (got == 0) {
      return result;
    }
    result.content.append(chunk, got);
    if (result.content.size() > maxBytes) {  // it grew while we read
      result.content.clear();
      result.error = "read " + path + ": " + kTooLarge;
      return result;
    }
  }
}

bool makeDirectories(const std::string& path, unsigned) {
  std::wstring wide = toWide(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  size_t cut = path.find_last_of("\\/");
  if (cut != std::string::npos && cut > 0 && path[cut - 1] != ':') {
    if (!makeDirectories(path.substr(0, cut), 0)) {
      return false;
    }
  }
  if (::CreateDirectoryW(wide.c_str(), nullptr)) {
    return true;
  }
  attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The file that `path` leads to once links are followed; `path` itself when that cannot be
// told; nullopt when nothing is there to open (no file yet, or a link to nothing yet).
std::optional<std::wstring> finalPath(const std::wstring& path) {
  Handle file(::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return std::nullopt;
    }
    return path;
  }
  const DWORD size = ::GetFinalPathNameByHandleW(file.get(), nullptr, 0, FILE_NAME_NORMALIZED);
  if (size == 0) {
    return path;
  }
  std::wstring final(size, L'\0');
  const DWORD length =
      ::GetFinalPathNameByHandleW(file.get(), final.data(), size, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= size) {
    return path;
  }
  final.resize(length);
  return final;
}

// Renames the open file over `target` with POSIX semantics (Windows 10 1709 and later, on file
// systems that have them): it works while another program holds `target` open, if that
// program shares delete, as qvn's own read does.
bool renameOver(HANDLE file, const std::wstring& target) {
  constexpr DWORD kReplaceIfExists = 0x1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
  constexpr DWORD kPosixSemantics = 0x2;   // FILE_RENAME_FLAG_POSIX_SEMANTICS
  constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx
  const size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  const DWORD flags = kReplaceIfExists | kPosixSemantics;
  std::memcpy(buffer.data(), &flags, sizeof flags);  // the Flags member of the union in front
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, target.data(), nameBytes);
  return ::SetFileInformationByHandle(file, kRenameInfoEx, info,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

// Drops the file behind `file`, the one it was opened as, even through a link.
void deleteOpenFile(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

bool writeAll(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    DWORD written = 0;
    if (!::WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
      return false;
    }
    data.remove_prefix(written);
  }
  return ::FlushFileBuffers(file) != 0;
}

// The save as a plain create-or-truncate does it, sharing as the reader shares, so that a
// holder of the file that shares it is no reason to fail. `fresh`: nothing was there before,
// so a write that fails leaves nothing behind either.
bool writeInPlace(const std::wstring& path, std::string_view data, bool fresh) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE | (fresh ? DELETE : 0), kShareAll, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool ok = writeAll(file.get(), data);
  if (!ok && fresh) {
    deleteOpenFile(file.get());
  }
  return file.close() && ok;
}

}  // namespace

bool replaceFile(const std::string& path, std::string_view data, unsigned) {
  // Only the owner-write bit of the mode means anything here, and it is set: an ordinary file.
  const std::wstring given = toWide(path);
  const std::optional<std::wstring> found = finalPath(given);
  if (!found) {
    // No token to keep; created through the path, so a link to nothing yet makes the file it
    // names, as on Linux, and stays a link.
    return writeInPlace(given, data, true);
  }
  const std::wstring& target = *found;
  const std::wstring temp = target + L".tmp" + std::to_wstring(::GetCurrentProcessId());
  Handle file(::CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    return writeInPlace(target, data, false);
  }
  const bool written = writeAll(file.get(), data);
  if (written && renameOver(file.get(), target)) {
    return file.close();
  }
  const bool closed = file.close();
  if (written && closed &&
      ::MoveFileExW(temp.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  ::DeleteFileW(temp.c_str());
  // The bytes could be written, so the disk is fine; only the rename was refused.
  return written && closed && writeInPlace(target, data, false);
}

std::string localTimeStamp() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u/%02u/%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  return text;
}

}  // namespace qvn::platform
