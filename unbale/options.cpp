#include <string_view>

#include "packer/options.h"
#include "unbale/command.h"

namespace baler {
namespace {

struct Named {
  const char* Name;
  Command Operation;
};

constexpr Named kCommands[] = {
    {"list", Command::List},       {"verify", Command::Verify}, {"find", Command::Find},
    {"extract", Command::Extract}, {"names", Command::Names},   {"cat", Command::Cat},
};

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

ListFormat ReadFormat(std::string_view text) {
  if (text == "text") return ListFormat::Text;
  if (text == "tsv") return ListFormat::Tsv;
  if (text == "json") return ListFormat::Json;
  throw UnbaleError("unknown format '" + std::string(text) + "' (text, tsv or json)");
}

}  // namespace

Options ReadOptions(const std::vector<std::string>& args) {
  Options options;
  if (args.size() < 2) throw UnbaleError("no command given (try 'unbale --help')");
  options.CommandName = args[1];
  bool known = false;
  for (const Named& command : kCommands) {
    if (options.CommandName == command.Name) {
      options.Operation = command.Operation;
      known = true;
    }
  }
  if (!known) throw UnbaleError("unknown command '" + options.CommandName + "' (try 'unbale --help')");

  const Command operation = options.Operation;
  const bool extract = operation == Command::Extract;
  const bool byEntry = extract || operation == Command::Cat;  // takes NAME and --id
  bool optionsEnded = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& word = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UnbaleError("option " + word + " needs a value");
      return args[++i];
    };
    const bool option = !optionsEnded && word.size() > 1 && word[0] == '-';
    if (!option) {
      if (options.BaleFile.empty()) {
        options.BaleFile = word;
      } else if (operation == Command::Find || byEntry) {
        options.Names.push_back(word);
      } else if (operation == Command::Names) {
        options.Sources.push_back(word);
      } else {
        throw UnbaleError("unexpected word '" + word + "'");
      }
    } else if (word == "--") {
      optionsEnded = true;
      // names tries every candidate both with and without -s.
    } else if (word == "-n" && operation != Command::Find && operation != Command::Cat && operation != Command::Names) {
      options.ControlFile = value();
    } else if (word == "-d" && extract) {
      options.Directory = value();
    } else if (word == "-f" && extract) {
      options.Force = true;
    } else if (word == "-k" && extract) {
      options.Keep = true;
    } else if (word == "-q" && extract) {
      options.Quiet = true;
    } else if (word == "--id" && byEntry) {
      options.Ids.push_back(ReadId(value()));
    } else if (word.rfind("--format=", 0) == 0 && operation == Command::List) {
      options.Format = ReadFormat(std::string_view(word).substr(9));
    } else if (word == "--bare" && operation == Command::Names) {
      options.Bare = true;
    } else if (word == "--control" && operation == Command::Names) {
      options.Control = true;
    } else if (word == "--strict") {
      options.Strict = true;
    } else if (word == "-s" && operation != Command::Names) {
      options.Settings.RecordPaths = true;
    } else if (word.rfind("-e", 0) == 0) {
      AddExtensionPair(options.Settings, std::string_view(word).substr(2));
    } else if (word.rfind("-i", 0) == 0 && operation != Command::Names) {
      AddSearchPath(options.Settings, std::string_view(word).substr(2));
    } else {
      throw UnbaleError("unknown option " + word + " for " + options.CommandName);
    }
  }
  if (options.BaleFile.empty()) throw UnbaleError("no bale file given");
  if (operation == Command::Find && options.Names.empty()) throw UnbaleError("find needs at least one NAME");
  if (operation == Command::Names && options.Sources.empty()) throw UnbaleError("names needs at least one SOURCE");
  if (operation == Command::Cat && options.Names.size() + options.Ids.size() != 1) {
    throw UnbaleError("cat needs one NAME or one --id IIIIIIII");
  }
  if (options.Force && options.Keep) throw UnbaleError("-f and -k exclude each other");
  return options;
}

}  // namespace baler
