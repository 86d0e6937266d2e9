// unbale's command line, read by getopt_long: the library that both C
// libraries the tools are built against (glibc and MinGW-w64's) provide, so
// that "--format tsv" and "--format=tsv", "-d DIR" and "-dDIR", clusters
// such as "-fq", unique abbreviations of long options and "--" behave as in
// every other GNU-style tool, with no dependency added. -i and -e take their
// value attached only (an optional argument), as baler takes them. The words
// are read in order (an option string led by '-'), so NAMEs and options may
// mix and POSIXLY_CORRECT changes nothing.
//
// Here too are the two tables that say everything else about the command
// line: a row per command (its name, operation, synopsis, option families,
// words, rules and summary) and a row per option (its names, value, family,
// help and what it sets). Nothing else in unbale names a command or an
// option.
#include <getopt.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "packer/message_text.h"
#include "packer/options.h"
#include "unbale/command.h"

namespace baler {
namespace {

// "IIIIIIII": eight hexadecimal digits, in either case.
int32_t ReadId(const std::string& text) {
  // Length and digits are judged together in one flag. The loop runs on over a bad digit, but the
  // number it makes is then thrown away with the error.
  bool hex = text.size() == 8;
  uint32_t id = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) hex = false;
    // Each digit moves the earlier ones up four bits: "0000001F" ends as 1 * 16 + 15 = 31. The
    // mask turns the -1 of a bad digit into 15, which is never returned because hex is false by
    // then.
    id = id << 4 | static_cast<uint32_t>(digit & 0xF);
  }
  if (!hex) throw UnbaleError("--id needs eight hexadecimal digits, not '" + text + "'");
  // IDs are signed, so those from 80000000 up turn negative: FFFFFFFF becomes -1.
  return static_cast<int32_t>(id);
}

// "N": a place in data order, 0 to 32767 (a bale file holds at most that
// many entries).
int ReadEntry(const std::string& text) {
  int place = 0;
  bool digits = !text.empty() && text.size() <= 5;
  for (const char c : text) {
    if (c < '0' || c > '9') digits = false;
    place = place * 10 + (c - '0');
  }
  // Five digits can still be too many entries: 32767 passes, 32768 does not.
  if (!digits || place > 32767) {
    throw UnbaleError("--entry needs a place in data order (0, 1, 2, ...), not '" + text + "'");
  }
  return place;
}

// Takes the exact lower-case words only: "TSV", "js" and an empty value are refused.
ListFormat ReadFormat(std::string_view text) {
  if (text == "text") return ListFormat::Text;
  if (text == "tsv") return ListFormat::Tsv;
  if (text == "json") return ListFormat::Json;
  throw UnbaleError("unknown format '" + std::string(text) + "' (text, tsv or json)");
}

// The packer's reading of -i or -e (`read`); a refusal says how to write the
// value (`how`), since unbale reads a value in the next word as a word of
// its own.
void AsThePackerReads(void (*read)(RunSettings&, std::string_view), const char* how, Options& options,
                      const std::string& value) {
  try {
    read(options.Settings, value);
  } catch (const MessageText& error) {
    throw MessageText(error.Kind(), error.Text() + how, error.Note());
  }
}

// The checks of cat: one entry, by a NAME, an ID or a place (a NAME or ID
// with a place picks among the entries of one ID).
void CheckOneEntry(const Options& options) {
  const std::size_t chosen = options.Names.size() + options.Ids.size();
  if (options.Entries.size() > 1 || chosen > 1 || (chosen == 0 && options.Entries.empty())) {
    throw UnbaleError("cat needs one NAME, one --id IIIIIIII or one --entry N (a NAME or ID with --entry N)");
  }
}

// The checks of extract: -f or -k, and --as-listed only with names to spell.
void CheckExtraction(const Options& options) {
  if (options.Force && options.Keep) throw UnbaleError("-f and -k exclude each other");
  if (options.AsListed && !options.ControlFile) throw UnbaleError("--as-listed needs -n CONTROLFILE");
}

