/*
 * Compares two bale files entry by entry and prints what differs as text, TSV or JSON. Each index
 * becomes a map sorted by ID and order within the ID, and one merge walk over the two maps finds
 * the keys that stand on one side only and those on both, whose entries are then compared by size
 * and content. The differences are gathered before the first is printed, so an exception while
 * comparing leaves no partial listing. Offsets play no part in the comparison.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "balefile/compute_id.h"
#include "unbale/command.h"

namespace baler {
namespace {

// An entry's key: its ID, and its order among the entries of that ID in
// data order (from 1).
using Key = std::pair<int32_t, int>;

std::map<Key, BaleIndexEntry> Keyed(const BaleReader& bale) {
  std::map<Key, BaleIndexEntry> keyed;
  std::map<int32_t, int> seen;
  // A new ID's count starts at 0 and is raised before use, so three entries of ID 7 get the keys
  // (7,1), (7,2) and (7,3). No key comes twice, so emplace drops nothing.
  for (const BaleIndexEntry& entry : DataOrder(bale)) keyed.emplace(Key{entry.ID, ++seen[entry.ID]}, entry);
  return keyed;
}

bool SameBytes(const BaleReader& a, const BaleIndexEntry& x, const BaleReader& b, const BaleIndexEntry& y) {
  // Unequal sizes settle it without a read, and the loop below may then use x.Size for both sides.
  // Two empty entries are the same.
  if (x.Size != y.Size) return false;
  std::vector<char> left(kChunk);
  std::vector<char> right(kChunk);
  for (int32_t at = 0; at < x.Size;) {
    // The last piece may be short: 150,000 bytes are read as 65,536, 65,536 and 18,928. It is at
    // least 1 inside the loop, so `at` advances and ends exactly at x.Size.
    const auto piece = static_cast<std::size_t>(std::min<int64_t>(x.Size - at, static_cast<int64_t>(kChunk)));
    a.ReadPart(x, at, left.data(), piece);
    b.ReadPart(y, at, right.data(), piece);
    if (std::memcmp(left.data(), right.data(), piece) != 0) return false;
    at += static_cast<int32_t>(piece);
  }
  return true;
}

enum class Change { OnlyFirst, OnlySecond, Differs };

// A size is empty on the side that lacks the entry; Differs has both, and PrintText dereferences
// them on that ground. IdName points into the map DiffBales holds, which must outlive the
// printing.
struct Difference {
  Change What;
  Key At;
  std::optional<int32_t> FirstSize;
  std::optional<int32_t> SecondSize;
  const std::string* IdName = nullptr;  // the control file's, or null
  bool SeveralOfId = false;             // the ID has more than one entry in either file
};

const char* ChangeWord(Change change) {
  switch (change) {
    case Change::OnlyFirst:
      return "only1";
    case Change::OnlySecond:
      return "only2";
    case Change::Differs:
      break;
  }
  return "differs";
}

// An absent entry gives an empty field, while an entry of no bytes gives "0".
std::string Size(const std::optional<int32_t>& size) { return size ? std::to_string(*size) : std::string(); }

void PrintText(const Context& context, const std::vector<Difference>& differences) {
  const Options& options = context.Given;
  for (const Difference& d : differences) {
    std::string entry = "[" + HexId(d.At.first) + "]";
    if (d.IdName != nullptr) entry += " " + *d.IdName;
    if (d.SeveralOfId) entry += " #" + std::to_string(d.At.second);
    switch (d.What) {
      case Change::OnlyFirst:
        context.Out << "only in " << options.BaleFile << ": " << entry << ", " << *d.FirstSize << " bytes\n";
        break;
      case Change::OnlySecond:
        context.Out << "only in " << options.OtherBale << ": " << entry << ", " << *d.SecondSize << " bytes\n";
        break;
      case Change::Differs:
        context.Out << "differs: " << entry << ", " << *d.FirstSize << " bytes in " << options.BaleFile << ", "
                    << *d.SecondSize << " bytes in " << options.OtherBale << "\n";
        break;
    }
  }
}

void PrintTsv(const Context& context, const std::vector<Difference>& differences) {
  // The column depends on -n being given, not on a name being found, so every row has as many
  // fields as the heading.
  const bool withNames = context.Given.ControlFile.has_value();
  context.Out << (withNames ? "change\tid\torder\tsize1\tsize2\tidname\n" : "change\tid\torder\tsize1\tsize2\n");
  for (const Difference& d : differences) {
    context.Out << ChangeWord(d.What) << '\t' << HexId(d.At.first) << '\t' << d.At.second << '\t' << Size(d.FirstSize)
                << '\t' << Size(d.SecondSize);
    if (withNames) context.Out << '\t' << (d.IdName != nullptr ? *d.IdName : std::string());
    context.Out << '\n';
  }
}

void PrintJson(const Context& context, const std::vector<Difference>& differences) {
  const bool withNames = context.Given.ControlFile.has_value();
  const auto number = [](const std::optional<int32_t>& size) { return size ? std::to_string(*size) : "null"; };
  context.Out << "[\n";
  for (std::size_t i = 0; i < differences.size(); ++i) {
    const Difference& d = differences[i];
    context.Out << "  {\"change\": \"" << ChangeWord(d.What) << "\", \"id\": \"" << HexId(d.At.first)
                << "\", \"order\": " << d.At.second << ", \"size1\": " << number(d.FirstSize)
                << ", \"size2\": " << number(d.SecondSize);
    if (withNames) context.Out << ", \"idname\": " << (d.IdName != nullptr ? JsonString(*d.IdName) : "null");
    // No comma follows the last object; without differences the output is still a valid, empty
    // array.
    context.Out << (i + 1 < differences.size() ? "},\n" : "}\n");
  }
  context.Out << "]\n";
}

}  // namespace

// The entries of the two bale files paired by ID and order within the ID,
// in index order (by signed ID).
int DiffBales(const Context& context) {
  const Options& options = context.Given;
  const BaleReader other = OpenBale(context.Disk, options.OtherBale);
  const std::map<int32_t, std::string> idNames = IdNamesOf(options, context.Disk);
  const std::map<Key, BaleIndexEntry> first = Keyed(context.Bale);
  const std::map<Key, BaleIndexEntry> second = Keyed(other);

  // Orders run from 1 without gaps, so the highest one is the number of entries of that ID. One
  // entry in the first file and two in the second give 2, and both then show their order.
  std::map<int32_t, int> mostOfId;
  for (const auto* side : {&first, &second}) {
    for (const auto& [key, entry] : *side) mostOfId[key.first] = std::max(mostOfId[key.first], key.second);
  }
  std::vector<Difference> differences;
  const auto add = [&](Change what, const Key& key, std::optional<int32_t> a, std::optional<int32_t> b) {
    const auto name = idNames.find(key.first);
    differences.push_back({what, key, a, b, name != idNames.end() ? &name->second : nullptr, mostOfId[key.first] > 1});
  };
  auto a = first.begin();
  auto b = second.begin();
  while (a != first.end() || b != second.end()) {
    // The end checks come first, since an iterator at its end must not be dereferenced. With
    // (5,1), (9,1) against (5,1), (5,2), the walk compares (5,1), then reports (5,2) as only in
    // the second and (9,1) as only in the first.
    if (b == second.end() || (a != first.end() && a->first < b->first)) {
      add(Change::OnlyFirst, a->first, a->second.Size, std::nullopt);
      ++a;
    } else if (a == first.end() || b->first < a->first) {
      add(Change::OnlySecond, b->first, std::nullopt, b->second.Size);
      ++b;
    } else {
      // Pairing is by order, not content: contents A, B against B alone under one ID give a
      // difference at order 1 and an entry only in the first at order 2.
      if (!SameBytes(context.Bale, a->second, other, b->second)) {
        add(Change::Differs, a->first, a->second.Size, b->second.Size);
      }
      ++a;
      ++b;
    }
  }
  switch (options.Format) {
    case ListFormat::Text:
      PrintText(context, differences);
      break;
    case ListFormat::Tsv:
      PrintTsv(context, differences);
      break;
    case ListFormat::Json:
      PrintJson(context, differences);
      break;
  }
  // kExitError here says that the files differ; failures leave this function as exceptions
  // instead.
  return differences.empty() ? kExitSuccess : kExitError;
}

}  // namespace baler
