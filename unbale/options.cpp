// unbale's command line, read by getopt_long: the library that both C
// libraries the tools are built against (glibc and MinGW-w64's) provide, so
// that "--format tsv" and "--format=tsv", "-d DIR" and "-dDIR", clusters
// such as "-fq", unique abbreviations of long options and "--" behave as in
// every other GNU-style tool, with no dependency added. -i and -e take their
// value attached only (an optional argument), as baler takes them. The words
// are read in order (an option string led by '-'), so NAMEs and options may
// mix and POSIXLY_CORRECT changes nothing.
#include <getopt.h>

#include <cstring>
#include <string_view>

#include "packer/message_text.h"
#include "packer/options.h"
#include "unbale/command.h"

namespace baler {
namespace {

constexpr unsigned Bit(Command command) { return 1U << static_cast<unsigned>(command); }
constexpr unsigned kList = Bit(Command::List);
constexpr unsigned kVerify = Bit(Command::Verify);
constexpr unsigned kFind = Bit(Command::Find);
constexpr unsigned kExtract = Bit(Command::Extract);
constexpr unsigned kNames = Bit(Command::Names);
constexpr unsigned kCat = Bit(Command::Cat);
constexpr unsigned kDiff = Bit(Command::Diff);
constexpr unsigned kAll = kList | kVerify | kFind | kExtract | kNames | kCat | kDiff;

struct CommandSpec {
  const char* Name;
  Command Operation;
  const char* Synopsis;  // after "unbale ", continuation lines indented for "usage: unbale "
  const char* Summary;   // indented by two, the text from column 11
};

constexpr CommandSpec kCommands[] = {
    {"list", Command::List,
     "list FILE [-n CONTROLFILE] [--format=text|tsv|json] [-i<path>]... [-e<ext1>=<ext2>]... [-s]",
     "  list     the index in file order, with each entry's place in data order;\n"
     "           with -n, the entries in data order with the ID names of the\n"
     "           control file's names; tsv and json are for scripts (see the\n"
     "           manual page)\n"},
    {"verify", Command::Verify, "verify FILE [-n CONTROLFILE] [-i<path>]... [-e<ext1>=<ext2>]... [-s]",
     "  verify   checks the layout and that the entries fill the data area (the\n"
     "           format holds no checksum); with -n, also that every listed file\n"
     "           is packed with the same bytes, warning of every ID that\n"
     "           different files share\n"},
    {"find", Command::Find, "find FILE NAME... [-i<path>]... [-e<ext1>=<ext2>]... [-s]",
     "  find     the entries that each NAME hashes to\n"},
    {"extract", Command::Extract,
     "extract FILE [NAME...] [--id IIIIIIII]... [--entry N]... [-d DIR]\n"
     "                      [-n CONTROLFILE [--as-listed]] [-i<path>]... [-e<ext1>=<ext2>]...\n"
     "                      [-s] [-f | -k] [-q]",
     "  extract  writes every entry, or those that the NAMEs, IDs and places\n"
     "           select, into DIR (default: the current folder), under its ID\n"
     "           name where a NAME or the control file gives one (with -s, in\n"
     "           the ID name's folders under DIR), else as IIIIIIII.BIN; with\n"
     "           --as-listed, under its name as the control file spells it; an\n"
     "           existing file is replaced only with -f and skipped with -k;\n"
     "           -q prints no line per file\n"},
    {"cat", Command::Cat,
     "cat FILE NAME|--id IIIIIIII|--entry N [--entry N] [-i<path>]... [-e<ext1>=<ext2>]...\n"
     "                  [-s]",
     "  cat      writes the bytes of one entry to standard output\n"},
    {"names", Command::Names, "names FILE SOURCE... [--bare] [--control] [-e<ext1>=<ext2>]...",
     "  names    the names of entries found in the SOURCE files (programs, scripts,\n"
     "           lists), tried with and without -s; --bare also tries names without\n"
     "           an extension; --control writes them as a control file for -n\n"},
    {"diff", Command::Diff,
     "diff FILE1 FILE2 [-n CONTROLFILE] [--format=text|tsv|json]\n"
     "                   [-i<path>]... [-e<ext1>=<ext2>]... [-s]",
     "  diff     the entries only in FILE1, only in FILE2 and with other bytes, by\n"
     "           ID (and order within the ID), named where the control file names\n"
     "           them; exit code 0 when the entries are the same, 1 when they\n"
     "           differ, 2 on trouble\n"},
};

enum Code : int {
  kWord = 1,  // what getopt_long returns for a word that is no option
  kControlFile = 'n',
  kDirectory = 'd',
  kForce = 'f',
  kKeep = 'k',
  kQuiet = 'q',
  kPaths = 's',
  kSearchPath = 'i',
  kExtension = 'e',
  kHelp = 'h',
  kFormat = 256,
  kId,
  kEntry,
  kAsListed,
  kBare,
  kControl,
  kStrict,
  kNull,
};

struct OptionSpec {
  const char* Long;  // or null
  char Short;        // or 0
  int Argument;      // no_argument, required_argument, optional_argument (attached)
  int Code;
  unsigned Commands;
  const char* Shown;  // as the help shows it
  const char* Help;
};

constexpr OptionSpec kOptions[] = {
    {nullptr, 'n', required_argument, kControlFile, kList | kVerify | kExtract | kDiff, "-n CONTROLFILE",
     "names the entries by a control file (- reads standard input)"},
    {"null", 0, no_argument, kNull, kList | kVerify | kExtract | kDiff, "--null",
     "with -n: its names are separated by NUL bytes"},
    {"format", 0, required_argument, kFormat, kList | kDiff, "--format=FORMAT", "text (the default), tsv or json"},
    {"id", 0, required_argument, kId, kExtract | kCat, "--id IIIIIIII",
     "the entries of this ID (eight hexadecimal digits)"},
    {"entry", 0, required_argument, kEntry, kExtract | kCat, "--entry N",
     "the entry at place N in data order (from 0, as list shows it)"},
    {nullptr, 'd', required_argument, kDirectory, kExtract, "-d DIR", "the folder to write into"},
    {"as-listed", 0, no_argument, kAsListed, kExtract, "--as-listed",
     "with -n: each entry under its name as the control file spells it"},
    {nullptr, 'f', no_argument, kForce, kExtract, "-f", "replaces existing files"},
    {nullptr, 'k', no_argument, kKeep, kExtract, "-k", "skips existing files"},
    {nullptr, 'q', no_argument, kQuiet, kExtract, "-q", "prints no line per file"},
    {"bare", 0, no_argument, kBare, kNames, "--bare", "also tries names without an extension"},
    {"control", 0, no_argument, kControl, kNames, "--control", "writes the names as a control file"},
    {nullptr, 'i', optional_argument, kSearchPath, kAll & ~kNames, "-i<path>", "a search path, as for baler"},
    {nullptr, 'e', optional_argument, kExtension, kAll, "-e<ext1>=<ext2>", "an extension pair, as for baler"},
    {nullptr, 's', no_argument, kPaths, kAll & ~kNames, "-s", "names with their paths, as for baler"},
    {"strict", 0, no_argument, kStrict, kAll, "--strict", "a warning makes the exit code 1"},
    {"help", 'h', no_argument, kHelp, kAll, "-h, --help", "this help"},
};

const CommandSpec& SpecOf(Command command) {
  for (const CommandSpec& row : kCommands) {
    if (row.Operation == command) return row;
  }
  return kCommands[0];
}

// The options of one command as a line: "-n, --format, ...".
std::string OptionNames(unsigned command) {
  std::string names;
  for (const OptionSpec& option : kOptions) {
    if ((option.Commands & command) == 0) continue;
    if (!names.empty()) names += ", ";
    names += option.Long != nullptr ? std::string("--") + option.Long : std::string{'-', option.Short};
  }
  return names;
}

// "IIIIIIII": eight hexadecimal digits, in either case.
int32_t ReadId(const std::string& text) {
  bool hex = text.size() == 8;
  uint32_t id = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) hex = false;
    id = id << 4 | static_cast<uint32_t>(digit & 0xF);
  }
  if (!hex) throw UnbaleError("--id needs eight hexadecimal digits, not '" + text + "'");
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
  if (!digits || place > 32767) {
    throw UnbaleError("--entry needs a place in data order (0, 1, 2, ...), not '" + text + "'");
  }
  return place;
}

