#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

struct Line {
  std::string text;  // without its line ending
  std::string eol;   // "\n", "\r\n", or "" for a last line without one
};

// A CR that ends no line (a lone one, or one of "\r\r\n") is a blank too: it would otherwise
// stick to a value, and adding a line after a last line that ends in CR would make it part of
// that line's ending and change what the line reads as.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// "[name]" (blanks allowed around and inside the brackets); a header whose bracket is not closed
// still starts a section, named by the rest of the line.
std::optional<std::string_view> SectionName(std::string_view text) {
  std::string_view t = Trim(text);
  if (t.empty() || t.front() != '[') return std::nullopt;
  t.remove_prefix(1);
  const auto close = t.find(']');
  if (close != std::string_view::npos) t = t.substr(0, close);
  return Trim(t);
}

struct Entry {
  std::string_view key;
  std::string_view value;
};

// "key=value"; comment lines (beginning with ';') and lines without '=' are no entries.
std::optional<Entry> EntryOf(std::string_view text) {
  const std::string_view t = Trim(text);
  if (t.empty() || t.front() == ';' || t.front() == '[') return std::nullopt;
  const auto eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return Entry{Trim(t.substr(0, eq)), Trim(t.substr(eq + 1))};
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// `text` on one line: each line break (CR LF, LF or a lone CR) becomes a blank.
std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    out += (c == '\r' || c == '\n') ? ' ' : c;
  }
  return out;
}

// The text that reads back as `value`: on one line, and put in quotes when reading would change
// it (blanks at either end, or a pair of quotes around it).
std::string EncodeValue(std::string_view value) {
  std::string out = OneLine(value);
  const bool blankAtEnd = !out.empty() && (IsBlank(out.front()) || IsBlank(out.back()));
  if (blankAtEnd || Unquote(out).size() != out.size()) out = '"' + out + '"';
  return out;
}

// Editors put this in front of UTF-8 text; it is no part of the first line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A file's text split into lines, with the byte-order mark it began with, if any.
struct Profile {
  std::string_view byteOrderMark;
  std::vector<Line> lines;
};

Profile SplitLines(std::string_view text) {
  Profile profile;
  if (text.starts_with(kByteOrderMark)) {
    profile.byteOrderMark = kByteOrderMark;
    text.remove_prefix(kByteOrderMark.size());
  }
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      profile.lines.push_back({std::string(text.substr(start)), ""});
      break;
    }
    const bool crlf = nl > start && text[nl - 1] == '\r';
    const std::size_t end = crlf ? nl - 1 : nl;
    profile.lines.push_back({std::string(text.substr(start, end - start)), crlf ? "\r\n" : "\n"});
    start = nl + 1;
  }
  return profile;
}

std::string JoinLines(const Profile& profile) {
  std::string text(profile.byteOrderMark);
  for (const Line& line : profile.lines) text += line.text + line.eol;
  return text;
}

// Where a write goes: a symbolic link is followed, so that a linked settings file stays linked.
fs::path WriteTarget(const std::string& fileName) {
  fs::path target(fileName);
  std::error_code ec;
  // As many links as the kernel follows, so that the write goes where reading went.
  for (int depth = 0; depth < 40 && fs::is_symlink(target, ec); ++depth) {
    const fs::path link = fs::read_symlink(target, ec);
    if (ec) break;
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return target;
}

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting the result: a failed close can mean that data did not reach the disk.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What is found under the settings file's name.
enum class FileKind {
  kMissing,     // nothing: reads as empty, and a write creates the file
  kNotAFile,    // a directory, FIFO, socket or device: reads as empty, is never written over
  kUnreadable,  // a file that exists (or may exist) but cannot be read: never written over
  kRead,
};

struct FileContent {
  FileKind kind = FileKind::kMissing;
  int error = 0;  // errno, for kUnreadable
  std::string text;
};

// Why open() failed, told by what stat() finds under the name: nothing there is a missing file;
// anything but a regular file is no file; a regular file, or a name stat() cannot follow either
// (a loop of symbolic links, a directory without search permission), cannot be read.
FileContent AfterFailedOpen(const std::string& fileName, int openError) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return {FileKind::kNotAFile, 0, {}};
    return {FileKind::kUnreadable, openError, {}};
  }
  if (errno == ENOENT || errno == ENOTDIR) return {FileKind::kMissing, 0, {}};
  return {FileKind::kUnreadable, errno, {}};
}

FileContent ReadFileContent(const std::string& fileName) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. A FIFO, a directory and a
  // device are turned away by fstat before any read.
  UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return AfterFailedOpen(fileName, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {FileKind::kUnreadable, errno, {}};
  if (!S_ISREG(st.st_mode)) return {FileKind::kNotAFile, 0, {}};
  // Reads of a regular file wait as usual: a file system that honours O_NONBLOCK (FUSE, a
  // mandatory lock) would otherwise answer EAGAIN, which would read as an unreadable file.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);

  FileContent content{FileKind::kRead, 0, {}};
  constexpr std::size_t kChunk = 64 * 1024;
  for (;;) {
    const std::size_t had = content.text.size();
    content.text.resize(had + kChunk);
    const ssize_t n = ::read(fd.get(), content.text.data() + had, kChunk);
    content.text.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n == 0) return content;
    if (n < 0 && errno != EINTR) return {FileKind::kUnreadable, errno, {}};
  }
}

std::string ReadErrorText(const std::string& fileName, int error) {
  return "Unable to read " + fileName + ": " + std::generic_category().message(error);
}

}  // namespace

