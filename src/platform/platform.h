// Everything that depends on the operating system: the home directory, the environment, the
// console streams, the file system calls the token file needs, and the local clock. This header is
// the same everywhere; platform_posix.cpp and platform_windows.cpp implement it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::platform {

// The path separator of this system.
char separator();

// Prepares the process: UTF-8 console streams with no newline translation, SIGPIPE ignored.
void initProcess();

// The process arguments in UTF-8, the program path first. On POSIX systems they are taken as
// they come; on Windows they are read from the wide command line.
std::vector<std::string> arguments(int argc, char** argv);
// The first argument (counted from 1 after the program) that is not text and so has no UTF-8
// form: on Windows, one that holds half of a UTF-16 surrogate pair. Never on POSIX systems,
// where an argument is the bytes it was given.
std::optional<size_t> firstArgumentThatIsNotText();

// An environment variable in UTF-8, or nullopt when it is not set.
std::optional<std::string> getEnv(const char* name);

// The user's home directory: USERPROFILE on Windows (empty when unset); elsewhere HOME, or the
// password database entry when HOME is unset or empty.
std::string userHomeDir();
// Why userHomeDir() found none, in the user's words: the settings it looked at.
std::string noHomeDirCause();

// Writes all of `text` to standard output. Returns the system's description of
// the failure, or an empty string on success. Never raises SIGPIPE.
std::string writeStdout(std::string_view text);
// Whether standard output is a terminal (a console on Windows).
bool stdoutIsTerminal();
// Whether the character set of the user's locale (LC_ALL, LC_CTYPE, LANG) is UTF-8, as a
// terminal reads it. Always on Windows, whose console qvn writes in UTF-16.
bool localeIsUtf8();
// Whether a locale's name (the value of LC_ALL, LC_CTYPE or LANG) names UTF-8 as its character
// set: the part after its last dot, or the whole name where there is none, before any "@",
// compared without case. For a locale the system does not have, its name is all there is.
bool localeNameIsUtf8(std::string_view name);
// Writes all of `text` to standard error. A failure is not reported: there is nowhere left to
// report it.
void writeStderr(std::string_view text);

// Reads the whole of a regular file of at most `maxBytes`. On failure `error` holds
// "<operation> <path>: <reason>" and `content` the bytes read before the failure. Anything but a
// regular file (a directory, a pipe, a device) and a file larger than `maxBytes` are failures
// with nothing read: opening a pipe never waits for a writer, and a device is never read.
struct FileRead {
  std::string content;
  std::string error;
};
FileRead readRegularFile(const std::string& path, size_t maxBytes);

// Creates `path` and every missing directory above it with `mode`. An existing directory is
// success; an existing non-directory is failure.
bool makeDirectories(const std::string& path, unsigned mode);

// Replaces the file at `path` with exactly `data`, readable by the owner alone (`mode`). A
// symbolic link is followed, and the file it leads to is the one replaced; anything there but a
// regular file (a device, a pipe, a directory) fails the save and is left as it is. The bytes go
// to a fresh temporary file in that file's directory, which is renamed over it once complete, so
// a failure part-way leaves the old file, and never a partial one, in place; on POSIX systems
// the signals that end a run wait until the temporary file is renamed or removed. Where the
// directory refuses a new file or the rename, the file is written in place instead, as an
// ordinary save would write it.
bool replaceFile(const std::string& path, std::string_view data, unsigned mode);

// "YYYY/MM/DD HH:MM:SS" in local time, for the log line of a rejected command line.
std::string localTimeStamp();

}  // namespace qvn::platform