ListFormat ReadFormat(std::string_view text) {
  if (text == "text") return ListFormat::Text;
  if (text == "tsv") return ListFormat::Tsv;
  if (text == "json") return ListFormat::Json;
  throw UnbaleError("unknown format '" + std::string(text) + "' (text, tsv or json)");
}

// A refusal of the packer's -i or -e reading, in unbale's style.
[[noreturn]] void Refused(const MessageText& error, char option) {
  std::string text = InUnbaleStyle(error.Text());
  if (option == 'i') {
    text += " (write the path right after -i, as in -iassets)";
  } else {
    text += " (write the pair right after -e, as in -ebmp=pcx)";
  }
  throw UnbaleError(text);
}

// The option that getopt_long refused at `word` (the word it was reading).
[[noreturn]] void Unknown(const Options& options, unsigned command, const std::string& word, int optopt) {
  std::string shown;
  if (word.rfind("--", 0) == 0) {
    const std::string name = word.substr(0, word.find('='));
    for (const OptionSpec& option : kOptions) {
      if ((option.Commands & command) == 0 || option.Long == nullptr || name != std::string("--") + option.Long) {
        continue;
      }
      if (option.Argument == no_argument) throw UnbaleError("option " + name + " takes no value");
    }
    shown = name;
  } else {
    shown = std::string{'-', static_cast<char>(optopt != 0 ? optopt : '?')};
  }
  throw UnbaleError("unknown option " + shown + " for " + options.CommandName +
                    " (its options: " + OptionNames(command) + ")");
}