constexpr CommandRow kCommands[] = {
    {.Name = "list",
     .Run = ListEntries,
     .Synopsis = "list FILE [-n CONTROLFILE [--null]] [--format=text|tsv|json] [-i<path>]... [-e<ext1>=<ext2>]... [-s]",
     .Takes = kControlFile | kFormat | kLookup | kExtensionPairs,
     .Summary = "  list     the index in file order, with each entry's place in data order;\n"
                "           with -n, the entries in data order with the ID names of the\n"
                "           control file's names; tsv and json are for scripts (see the\n"
                "           manual page)\n"},
    {.Name = "verify",
     .Run = VerifyBale,
     .Synopsis = "verify FILE [-n CONTROLFILE [--null]] [-i<path>]... [-e<ext1>=<ext2>]... [-s]",
     .Takes = kControlFile | kLookup | kExtensionPairs,
     .Summary = "  verify   checks the layout and that the entries fill the data area (the\n"
                "           format holds no checksum); with -n, also that every listed file\n"
                "           is packed with the same bytes, warning of every ID that\n"
                "           different files share\n"},
    {.Name = "find",
     .Run = FindNames,
     .Synopsis = "find FILE NAME... [-i<path>]... [-e<ext1>=<ext2>]... [-s]",
     .Takes = kLookup | kExtensionPairs,
     .Words = {.Rest = &Options::Names, .AtLeastOne = "NAME"},
     .Summary = "  find     the entries that each NAME hashes to\n"},
    {.Name = "extract",
     .Run = ExtractEntries,
     .Synopsis = "extract FILE [NAME...] [--id IIIIIIII]... [--entry N]... [-d DIR]\n"
                 "                      [-n CONTROLFILE [--as-listed] [--null]] [-i<path>]...\n"
                 "                      [-e<ext1>=<ext2>]... [-s] [-f | -k] [-q]",
     .Takes = kControlFile | kSelection | kExtraction | kLookup | kExtensionPairs,
     .Words = {.Rest = &Options::Names},
     .Check = CheckExtraction,
     .Summary = "  extract  writes every entry, or those that the NAMEs, IDs and places\n"
                "           select, into DIR (default: the current folder), under its ID\n"
                "           name where a NAME or the control file gives one (with -s, in\n"
                "           the ID name's folders under DIR), else as IIIIIIII.BIN; with\n"
                "           --as-listed, under its name as the control file spells it; an\n"
                "           existing file is replaced only with -f and skipped with -k;\n"
                "           -q prints no line per file\n"},
    {.Name = "cat",
     .Run = CatEntry,
     .Synopsis = "cat FILE NAME|--id IIIIIIII|--entry N [--entry N] [-i<path>]... [-e<ext1>=<ext2>]...\n"
                 "                  [-s]",
     .Takes = kSelection | kLookup | kExtensionPairs,
     .Words = {.Rest = &Options::Names},
     .Check = CheckOneEntry,
     .Summary = "  cat      writes the bytes of one entry to standard output\n"},
    {.Name = "names",
     .Run = RecoverNames,
     .Synopsis = "names FILE SOURCE... [--bare] [--control] [-e<ext1>=<ext2>]...",
     .Takes = kScanning | kExtensionPairs,
     .Words = {.Rest = &Options::Sources, .AtLeastOne = "SOURCE"},
     .Summary = "  names    the names of entries found in the SOURCE files (programs, scripts,\n"
                "           lists), tried with and without -s; --bare also tries names without\n"
                "           an extension; --control writes them as a control file for -n\n"},
    {.Name = "diff",
     .Run = DiffBales,
     .Synopsis = "diff FILE1 FILE2 [-n CONTROLFILE [--null]] [--format=text|tsv|json]\n"
                 "                   [-i<path>]... [-e<ext1>=<ext2>]... [-s]",
     .Takes = kControlFile | kFormat | kLookup | kExtensionPairs,
     .Words = {.BaleFiles = 2},
     .Trouble = kExitTrouble,
     .Summary = "  diff     the entries only in FILE1, only in FILE2 and with other bytes, by\n"
                "           ID (and order within the ID), named where the control file names\n"
                "           them; exit code 0 when the entries are the same, 1 when they\n"
                "           differ, 2 on trouble\n"},
};

