/*
 * Lists the index of a bale as text, tab-separated values or JSON. ListEntries first builds one
 * vector of entries, with names if a control file was given and with data-order places if not, and
 * then hands it to the printer of the chosen format. The printers test for the control file
 * themselves to pick their columns, so both sides must agree on it. The heading and row helpers
 * are also used for looking up single names.
 */
#include <cstdio>

#include "balefile/compute_id.h"
#include "packer/listing.h"
#include "unbale/command.h"

namespace baler {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      ++i;
      continue;
    }
    // The length of the UTF-8 sequence that starts here, 0 when none does.
    std::size_t length = c < 0x80                 ? 1
                         : c >= 0xC2 && c <= 0xDF ? 2
                         : c >= 0xE0 && c <= 0xEF ? 3
                         : c >= 0xF0 && c <= 0xF4 ? 4
                                                  : 0;
    if (length > 1) {
      // A sequence cut off by the end of the text is invalid; with length 0 the loop below does
      // not run, so no byte past the end is read.
      if (i + length > text.size()) length = 0;
      for (std::size_t k = 1; k < length; ++k) {
        // Setting the length to 0 also ends the loop.
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) length = 0;
      }
      if (length != 0) {
        const auto second = static_cast<unsigned char>(text[i + 1]);
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0) || (c == 0xF0 && second < 0x90) ||
            (c == 0xF4 && second >= 0x90)) {
          length = 0;
        }
      }
    }
    // Only one byte is skipped, so scanning resumes at the very next one. A text ending in E2 82
    // yields two replacement characters: E2 lacks its third byte, and 82 cannot start a sequence.
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out + "\"";
}

namespace {

void PrintText(const Context& context, const std::vector<NamedEntry>& entries) {
  std::ostream& out = context.Out;
  if (!context.Given.ControlFile) {
    out << IndexHeading("entry", 5);
    for (const NamedEntry& named : entries) out << IndexRow(named.Entry) << named.Position << "\n";
    return;
  }
  out << kWideListingHeading;
  for (const NamedEntry& named : entries) {
    // An entry the control file does not name is still listed, with a dash for its name.
    PrintListingRow(out, named.Entry.Size, named.Entry.ID, named.Name != nullptr ? named.Name->IdName : "-",
                    kWideListingSizeWidth);
  }
}

void PrintTsv(const Context& context, const std::vector<NamedEntry>& entries) {
  const bool withNames = context.Given.ControlFile.has_value();
  std::ostream& out = context.Out;
  out << (withNames ? "id\toffset\tsize\tidname\tname\n" : "id\toffset\tsize\n");
  for (const NamedEntry& named : entries) {
    out << HexId(named.Entry.ID) << '\t' << named.Entry.Offset << '\t' << named.Entry.Size;
    if (withNames) {
      if (named.Name != nullptr) {
        out << '\t' << named.Name->IdName << '\t' << named.Name->Given;
      } else {
        // Two empty fields keep the row at the five columns of the heading.
        out << "\t\t";
      }
    }
    out << '\n';
  }
}

void PrintJson(const Context& context, const std::vector<NamedEntry>& entries) {
  const bool withNames = context.Given.ControlFile.has_value();
  std::ostream& out = context.Out;
  out << "[\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const NamedEntry& named = entries[i];
    out << "  {\"id\": \"" << HexId(named.Entry.ID) << "\", \"offset\": " << named.Entry.Offset
        << ", \"size\": " << named.Entry.Size;
    if (withNames) {
      if (named.Name != nullptr) {
        out << ", \"idname\": " << JsonString(named.Name->IdName) << ", \"name\": " << JsonString(named.Name->Given);
      } else {
        out << ", \"idname\": null, \"name\": null";
      }
    }
    // JSON allows no comma after the last element, so the last object closes without one.
    out << (i + 1 < entries.size() ? "},\n" : "}\n");
  }
  out << "]\n";
}

}  // namespace

std::string IndexHeading(std::string_view last, std::size_t rule) {
  return "CRC         offset      size        " + std::string(last) +
         "\n"
         "----------  ----------  ----------  " +
         std::string(rule, '-') + "\n";
}

std::string IndexRow(const BaleIndexEntry& entry) {
  char row[48];
  // The row ends in two spaces and no line break, because the caller appends the last column. The
  // widths must stay in step with the rules in IndexHeading.
  std::snprintf(row, sizeof row, "[%s]  %-10ld  %-10ld  ", HexId(entry.ID).c_str(), static_cast<long>(entry.Offset),
                static_cast<long>(entry.Size));
  return row;
}

// Without -n the index in file order; with -n the entries in data order,
// named.
int ListEntries(const Context& context) {
  const std::vector<TakenName> names = ReadControlNames(context.Given, context.Disk);
  std::vector<NamedEntry> entries;
  if (context.Given.ControlFile) {
    entries = NameEntries(context, names);
  } else {
    const std::vector<BaleIndexEntry>& index = context.Bale.Index();
    std::vector<int> places(index.size());
    const std::vector<std::size_t> order = DataOrderOfIndex(context.Bale);
    // Inverts the order: order[k] is the index position of the entry at place k, while the listing
    // needs the place for an index position. An order of 2, 0, 1 gives places 1, 2, 0.
    for (std::size_t k = 0; k < order.size(); ++k) places[order[k]] = static_cast<int>(k);
    // The null name is never read here, since the printers look at names only when there is a
    // control file.
    for (std::size_t k = 0; k < index.size(); ++k) entries.push_back({index[k], places[k], nullptr});
  }
  switch (context.Given.Format) {
    case ListFormat::Text:
      PrintText(context, entries);
      break;
    case ListFormat::Tsv:
      PrintTsv(context, entries);
      break;
    case ListFormat::Json:
      PrintJson(context, entries);
      break;
  }
  return kExitSuccess;
}

}  // namespace baler
