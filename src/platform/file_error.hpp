// Why a file could not be read, told by the result itself: a caller that treats a missing file
// otherwise than one that is there but unreadable asks the error instead of looking at the file
// again, which could have changed in between.
#pragma once

#include <string>

namespace korvalen::platform {

struct FileError {
  // The system's number: errno on POSIX, the Win32 error code on Windows.
  int code = 0;
  // Nothing is at the path: the file is not there, or a folder on the way to it is not (or is a
  // file).
  bool missing = false;
  // A folder stands where a file was asked for: there, but no file to read.
  bool folder = false;
  // The system's text with its number, as shown to the user.
  std::string text;
  // Larger than the reader's bound for its kind of file (a damaged disk, a sparse file of a
  // terabyte): refused before a buffer of its size is asked for.
  bool too_large = false;
  // Another program keeps it from being read just now (a backup tool or a virus scanner that
  // opened it sharing nothing): the same read may succeed a moment later.
  bool in_use = false;
  bool operator==(const FileError&) const = default;
};

}  // namespace korvalen::platform