constexpr OptionRow kOptions[] = {
    {nullptr, 'n', OptionValue::Required, kControlFile, "-n CONTROLFILE",
     "names the entries by a control file (- reads standard input)",
     [](Options& o, const std::string& value) { o.ControlFile = value; }},
    {"null", 0, OptionValue::None, kControlFile, "--null", "with -n: its names are separated by NUL bytes",
     [](Options& o, const std::string&) { o.Settings.NulSeparated = true; }},
    {"format", 0, OptionValue::Required, kFormat, "--format=FORMAT", "text (the default), tsv or json",
     [](Options& o, const std::string& value) { o.Format = ReadFormat(value); }},
    {"id", 0, OptionValue::Required, kSelection, "--id IIIIIIII", "the entries of this ID (eight hexadecimal digits)",
     [](Options& o, const std::string& value) { o.Ids.push_back(ReadId(value)); }},
    {"entry", 0, OptionValue::Required, kSelection, "--entry N",
     "the entry at place N in data order (from 0, as list shows it)",
     [](Options& o, const std::string& value) { o.Entries.push_back(ReadEntry(value)); }},
    {nullptr, 'd', OptionValue::Required, kExtraction, "-d DIR", "the folder to write into",
     [](Options& o, const std::string& value) { o.Directory = value; }},
    {"as-listed", 0, OptionValue::None, kExtraction, "--as-listed",
     "with -n: each entry under its name as the control file spells it",
     [](Options& o, const std::string&) { o.AsListed = true; }},
    {nullptr, 'f', OptionValue::None, kExtraction, "-f", "replaces existing files",
     [](Options& o, const std::string&) { o.Force = true; }},
    {nullptr, 'k', OptionValue::None, kExtraction, "-k", "skips existing files",
     [](Options& o, const std::string&) { o.Keep = true; }},
    {nullptr, 'q', OptionValue::None, kExtraction, "-q", "prints no line per file",
     [](Options& o, const std::string&) { o.Quiet = true; }},
    {"bare", 0, OptionValue::None, kScanning, "--bare", "also tries names without an extension",
     [](Options& o, const std::string&) { o.Bare = true; }},
    {"control", 0, OptionValue::None, kScanning, "--control", "writes the names as a control file",
     [](Options& o, const std::string&) { o.Control = true; }},
    {nullptr, 'i', OptionValue::Attached, kLookup, "-i<path>", "a search path, as for baler",
     [](Options& o, const std::string& value) {
       AsThePackerReads(AddSearchPath, " (write the path right after -i, as in -iassets)", o, value);
     }},
    {nullptr, 'e', OptionValue::Attached, kExtensionPairs, "-e<ext1>=<ext2>", "an extension pair, as for baler",
     [](Options& o, const std::string& value) {
       AsThePackerReads(AddExtensionPair, " (write the pair right after -e, as in -ebmp=pcx)", o, value);
     }},
    {nullptr, 's', OptionValue::None, kLookup, "-s", "names with their paths, as for baler",
     [](Options& o, const std::string&) { o.Settings.RecordPaths = true; }},
    {"strict", 0, OptionValue::None, kEveryCommand, "--strict", "a warning makes the exit code 1",
     [](Options& o, const std::string&) { o.Strict = true; }},
    {"help", 'h', OptionValue::None, kEveryCommand, "-h, --help", "this help",
     [](Options& o, const std::string&) { o.Help = true; }},
};

constexpr int kWord = 1;  // what getopt_long returns for a word that is no option

// What getopt_long returns for an option: its letter, else a code past every
// letter.
int CodeOf(const OptionRow& option) {
  return option.Short != 0 ? option.Short : 256 + static_cast<int>(&option - kOptions);
}

const OptionRow* OptionOfCode(int code) {
  for (const OptionRow& option : kOptions) {
    if (CodeOf(option) == code) return &option;
  }
  return nullptr;
}

// The option as messages show it: "--format", "-n".
std::string NameOf(const OptionRow& option) {
  return option.Long != nullptr ? std::string("--") + option.Long : std::string{'-', option.Short};
}

// The options of one command as a line: "-n, --format, ...".
std::string OptionNames(const CommandRow& command) {
  std::string names;
  for (const OptionRow& option : kOptions) {
    if (!Takes(command, option)) continue;
    if (!names.empty()) names += ", ";
    names += NameOf(option);
  }
  return names;
}

// The option that getopt_long refused at `word` (the word it was reading).
[[noreturn]] void Unknown(const CommandRow& command, const std::string& word, int optopt) {
  std::string shown;
  if (word.rfind("--", 0) == 0) {
    const std::string name = word.substr(0, word.find('='));
    for (const OptionRow& option : kOptions) {
      if (!Takes(command, option) || option.Long == nullptr || name != NameOf(option)) continue;
      if (option.Value == OptionValue::None) throw UnbaleError("option " + name + " takes no value");
    }
    shown = name;
  } else {
    shown = std::string{'-', static_cast<char>(optopt != 0 ? optopt : '?')};
  }
  throw UnbaleError("unknown option " + shown + " for " + command.Name + " (its options: " + OptionNames(command) +
                    ")");
}

// Takes one word that is no option: the bale file(s) first, then where the
// command's row puts the rest.
void TakeWord(Options& options, const std::string& word) {
  const CommandWords& words = options.Command->Words;
  if (options.BaleFile.empty()) {
    options.BaleFile = word;
  } else if (words.BaleFiles == 2 && options.OtherBale.empty()) {
    options.OtherBale = word;
  } else if (words.Rest != nullptr) {
    (options.*words.Rest).push_back(word);
  } else {
    throw UnbaleError("unexpected word '" + word + "'");
  }
}

