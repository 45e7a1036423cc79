#pragma once
// A settings file in the classic profile format: "[Section]" lines followed by "key=value"
// lines. Every call reads the file afresh and every write rewrites it at once, so two
// TIniFile objects on the same file never disagree. Main thread only.
//
// Reading: section and key names match without regard to case (ASCII letters); the first
// matching section and the first matching key in it count; blanks around names and values are
// ignored and one pair of matching quotes around a value is removed. A UTF-8 byte-order mark at
// the start of the file is skipped. A missing file, section or key gives the default, and so
// does a name that is no regular file (a directory, FIFO, socket or device): it is never read,
// and opening it never waits. A regular file that exists but cannot be read also gives the
// defaults; ReadError says why.
//
// Writing: only the one line of the key changes, or a new "key=value" line goes after the last
// entry of its section, or a new section goes to the end of the file; every other line, comments
// and a byte-order mark included, is kept byte for byte. A value, a key or a section name never
// contains a line break (each becomes a blank), so that nothing written can add keys or
// sections. The new file is written beside the old one and renamed over it, so the file on disk
// is always either the old or the new one, never a cut-off mixture. A file that could not be
// read, and a name that is no regular file, are never written over.
//
// The rules work on any bytes: NULs, lines of any length, CR LF or LF line ends, a last line
// without one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Component.h"

namespace platform {

class EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

class TIniFile {
 public:
  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return fileName_; }

  // "Unable to read <file name>: <reason>" when the file exists but cannot be read (no
  // permission, a loop of symbolic links, an I/O error); nothing when it was read, when it is
  // missing, or when the name is no regular file.
  std::optional<std::string> ReadError() const;

  bool ValueExists(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         const std::string& defaultValue) const;
  // Decimal with an optional sign, or hexadecimal after "$", "0x", "0X", "x" or "X"; anything
  // else, a number too large for 32 bits included, gives the default.
  std::int32_t ReadInteger(std::string_view section, std::string_view key,
                           std::int32_t defaultValue) const;
  // An integer; any value but 0 is true.
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

  // Each raises EIniFileException "Unable to write to <file name>" when the file cannot be
  // written, the name being no regular file included, and the ReadError text when the file
  // cannot be read (writing it would lose what it holds); the file then keeps what it held
  // before the call.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

 private:
  std::string fileName_;
};

// Writes `content` to a new file beside `fileName` (a symbolic link followed, missing folders
// made) and renames it over `fileName`, so that the file is always either the old or the new one.
// Returns false when any step fails, with errno telling why; the file is then untouched and no
// temporary file is left. Any thread, one writer of a file at a time.
bool ReplaceFile(const std::string& fileName, const std::string& content);

// The integer rule of ReadInteger, on a value already taken from the file.
std::optional<std::int32_t> ParseProfileInteger(std::string_view text);

// The reading and writing rules on a file's whole text, as TIniFile applies them to the file:
// the value of a key (before ReadString's default), and the text after writing a key. They touch
// no file, so any thread may call them.
std::optional<std::string> ProfileValue(std::string_view text, std::string_view section,
                                        std::string_view key);
std::string ProfileWithValue(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view value);

}  // namespace platform
