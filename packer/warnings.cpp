#include "packer/warnings.h"

#include <algorithm>

#include "balefile/compute_id.h"
#include "balefile/id_name.h"
#include "packer/data_class.h"
#include "packer/message_text.h"

namespace baler {
namespace {

// "'A'", "'A' and 'B'", "'A', 'B' and 'C'": each piece as `show` gives it.
template <typename Item, typename Show>
std::string Enumerate(const std::vector<Item>& items, const std::string& last, Show show) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " " + last + " " : ", ";
    text += show(items[i]);
  }
  return text;
}

bool SameFile(const DataClass& a, const DataClass& b) {
  if (a.Identity.Known && b.Identity.Known) return a.Identity == b.Identity;
  return a.GetFilename() == b.GetFilename();
}

}  // namespace

void Warnings::Line(const std::string& text) {
  if (report_ != nullptr) report_->Warning(text);
}

void Warnings::Note(const std::string& text) {
  if (report_ != nullptr) report_->Note(text);
}

void Warnings::CaseMatches(const std::string& filename, const std::vector<std::string>& matches,
                           std::size_t passedOver) {
  if (matches.size() < 2 || !caseWarned_.insert(matches.front()).second) return;
  std::vector<std::string> others;
  for (auto match = matches.begin() + 1; match != matches.end(); ++match) others.push_back(Quoted(*match));
  // A folder of thousands of spellings is named by its first few.
  if (passedOver > others.size()) others.push_back(std::to_string(passedOver - others.size()) + " others");
  Line(Quoted(filename) + " fits several files that differ only in case: packed " + Quoted(matches.front()) + ", not " +
       Enumerate(others, "or", [](const std::string& text) { return text; }));
}

void Warnings::CutPath(const std::string& filename, const NamingRules& rules) {
  if (!CutLosesName(filename) || !cutWarned_.insert(filename).second) return;
  Line(Quoted(filename) + " is longer than 80 characters and is cut there: its ID name is " +
       Quoted(KeyOf(filename, rules).Name.View()));
}

void Warnings::SharedIds(const std::vector<DataClass*>& table, const NamingRules& rules) {
  for (auto first = table.begin(); first != table.end();) {
    const int32_t id = (*first)->ID;
    const auto end = std::find_if(first + 1, table.end(), [&](const DataClass* entry) { return entry->ID != id; });
    if (end - first > 1) SharedId({first, end}, rules);
    first = end;
  }
}

void Warnings::SharedId(std::vector<const DataClass*> alike, const NamingRules& rules) {
  // In the control file's order, which is the reverse of data order.
  std::sort(alike.begin(), alike.end(), [](const DataClass* a, const DataClass* b) { return a->Index > b->Index; });
  std::vector<const DataClass*> files;
  for (const DataClass* entry : alike) {
    if (std::none_of(files.begin(), files.end(), [&](const DataClass* file) { return SameFile(*file, *entry); })) {
      files.push_back(entry);
    }
  }
  if (files.size() < 2) return;

  auto idName = [&](const DataClass* entry) { return std::string(KeyOf(entry->GetFilename(), rules).Name.View()); };
  const std::string shared = idName(files.front());
  const bool sameIdName =
      std::all_of(files.begin(), files.end(), [&](const DataClass* entry) { return idName(entry) == shared; });
  const std::string id = HexId(files.front()->ID);
  if (sameIdName) {
    Line(Enumerate(files, "and", [](const DataClass* entry) { return Quoted(entry->GetFilename()); }) +
         " share the ID name " + Quoted(shared) + " and the ID " + id);
  } else {
    Line(Enumerate(files, "and",
                   [&](const DataClass* entry) {
                     return Quoted(entry->GetFilename()) + " (ID name " + Quoted(idName(entry)) + ")";
                   }) +
         " share the ID " + id);
  }
}

}  // namespace baler
