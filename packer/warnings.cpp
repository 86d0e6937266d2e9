/*
 * Turns oddities among the packed entries into warning lines and keeps the counts from which the
 * closing summary is made. Warnings about one name are put together and reported on the spot,
 * after a set has ruled out repeats where one is kept. Shared IDs are found in runs of equal IDs
 * in the sorted table, and their lines gather in a list that is written as one batch. That work
 * can run on a helper thread, so reporting first goes through Settle, which joins the helper,
 * writes its lines or does its work again, and so keeps the order of the output.
 */
#include "packer/warnings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <new>
#include <string_view>
#include <utility>

#include "balefile/compute_id.h"
#include "balefile/id_name.h"
#include "packer/data_class.h"
#include "packer/measured_sources.h"
#include "packer/message_text.h"

namespace baler {
namespace {

// "'A'", "'A' and 'B'", "'A', 'B' and 'C'": each piece as `show` gives it.
template <typename Item, typename Show>
std::string Enumerate(const std::vector<Item>& items, const std::string& last, Show show) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // With three items and "and", the second is preceded by ", " and the third by " and ". One
    // item gets no separator, and an empty list gives an empty text.
    if (i > 0) text += i + 1 == items.size() ? " " + last + " " : ", ";
    text += show(items[i]);
  }
  return text;
}

bool SameFile(const DataClass& a, const DataClass& b, const MeasuredSources& sources) {
  const FileIdentity& first = sources.At(static_cast<std::size_t>(a.Index)).Identity;
  const FileIdentity& second = sources.At(static_cast<std::size_t>(b.Index)).Identity;
  // Identities decide only when both are known; with one unknown, the names must match exactly as
  // spelled.
  if (first.Known && second.Known) return first == second;
  return a.GetFilename() == b.GetFilename();
}

// The different files among `entries`, each by its first entry.
template <typename Entry>
std::vector<const DataClass*> DistinctFiles(const std::vector<Entry>& entries, const MeasuredSources& sources) {
  std::vector<const DataClass*> files;
  for (const DataClass* entry : entries) {
    // The entry is compared with the files kept so far, so the first entry of a file stands for it
    // and the order of `entries` is kept.
    if (std::none_of(files.begin(), files.end(),
                     [&](const DataClass* file) { return SameFile(*file, *entry, sources); })) {
      files.push_back(entry);
    }
  }
  return files;
}

// Whether `name` may have a drive or a folder part (an ID name that -s
// changes): it holds a separator or a colon, or is only dots and spaces
// ("." and ".." name folders). False only where it surely has neither.
bool MayHavePath(std::string_view name) {
  // "C:A.TXT" is caught by its colon, ".." by the second test, and "A.TXT" passes both. An empty
  // name counts as having a path, since the second search finds nothing in it.
  return name.find_first_of("\\/:") != std::string_view::npos || name.find_first_not_of(". ") == std::string_view::npos;
}

}  // namespace

// Members are destroyed in reverse order of declaration, so without this join asideLines_ would go
// while the helper may still be adding to it.
Warnings::~Warnings() { aside_.Join(); }

void Warnings::Line(const std::string& text) {
  // Comes before the test of report_, so the helper is joined even when no reporter is set.
  Settle();
  if (report_ != nullptr) report_->Warning(text);
}

void Warnings::Note(const std::string& text) {
  Settle();
  if (report_ != nullptr) report_->Note(text);
}

void Warnings::CaseMatches(const std::string& filename, const std::vector<std::string>& matches,
                           std::size_t passedOver) {
  // The size is tested first, so a name with a single match is not put in the set.
  if (matches.size() < 2 || !caseWarned_.insert(matches.front()).second) return;
  std::vector<std::string> others;
  for (auto match = matches.begin() + 1; match != matches.end(); ++match) others.push_back(Quoted(*match));
  // A folder of thousands of spellings is named by its first few.
  if (passedOver > others.size()) others.push_back(std::to_string(passedOver - others.size()) + " others");
  ++caseNames_;
  Line(Quoted(filename) + " fits several files that differ only in case: packed " + Quoted(matches.front()) + ", not " +
       Enumerate(others, "or", [](const std::string& text) { return text; }));
}