bool ReplaceFile(const std::string& fileName, const std::string& content) {
  const fs::path target = WriteTarget(fileName);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  fs::create_directories(dir, ec);

  // A hidden name beside the target, so that the rename stays within one file system.
  fs::path temp = dir / ".";
  temp += target.filename();
  temp += ".XXXXXX";
  std::string tempName = temp.string();
  UniqueFd fd(::mkstemp(tempName.data()));
  if (fd.get() < 0) return false;
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) ::fchmod(fd.get(), old.st_mode & 07777);
  const bool written = WriteAll(fd.get(), content) && ::fsync(fd.get()) == 0;
  if (!fd.Close() || !written || ::rename(tempName.c_str(), target.c_str()) != 0) {
    const int error = errno;  // the clean-up must not hide why
    ::unlink(tempName.c_str());
    errno = error;
    return false;
  }
  // The rename itself reaches the disk with the directory; a failure here loses nothing that
  // the old file held, so it is not reported.
  UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (dirFd.get() >= 0) ::fsync(dirFd.get());
  return true;
}

namespace {

std::optional<std::uint32_t> ParseDigits(std::string_view digits, unsigned base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f') {
      digit = static_cast<unsigned>(LowerAscii(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::int32_t> ParseProfileInteger(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  std::string_view hex;
  if (text.starts_with("$") || text.starts_with("x") || text.starts_with("X")) {
    hex = text.substr(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    hex = text.substr(2);
  }
  if (hex.data() != nullptr) {
    // Eight hexadecimal digits are a 32-bit pattern: $FFFFFFFF reads as -1.
    const auto value = ParseDigits(hex, 16);
    if (!value) return std::nullopt;
    return static_cast<std::int32_t>(*value);
  }
  const bool negative = text.starts_with("-");
  if (negative || text.starts_with("+")) text.remove_prefix(1);
  const auto magnitude = ParseDigits(text, 10);
  if (!magnitude) return std::nullopt;
  const std::int64_t value = negative ? -static_cast<std::int64_t>(*magnitude) : *magnitude;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::optional<std::string> ProfileValue(std::string_view text, std::string_view section,
                                        std::string_view key) {
  const Profile profile = SplitLines(text);
  bool inSection = false;
  bool sectionSeen = false;
  for (const Line& line : profile.lines) {
    if (const auto name = SectionName(line.text)) {
      // Only the first section of the name counts, as for writing.
      if (inSection) break;
      inSection = !sectionSeen && SameName(*name, section);
      sectionSeen = sectionSeen || inSection;
      continue;
    }
    if (!inSection) continue;
    if (const auto entry = EntryOf(line.text); entry && SameName(entry->key, key)) {
      return std::string(Unquote(entry->value));
    }
  }
  return std::nullopt;
}

std::string ProfileWithValue(std::string_view text, std::string_view sectionName,
                             std::string_view keyName, std::string_view value) {
  Profile profile = SplitLines(text);
  std::vector<Line>& lines = profile.lines;
  const std::string section = OneLine(sectionName);
  const std::string key = OneLine(keyName);
  std::string eol = "\n";
  for (const Line& line : lines) {
    if (line.eol == "\r\n") eol = "\r\n";
  }
  const std::string encoded = EncodeValue(value);

  // Find the first section of that name, the key's line in it, and its last entry line.
  std::optional<std::size_t> header, keyLine, lastEntry;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (const auto name = SectionName(lines[i].text)) {
      if (header) break;
      if (SameName(*name, section)) header = i;
      continue;
    }
    if (!header) continue;
    if (const auto entry = EntryOf(lines[i].text)) {
      lastEntry = i;
      if (SameName(entry->key, key)) {
        keyLine = i;
        break;
      }
    }
  }

  if (keyLine) {
    std::string& line = lines[*keyLine].text;
    std::string_view before = std::string_view(line).substr(0, line.find('='));
    while (!before.empty() && IsBlank(before.back())) before.remove_suffix(1);
    line = std::string(before) + "=" + encoded;
  } else {
    // A line that had no ending gets one before anything follows it.
    if (!lines.empty() && lines.back().eol.empty()) lines.back().eol = eol;
    const Line entry{key + "=" + encoded, eol};
    if (header) {
      const std::size_t after = lastEntry.value_or(*header);
      if (lines[after].eol.empty()) lines[after].eol = eol;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after + 1), entry);
    } else {
      lines.push_back({"[" + section + "]", eol});
      lines.push_back(entry);
    }
  }
  return JoinLines(profile);
}

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

std::optional<std::string> TIniFile::ReadError() const {
  const FileContent content = ReadFileContent(fileName_);
  if (content.kind != FileKind::kUnreadable) return std::nullopt;
  return ReadErrorText(fileName_, content.error);
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  return ProfileValue(ReadFileContent(fileName_).text, section, key).has_value();
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 const std::string& defaultValue) const {
  return ProfileValue(ReadFileContent(fileName_).text, section, key).value_or(defaultValue);
}

std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                                   std::int32_t defaultValue) const {
  const auto text = ProfileValue(ReadFileContent(fileName_).text, section, key);
  if (!text) return defaultValue;
  return ParseProfileInteger(*text).value_or(defaultValue);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  const FileContent content = ReadFileContent(fileName_);
  switch (content.kind) {
    case FileKind::kUnreadable:
      throw EIniFileException(ReadErrorText(fileName_, content.error));
    case FileKind::kNotAFile:
      throw EIniFileException("Unable to write to " + fileName_);
    case FileKind::kMissing:
    case FileKind::kRead:
      break;
  }
  if (!ReplaceFile(fileName_, ProfileWithValue(content.text, section, key, value))) {
    throw EIniFileException("Unable to write to " + fileName_);
  }
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

}  // namespace platform