// The option of `code`, as messages show it.
std::string OptionOf(int code) {
  for (const OptionSpec& option : kOptions) {
    if (option.Code == code) {
      return option.Long != nullptr ? std::string("--") + option.Long : std::string{'-', option.Short};
    }
  }
  return "?";
}

bool TakesValue(int code) {
  for (const OptionSpec& option : kOptions) {
    if (option.Code == code) return option.Argument != no_argument;
  }
  return true;
}

// Takes one word that is no option: the bale file(s) first, then names or
// sources.
void TakeWord(Options& options, const std::string& word) {
  const Command operation = options.Operation;
  if (options.BaleFile.empty()) {
    options.BaleFile = word;
  } else if (operation == Command::Diff && options.OtherBale.empty()) {
    options.OtherBale = word;
  } else if (operation == Command::Find || operation == Command::Extract || operation == Command::Cat) {
    options.Names.push_back(word);
  } else if (operation == Command::Names) {
    options.Sources.push_back(word);
  } else {
    throw UnbaleError("unexpected word '" + word + "'");
  }
}

// Reads the words after the command with getopt_long.
void ReadCommandWords(Options& options, const std::vector<std::string>& args) {
  const unsigned command = Bit(options.Operation);
  std::string shortOptions = "-:";  // words in order; ':' for a missing value
  std::vector<option> longOptions;
  for (const OptionSpec& row : kOptions) {
    if ((row.Commands & command) == 0) continue;
    if (row.Short != 0) {
      shortOptions += row.Short;
      if (row.Argument == required_argument) shortOptions += ':';
      if (row.Argument == optional_argument) shortOptions += "::";
    }
    if (row.Long != nullptr) longOptions.push_back({row.Long, row.Argument, nullptr, row.Code});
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
    switch (code) {
      case kWord:
        TakeWord(options, value);
        break;
      case '?': {
        const int at = optind > before ? optind - 1 : before;
        Unknown(options, command, at < argc ? words[static_cast<std::size_t>(at)] : std::string(), optopt);
      }
      case ':':  // MinGW-w64's getopt_long says so for "--strict=yes" too
        throw UnbaleError("option " + OptionOf(optopt) + (TakesValue(optopt) ? " needs a value" : " takes no value"));
      case kHelp:
        options.Help = true;
        options.HelpOfCommand = true;
        return;
      case kControlFile:
        options.ControlFile = value;
        break;
      case kDirectory:
        options.Directory = value;
        break;
      case kForce:
        options.Force = true;
        break;
      case kKeep:
        options.Keep = true;
        break;
      case kQuiet:
        options.Quiet = true;
        break;
      case kPaths:
        options.Settings.RecordPaths = true;
        break;
      case kSearchPath:
        try {
          AddSearchPath(options.Settings, value);
        } catch (const MessageText& error) {
          Refused(error, 'i');
        }
        break;
      case kExtension:
        try {
          AddExtensionPair(options.Settings, value);
        } catch (const MessageText& error) {
          Refused(error, 'e');
        }
        break;
      case kFormat:
        options.Format = ReadFormat(value);
        break;
      case kId:
        options.Ids.push_back(ReadId(value));
        break;
      case kEntry:
        options.Entries.push_back(ReadEntry(value));
        break;
      case kAsListed:
        options.AsListed = true;
        break;
      case kBare:
        options.Bare = true;
        break;
      case kControl:
        options.Control = true;
        break;
      case kStrict:
        options.Strict = true;
        break;
      case kNull:
        options.Settings.NulSeparated = true;
        break;
      default:
        Unknown(options, command, words[static_cast<std::size_t>(before)], optopt);
    }
  }
  // After "--": every word is a file, a name or a source.
  for (int at = optind; at < argc; ++at) TakeWord(options, words[static_cast<std::size_t>(at)]);
}