void Warnings::CutPath(const std::string& filename, std::size_t listedAt, const NamingRules& rules) {
  // The set is touched only once the cut is known to lose part of the name, so it holds just the
  // names warned about.
  if (!CutLosesName(filename, listedAt, rules.RecordPaths) || !cutWarned_.insert(filename).second) return;
  ++cutPaths_;
  Line(Quoted(filename) + " is longer than 80 characters and is cut there: its ID name is " +
       Quoted(KeyOf(filename, listedAt, rules).Name.View()));
}

void Warnings::NulByte(const std::string& name, const std::string& unread) {
  // A further NUL byte is shown as the escape that writes it.
  std::string shown;
  for (const char c : unread) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  Line(Quoted(name) + " holds a NUL byte: the bytes after it, " + Quoted(shown) + ", are not read");
}

void Warnings::ZeroSize(const std::string& filename) {
  if (!zeroWarned_.insert(filename).second) return;
  ++zeroSized_;
  Line(Quoted(filename) + " reports a size of 0 bytes but has bytes to read: its entry is empty");
}

void Warnings::SharedIds(const std::vector<DataClass*>& table, const MeasuredSources& sources,
                         const NamingRules& rules) {
  // Writes what an earlier aside left, so that asideLines_ is empty before this table's lines go
  // in; the second call writes those.
  Settle();
  WorkOutSharedIds(table, sources, rules, asideLines_);
  Settle();
}

void Warnings::SharedIdsAside(const std::vector<DataClass*>& table, const MeasuredSources& sources,
                              const NamingRules& rules, bool writeWhenDone) {
  Settle();
  // Where no helper can be had, or the helper runs out of memory, the
  // caller works them out in its turn, as a run without helpers does.
  asideRedo_ = [this, &table, &sources, &rules, counts = std::array{sharedIds_, sharingFiles_, sharedWithPaths_}] {
    sharedIds_ = counts[0];
    sharingFiles_ = counts[1];
    sharedWithPaths_ = counts[2];
    asideLines_.clear();
    SharedIds(table, sources, rules);
  };
  bool started = false;
  try {
    started = aside_.Start([this, &table, &sources, &rules, writeWhenDone] {
      try {
        WorkOutSharedIds(table, sources, rules, asideLines_);
      } catch (...) {
        // Kept for Settle, which looks at it on the caller's thread after the join.
        asideFailure_ = std::current_exception();
        return;
      }
      // Written as Settle writes them (which never fails), while the
      // caller writes nothing.
      if (writeWhenDone) WriteAsideLines();
    });
  } catch (const std::bad_alloc&) {
  }
  // A failed allocation and a refused start both end here. The member is emptied before the call
  // because the redo runs SharedIds, whose own Settle must find nothing left to redo. After a
  // successful start it stays for Settle.
  if (!started) std::exchange(asideRedo_, nullptr)();
}

void Warnings::Settle() {
  // The join must come first: until then the lines, the failure and the counts belong to the
  // helper.
  aside_.Join();
  const std::function<void()> redo = std::exchange(asideRedo_, nullptr);
  if (asideFailure_) {
    asideLines_.clear();
    const std::exception_ptr failure = std::exchange(asideFailure_, nullptr);
    try {
      // Rethrown to tell its type: running out of memory is swallowed when there is a redo, while
      // any other exception goes on to the caller.
      std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
      if (!redo) throw;
    }
    redo();
    return;
  }
  WriteAsideLines();
}

void Warnings::WriteAsideLines() {
  if (asideLines_.empty()) return;
  // A line per shared ID, written together.
  const std::vector<std::string> lines = std::move(asideLines_);
  asideLines_.clear();
  if (report_ == nullptr) return;
  const Reporter::Batch batch(*report_);
  for (const std::string& line : lines) report_->Warning(line);
}

void Warnings::WorkOutSharedIds(const std::vector<DataClass*>& table, const MeasuredSources& sources,
                                const NamingRules& rules, std::vector<std::string>& lines) {
  const std::size_t before = sharedIds_;
  for (auto first = table.begin(); first != table.end();) {
    const int32_t id = (*first)->ID;
    // Only neighbours are compared, which is why the table must be sorted by ID. IDs 3, 7, 7, 9
    // give runs of 1, 2 and 1, and only the pair goes on to SharedId.
    const auto end = std::find_if(first + 1, table.end(), [&](const DataClass* entry) { return entry->ID != id; });
    if (end - first > 1) SharedId({first, end}, sources, rules, lines);
    first = end;
  }
  // sharedIds_ adds up over calls, so the difference is what this table added. When this step is
  // skipped, sharedWithPaths_ keeps its value.
  if (sharedIds_ > 0 && !rules.RecordPaths) CountSharedWithPaths(table, sources, rules, sharedIds_ - before);
}

