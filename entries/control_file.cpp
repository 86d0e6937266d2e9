#include "entries/control_file.h"

#include <memory>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "driver/run_context.h"
#include "entries/data_class.h"

namespace baler {
namespace {

constexpr std::size_t kReadSize = std::size_t{64} * 1024;

constexpr bool IsWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Hands out the names of a control file one at a time. A NUL byte ends the
// name it stands in; the rest of that run of bytes is passed over.
class NameScanner {
 public:
  explicit NameScanner(InputFile& file) : file_(file), buffer_(kReadSize) {}

  // Reads the next name into `name`; false at the end of the input.
  bool Next(std::string& name) {
    name.clear();
    bool inName = false;
    bool cut = false;  // a NUL byte ended the name
    while (true) {
      if (at_ == size_ && !Refill()) return inName;
      const char c = buffer_[at_++];
      if (IsWhitespace(c)) {
        if (inName) return true;
        continue;
      }
      inName = true;
      if (c == '\0') cut = true;
      if (!cut) name += c;
    }
  }

 private:
  bool Refill() {
    const long got = file_.Read(buffer_.data(), buffer_.size());
    if (got < 0) throw MessageText("Could not read input file");
    at_ = 0;
    size_ = static_cast<std::size_t>(got);
    return got > 0;
  }

  InputFile& file_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t size_ = 0;
};

}  // namespace

void ReadControlFile(RunContext& run, const char* name, bool quiet, bool recordPaths) {
  run.Settings.Quiet = quiet;
  run.Settings.RecordPaths = recordPaths;
  if (name == nullptr) throw MessageText("No input file specified");

  const std::unique_ptr<InputFile> file = run.Disk.OpenForReading(name, OpenMode::Text);
  if (!file) throw MessageText("Could not open input file");
  if (!quiet) run.Out << "Processing '" << name << "'.\n";

  NameScanner scanner(*file);
  std::string token;
  while (scanner.Next(token)) {
    new DataClass(run, token.c_str());  // the registry owns it
  }
}

}  // namespace baler
