// The settings file on any contents an editor or another program could leave: reading never
// fails, and writing one key adds or changes that key and leaves every other byte as it was.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "FuzzInput.h"
#include "platform/IniFile.h"

namespace {

namespace fs = std::filesystem;

// A key that the input never holds, so that writing it must add exactly one line.
constexpr std::string_view kNewKey = "fuzzkey";
constexpr std::string_view kNewLine = "fuzzkey=written";

// A folder of its own for the run, removed when the fuzzer exits.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string dir = (fs::temp_directory_path() / "morvane-fuzz-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    dir_ = dir;
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& Path() const { return dir_; }

 private:
  fs::path dir_;
};

const std::string& FilePath() {
  static const ScratchFolder folder;
  static const std::string path = (folder.Path() / "Morvane.ini").string();
  return path;
}

void Store(std::string_view content) {
  std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) std::abort();
}

std::string Load() {
  std::ifstream in(FilePath(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool HoldsNewKey(std::string_view content) {
  for (std::size_t i = 0; i + kNewKey.size() <= content.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < kNewKey.size() && same; ++j) {
      same = (content[i + j] | 0x20) == kNewKey[j];
    }
    if (same) return true;
  }
  return false;
}

// `after` with the one added line (and the section header written with it, when the section
// was new) taken out again; a last line that had no ending may have gained one.
bool OnlyKeyAdded(const std::string& before, const std::string& after) {
  const std::size_t at = after.find(kNewLine);
  if (at == std::string::npos || after.find(kNewLine, at + 1) != std::string::npos) return false;
  std::size_t end = at + kNewLine.size();
  if (after.compare(end, 2, "\r\n") == 0) {
    end += 2;
  } else if (after.compare(end, 1, "\n") == 0) {
    end += 1;
  }
  std::string rest = after.substr(0, at) + after.substr(end);
  const auto matches = [&before](const std::string& text) {
    return text == before || text == before + "\n" || text == before + "\r\n";
  };
  if (matches(rest)) return true;
  // A new section goes to the end of the file, its header right before the key.
  for (const std::string_view header : {"[Morvane]\r\n", "[Morvane]\n"}) {
    if (rest.ends_with(header)) {
      if (matches(rest.substr(0, rest.size() - header.size()))) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string before(reinterpret_cast<const char*>(data), size);
  Store(before);
  platform::TIniFile file(FilePath());
  for (const char* key : {"tweak", "MIDIIN1", "MIDIIN2", "MIDIOUT1", "MIDIOUT2", "minimized"}) {
    (void)file.ReadString("Morvane", key, "");
    (void)file.ReadInteger("Morvane", key, 16);
  }
  if (HoldsNewKey(before)) return 0;

  file.WriteString("Morvane", kNewKey, "written");
  if (file.ReadString("Morvane", kNewKey, "") != "written") std::abort();
  if (!OnlyKeyAdded(before, Load())) std::abort();
  return 0;
}
