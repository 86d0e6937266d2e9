#include "packer/data_class.h"

#include <memory>
#include <string>
#include <utility>

#include "balefile/ascii_case.h"
#include "balefile/format.h"
#include "balefile/id_name.h"
#include "packer/message_text.h"
#include "packer/run_context.h"
#include "packer/source_lookup.h"

namespace baler {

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
    : DataClass(run, name != nullptr ? std::string(name) : throw MessageText("NULL filename"), nullptr, 0) {}

DataClass::DataClass(RunContext& run, std::string name, OpenedAhead* ahead, std::size_t k)
    : Filename(std::move(name)), registry_(run.Registry), sources_(run.Sources) {
  UpperCaseInPlace(Filename);

  std::unique_ptr<InputFile> file = OpenSource(run.Disk, run.Settings, Filename, run.CandidatePath, ahead, k);
  if (!file) throw MessageText("Could not find source file '" + Filename + "'");

  ID = KeyOf(Filename, run.Settings).ID;
  Identity = file->Identity();
  run.Warn.CaseMatches(Filename, file->CaseMatches(), file->CasesPassedOver());
  run.Warn.CutPath(Filename, run.Settings);

  const long long end = file->SeekEnd();
  if (end == -1) throw MessageText("Seek failure");
  if (end > kMaxBaleFileSize) throw MessageText("Source file '" + Filename + "' is too large (2 GiB or more)");
  if (registry_.Count >= kMaxEntries) {
    throw MessageText("Too many source files (at most " + std::to_string(kMaxEntries) + ")");
  }

  Size = static_cast<int32_t>(end);
  if (run.RecordFoundPaths) {
    std::string found = file->HostPath();
    run.FoundPaths.push_back(found.empty() ? Filename : std::move(found));
  }
  sources_.Add(*this, std::move(file));  // the last step that may fail
  Index = registry_.Count;
  ++registry_.Count;
  Next = registry_.Head;
  registry_.Head = this;
}

DataClass::~DataClass() {
  sources_.Remove(*this);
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
