// The control file reader: the entries are exactly the names an independent
// reading of the same bytes finds (carriage returns dropped, the first
// Ctrl-Z ends the text, whitespace runs separate names, a NUL byte ends its
// name), upper-cased, in control-file order.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "packer/control_file.h"
#include "packer/message_text.h"
#include "packer/run_context.h"
#include "tests/support/memory_disk.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::vector<std::string> ReferenceNames(const std::string& bytes) {
  std::string text;
  for (char c : bytes) {
    if (c == '\x1A') break;
    if (c != '\r') text += c;
  }
  std::vector<std::string> names;
  size_t at = 0;
  while (true) {
    while (at < text.size() && IsWhitespace(text[at])) ++at;
    if (at >= text.size()) return names;
    size_t end = at;
    while (end < text.size() && !IsWhitespace(text[end])) ++end;
    std::string name = text.substr(at, end - at);
    name = name.substr(0, name.find('\0'));
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    names.push_back(name);
    at = end;
  }
}

bool NamesNoFile(const std::string& name) { return name.empty() || (name.size() >= 2 && name[1] == ':'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  baler::testing::MemoryDisk disk;
  disk.Files["list.txt"] = bytes;
  std::ostringstream out;
  baler::RunContext run(disk, out);

  std::vector<std::string> expected = ReferenceNames(bytes);
  bool failed = false;
  std::string failure;
  try {
    baler::ReadControlFile(run, "list.txt", true, false);
  } catch (const baler::MessageText& message) {
    failed = true;
    failure = message.Text();
  }
  std::vector<std::string> names;
  for (const baler::DataClass* e = run.Registry.Head; e != nullptr; e = e->Next) {
    names.insert(names.begin(), e->GetFilename());
  }
  if (failed) {
    // Only an empty name or one with a drive is not found.
    size_t missing = 0;
    while (missing < expected.size() && !NamesNoFile(expected[missing])) ++missing;
    Check(missing < expected.size());
    Check(failure == "Could not find source file '" + expected[missing] + "'");
    expected.resize(missing);
  }
  Check(names == expected);
  Check(run.Registry.Count == static_cast<int16_t>(names.size()));
  return 0;
}
