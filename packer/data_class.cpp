#include "packer/data_class.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "balefile/ascii_case.h"
#include "balefile/format.h"
#include "balefile/id_name.h"
#include "packer/message_text.h"
#include "packer/run_context.h"
#include "packer/source_lookup.h"

namespace baler {
namespace {

// Why `name` (as the control file gives it) opened nowhere: the reason as
// named, then along each search path.
std::string NotFoundNote(const RunContext& run, const std::string& name, const std::vector<int>& failures) {
  // failures[0] belongs to the name itself and failures[i + 1] to search path i, so two paths need
  // three reasons; the loop stops early when there are fewer.
  std::string note = OpenFailure(name, failures.empty() ? 0 : failures.front());
  for (std::size_t i = 0; i < run.Settings.SearchPaths.size() && i + 1 < failures.size(); ++i) {
    note += i == 0 ? "; along -i: " : ", ";
    note += Quoted(run.Settings.SearchPaths[i]) + ": " + ReasonText(failures[i + 1]);
  }
  // A dry run reports them all already.
  if (!run.EntryFailed) note += "; baler --check lists every missing name";
  return note;
}

}  // namespace

std::string TooManySourcesText() { return "Too many source files (at most " + std::to_string(kMaxEntries) + ")"; }

EntryRegistry::~EntryRegistry() {
  // Newest first: each entry is the Head when it goes, so unlinking it is
  // immediate.
  for (DataClass* entry = Head; entry != nullptr;) {
    DataClass* next = entry->Next;
    delete entry;
    entry = next;
  }
}

DataClass::DataClass(RunContext& run, const char* name)
    : DataClass(run, name != nullptr ? std::string(name) : throw MessageText(MessageKind::Argument, "NULL filename"),
                nullptr, 0) {}

DataClass::DataClass(RunContext& run, const std::string& name, OpenedAhead* ahead, std::size_t k)
    : Filename(name), registry_(run.Registry) {
  UpperCaseInPlace(Filename);

  std::vector<int> failures;
  std::unique_ptr<InputFile> file =
      OpenSource(run.Disk, run.Settings, Filename, run.CandidatePath, ahead, k, &failures);
  if (!file)
    throw MessageText(MessageKind::Open, "Could not find source file '" + Filename + "'",
                      NotFoundNote(run, name, failures), failures.empty() ? 0 : failures.back());

  listedAt_ = Filename.size() - name.size();  // the search path in front, if any
  ID = KeyUnder(run.Settings).ID();
  run.Warn.CaseMatches(Filename, file->CaseMatches(), file->CasesPassedOver());
  run.Warn.CutPath(Filename, listedAt_, run.Settings);

  const SeekResult seek = file->SeekEnd();
  const long long end = seek.End;
  if (end == -1) throw MessageText(MessageKind::Read, "Seek failure", {}, seek.Error);
  if (end > kMaxBaleFileSize)
    throw MessageText(MessageKind::TooLarge, "Source file '" + Filename + "' is too large (2 GiB or more)");
  if (registry_.Count >= kMaxEntries) throw MessageText(MessageKind::TooManySources, TooManySourcesText());
  // Only a file of size 0 is looked at again: one read of its first byte.
  if (end == 0 && file->ZeroSizeHoldsData()) run.Warn.ZeroSize(Filename);
  if (end >= run.Tune.SequentialFrom) file->HintInOrder();

  Size = static_cast<int32_t>(end);
  if (run.RecordFoundPaths) {
    std::string found = file->HostPath();
    run.FoundPaths.push_back(found.empty() ? Filename : std::move(found));
  }
  registry_.Sources.Add(*this, std::move(file));  // the last step that may fail
  Index = registry_.Count;
  ++registry_.Count;
  Next = registry_.Head;
  registry_.Head = this;
}

DataClass::~DataClass() {
  registry_.Sources.Remove(*this);
  --registry_.Count;
  DataClass* before = nullptr;
  for (DataClass* entry = registry_.Head; entry != nullptr; before = entry, entry = entry->Next) {
    if (entry != this) continue;
    if (before != nullptr) {
      before->Next = Next;
    } else {
      registry_.Head = Next;
    }
    break;
  }
}

}  // namespace baler