bool FindCommand(Options& options, const std::string& name) {
  for (const CommandSpec& row : kCommands) {
    if (name == row.Name) {
      options.Operation = row.Operation;
      options.CommandName = name;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string UsageText() {
  std::string text;
  for (const CommandSpec& row : kCommands)
    text += std::string(text.empty() ? "usage: " : "       ") + "unbale " + row.Synopsis + "\n";
  text += "       unbale CMD --help | --help CMD | --help | --version\n\n";
  for (const CommandSpec& row : kCommands) text += row.Summary;
  text +=
      "  -e, -s and -i work as they do for baler; every command takes --strict\n"
      "  (a warning makes the exit code 1) and -- (every later word is a name).\n";
  return text;
}

std::string CommandHelp(Command command) {
  const CommandSpec& row = SpecOf(command);
  std::string text = std::string("usage: unbale ") + row.Synopsis + "\n\n" + row.Summary + "\n";
  for (const OptionSpec& option : kOptions) {
    if ((option.Commands & Bit(command)) == 0) continue;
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
    if (args.size() > 2) {
      if (!FindCommand(options, args[2])) {
        throw UnbaleError("unknown command '" + args[2] + "' (try 'unbale --help')");
      }
      options.HelpOfCommand = true;
    }
    return options;
  }
  if (!FindCommand(options, args[1])) {
    throw UnbaleError("unknown command '" + args[1] + "' (try 'unbale --help')");
  }
  ReadCommandWords(options, args);
  if (options.Help) return options;

  const Command operation = options.Operation;
  if (options.BaleFile.empty()) throw UnbaleError("no bale file given");
  if (operation == Command::Diff && options.OtherBale.empty()) throw UnbaleError("diff needs two bale files");
  if (operation == Command::Find && options.Names.empty()) throw UnbaleError("find needs at least one NAME");
  if (operation == Command::Names && options.Sources.empty()) throw UnbaleError("names needs at least one SOURCE");
  if (operation == Command::Cat) {
    const std::size_t chosen = options.Names.size() + options.Ids.size();
    if (options.Entries.size() > 1 || chosen > 1 || (chosen == 0 && options.Entries.empty())) {
      throw UnbaleError("cat needs one NAME, one --id IIIIIIII or one --entry N (a NAME or ID with --entry N)");
    }
  }
  if (options.Force && options.Keep) throw UnbaleError("-f and -k exclude each other");
  if (options.AsListed && !options.ControlFile) throw UnbaleError("--as-listed needs -n CONTROLFILE");
  return options;
}

}  // namespace baler