void Warnings::CountSharedWithPaths(const std::vector<DataClass*>& table, const MeasuredSources& sources,
                                    const NamingRules& rules, std::size_t shared) {
  // Where no name has a drive or a folder, -s changes no ID: the IDs of the
  // table that are shared would be.
  if (std::none_of(table.begin(), table.end(),
                   [](const DataClass* entry) { return MayHavePath(entry->GetFilename()); })) {
    sharedWithPaths_ = shared;
    return;
  }
  NamingRules withPaths = rules;
  withPaths.RecordPaths = true;
  std::vector<std::pair<int32_t, const DataClass*>> ids;
  ids.reserve(table.size());
  for (const DataClass* entry : table) ids.emplace_back(entry->KeyUnder(withPaths).ID(), entry);
  // The table's order holds for the IDs without paths, so the new ones need their own sort. The
  // order within equal IDs does not matter, as only the number of different files is used.
  std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  sharedWithPaths_ = 0;
  std::vector<const DataClass*> alike;
  for (auto first = ids.begin(); first != ids.end();) {
    const auto end = std::find_if(first + 1, ids.end(), [&](const auto& id) { return id.first != first->first; });
    if (end - first > 1) {
      alike.clear();
      for (auto at = first; at != end; ++at) alike.push_back(at->second);
      // A file listed twice has the same ID both times but is no clash, so at least two different
      // files are required.
      if (DistinctFiles(alike, sources).size() > 1) ++sharedWithPaths_;
    }
    first = end;
  }
}

std::string Warnings::Summary() const {
  std::vector<std::string> parts;
  if (sharedIds_ > 0) {
    parts.push_back(Counted(sharedIds_, "ID is", "IDs are") + " shared by " + Counted(sharingFiles_, "file", "files"));
  }
  if (cutPaths_ > 0) parts.push_back(Counted(cutPaths_, "path was", "paths were") + " cut at 80 characters");
  if (caseNames_ > 0) parts.push_back(Counted(caseNames_, "name fits", "names fit") + " several files");
  if (zeroSized_ > 0) parts.push_back(Counted(zeroSized_, "file reports", "files report") + " a size of 0 bytes");
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  // The unknown value SIZE_MAX is never below sharedIds_, so the clause is left out when the count
  // was not worked out. When the test holds, sharedIds_ is above 0 and `text` already has its
  // first part.
  if (sharedWithPaths_ < sharedIds_) {
    text += "; with -s, " + (sharedWithPaths_ == 0 ? std::string("no IDs") : Counted(sharedWithPaths_, "ID", "IDs")) +
            " would be shared";
  }
  return text;
}

void Warnings::SharedId(std::vector<const DataClass*> alike, const MeasuredSources& sources, const NamingRules& rules,
                        std::vector<std::string>& lines) {
  // In the control file's order, which is the reverse of data order.
  std::sort(alike.begin(), alike.end(), [](const DataClass* a, const DataClass* b) { return a->Index > b->Index; });
  const std::vector<const DataClass*> files = DistinctFiles(alike, sources);
  // One file listed several times ends here, before any count is raised.
  if (files.size() < 2) return;
  ++sharedIds_;
  // A file is counted once for each ID it shares: IDs shared by 2 and 3 files add 5.
  sharingFiles_ += files.size();

  auto idName = [&](const DataClass* entry) { return std::string(entry->KeyUnder(rules).Name.View()); };
  const std::string shared = idName(files.front());
  const bool sameIdName =
      std::all_of(files.begin(), files.end(), [&](const DataClass* entry) { return idName(entry) == shared; });
  const std::string id = HexId(files.front()->ID);
  // With one common ID name, it is given once at the end; where different ID names lead to the
  // same ID, each file is shown with its own.
  if (sameIdName) {
    lines.push_back(Enumerate(files, "and", [](const DataClass* entry) { return Quoted(entry->GetFilename()); }) +
                    " share the ID name " + Quoted(shared) + " and the ID " + id);
  } else {
    lines.push_back(Enumerate(files, "and",
                              [&](const DataClass* entry) {
                                return Quoted(entry->GetFilename()) + " (ID name " + Quoted(idName(entry)) + ")";
                              }) +
                    " share the ID " + id);
  }
}

}  // namespace baler