// Reads the words after the command with getopt_long.
void ReadCommandWords(Options& options, const std::vector<std::string>& args) {
  const CommandRow& command = *options.Command;
  std::string shortOptions = "-:";  // words in order; ':' for a missing value
  std::vector<option> longOptions;
  for (const OptionRow& row : kOptions) {
    if (!Takes(command, row)) continue;
    const int argument = row.Value == OptionValue::None       ? no_argument
                         : row.Value == OptionValue::Required ? required_argument
                                                              : optional_argument;
    if (row.Short != 0) {
      shortOptions += row.Short;
      if (argument == required_argument) shortOptions += ':';
      if (argument == optional_argument) shortOptions += "::";
    }
    if (row.Long != nullptr) longOptions.push_back({row.Long, argument, nullptr, CodeOf(row)});
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});

  // getopt_long takes words it may rearrange; these copies are its own.
  std::vector<std::string> words(args.begin() + 1, args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  optind = 0;  // starts afresh (both C libraries take 0 so)
  opterr = 0;  // the messages are unbale's own
  for (;;) {
    const int before = optind == 0 ? 1 : optind;
    const int code = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
    if (code == -1) break;
    const std::string value = optarg != nullptr ? optarg : "";
    if (code == kWord) {
      TakeWord(options, value);
      continue;
    }
    if (code == '?') {
      const int at = optind > before ? optind - 1 : before;
      Unknown(command, at < argc ? words[static_cast<std::size_t>(at)] : std::string(), optopt);
    }
    if (code == ':') {  // MinGW-w64's getopt_long says so for "--strict=yes" too
      const OptionRow* refused = OptionOfCode(optopt);
      throw UnbaleError(
          "option " + (refused != nullptr ? NameOf(*refused) : std::string("?")) +
          (refused == nullptr || refused->Value != OptionValue::None ? " needs a value" : " takes no value"));
    }
    const OptionRow* row = OptionOfCode(code);
    if (row == nullptr) Unknown(command, words[static_cast<std::size_t>(before)], optopt);
    row->Apply(options, value);
    if (options.Help) return;  // the rest is not read
  }
  // After "--": every word is a file, a name or a source.
  for (int at = optind; at < argc; ++at) TakeWord(options, words[static_cast<std::size_t>(at)]);
}

// The checks of the words' count, as the command's row gives it.
void CheckWords(const Options& options) {
  const CommandRow& command = *options.Command;
  if (options.BaleFile.empty()) throw UnbaleError("no bale file given");
  if (command.Words.BaleFiles == 2 && options.OtherBale.empty()) {
    throw UnbaleError(std::string(command.Name) + " needs two bale files");
  }
  if (command.Words.AtLeastOne != nullptr && (options.*command.Words.Rest).empty()) {
    throw UnbaleError(std::string(command.Name) + " needs at least one " + command.Words.AtLeastOne);
  }
}

const CommandRow& CommandOf(const std::string& name) {
  const CommandRow* command = CommandNamed(name);
  if (command == nullptr) throw UnbaleError("unknown command '" + name + "' (try 'unbale --help')");
  return *command;
}

}  // namespace

std::span<const CommandRow> CommandTable() { return kCommands; }
std::span<const OptionRow> OptionTable() { return kOptions; }

const CommandRow* CommandNamed(std::string_view name) {
  for (const CommandRow& row : kCommands) {
    if (name == row.Name) return &row;
  }
  return nullptr;
}

std::string UsageText() {
  std::string text;
  for (const CommandRow& row : kCommands)
    text += std::string(text.empty() ? "usage: " : "       ") + "unbale " + row.Synopsis + "\n";
  text += "       unbale CMD --help | --help CMD | --help | --version\n\n";
  for (const CommandRow& row : kCommands) text += row.Summary;
  text +=
      "  -e, -s and -i work as they do for baler; every command takes --strict\n"
      "  (a warning makes the exit code 1) and -- (every later word is a name).\n";
  return text;
}

std::string CommandHelp(const CommandRow& command) {
  std::string text = std::string("usage: unbale ") + command.Synopsis + "\n\n" + command.Summary + "\n";
  for (const OptionRow& option : kOptions) {
    if (!Takes(command, option)) continue;
    std::string line = std::string("  ") + option.Shown;
    line.resize(std::max<std::size_t>(line.size() + 2, 21), ' ');
    text += line + option.Help + "\n";
  }
  return text;
}

Options ReadOptions(const std::vector<std::string>& args) {
  Options options;
  if (args.size() < 2) throw UnbaleError("no command given (try 'unbale --help')");
  if (args[1] == "--help" || args[1] == "-h") {
    options.Help = true;
    if (args.size() > 2) options.Command = &CommandOf(args[2]);
    return options;
  }
  options.Command = &CommandOf(args[1]);
  ReadCommandWords(options, args);
  if (options.Help) return options;
  CheckWords(options);
  if (options.Command->Check != nullptr) options.Command->Check(options);
  return options;
}

}  // namespace baler
