#include "packer/dependency_file.h"

#include "dosfs/process.h"
#include "packer/message_text.h"
#include "packer/run_context.h"

namespace baler {

std::string MakeEscaped(std::string_view path) {
  std::string escaped;
  escaped.reserve(path.size());
  std::size_t backslashes = 0;  // just before the current character
  for (const char c : path) {
    if (c == ' ' || c == '\t') {
      escaped.append(backslashes + 1, '\\');
    } else if (c == '$') {
      escaped += '$';
    } else if (c == '#') {
      escaped += '\\';
    }
    escaped += c;
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  return escaped;
}

std::string DependencyRule(std::string_view target, const std::vector<std::string>& prerequisites) {
  std::string rule = MakeEscaped(AbsoluteHostPath(target)) + ":";
  for (const std::string& prerequisite : prerequisites) rule += " \\\n  " + MakeEscaped(AbsoluteHostPath(prerequisite));
  return rule + "\n";
}

void WriteDependencyFile(RunContext& run, const std::string& name, std::string_view target, std::string control) {
  std::vector<std::string> prerequisites;
  prerequisites.reserve(run.FoundPaths.size() + 1);
  if (!control.empty()) prerequisites.push_back(std::move(control));
  prerequisites.insert(prerequisites.end(), run.FoundPaths.begin(), run.FoundPaths.end());
  const std::string rule = DependencyRule(target, prerequisites);
  OpenedOutput opened = run.Disk.OpenForWriting(name);
  if (opened.Status != OutputStatus::Opened || !opened.File->Write(rule.data(), rule.size()) ||
      !opened.File->Commit()) {
    throw MessageText("Unable to write dependency file '" + name + "'");
  }
}

}  // namespace baler
