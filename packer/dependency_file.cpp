/*
 * Builds one Make rule from the bale file's path and the paths of its inputs, and writes it as an
 * output of its own. Open composes the rule, opens the output, rejects one that is an input or the
 * bale file, and writes the text; Commit then puts it in place, so it needs an Open that
 * succeeded. Failures in both leave through Fail as a MessageText.
 */
#include "packer/dependency_file.h"

#include "dosfs/process.h"
#include "packer/data_class.h"
#include "packer/message_text.h"
#include "packer/run_context.h"

namespace baler {

std::string MakeEscaped(std::string_view path) {
  std::string escaped;
  escaped.reserve(path.size());
  std::size_t backslashes = 0;  // just before the current character
  for (const char c : path) {
    if (c == ' ' || c == '\t') {
      // The backslashes before the blank are already copied, so adding one more than their number
      // doubles them and escapes the blank: one backslash and a space become three and a space.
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
  // The continuation goes in front of each prerequisite, so the last line ends without a backslash
  // and an empty list leaves just the target and its colon.
  for (const std::string& prerequisite : prerequisites) rule += " \\\n  " + MakeEscaped(AbsoluteHostPath(prerequisite));
  return rule + "\n";
}

namespace {

// Which of the run's inputs has the identity `input`, as a note says it:
// the control file, or the source as the control file names it.
std::string InputNamed(const RunContext& run, const FileIdentity& input, const FileIdentity& control) {
  if (input.Known && input == control) return "the control file";
  for (const DataClass* entry = run.Registry.Head; entry != nullptr; entry = entry->Next) {
    // At counts in data order, so the writer must have renumbered Index before this runs.
    if (run.Sources.At(static_cast<std::size_t>(entry->Index)).Identity == input) {
      return "the source " + Quoted(entry->GetFilename());
    }
  }
  return "one of the input files";
}

}  // namespace

void DependencyFile::Fail(std::string note) const {
  throw MessageText(MessageKind::Write, "Unable to write dependency file " + Quoted(name_), std::move(note));
}

void DependencyFile::Open(RunContext& run, const OutputFile& bale) {
  std::vector<std::string> prerequisites;
  prerequisites.reserve(run.FoundPaths.size() + 1);
  if (!control_.empty()) prerequisites.push_back(control_);
  prerequisites.insert(prerequisites.end(), run.FoundPaths.begin(), run.FoundPaths.end());
  const std::string rule = DependencyRule(target_, prerequisites);
  OpenedOutput opened = run.Disk.OpenForWriting(name_, OutputKind::FileOrDevice);
  if (opened.Status == OutputStatus::SameAsInput) {
    Fail(Quoted(name_) + " is " + InputNamed(run, opened.Input, controlIdentity_));
  }
  if (opened.Status != OutputStatus::Opened) Fail(OutputOpenFailure(name_, opened.Error));
  if (opened.File->SameFileAs(bale)) Fail(Quoted(name_) + " is the bale file");
  if (opened.File->InPlace()) run.Warn.Note(InPlaceNote(name_));
  const Outcome written = opened.File->Write(rule.data(), rule.size());
  if (!written.Ok) Fail(WriteFailure(name_, written.Error));
  // Until this move the local owns the output, so a Fail above destroys it uncommitted.
  file_ = std::move(opened.File);
}

void DependencyFile::Commit() {
  const Outcome committed = file_->Commit();
  if (!committed.Ok) Fail(WriteFailure(name_, committed.Error));
  file_.reset();
}

}  // namespace baler
