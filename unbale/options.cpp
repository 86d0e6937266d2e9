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
    {"extract", Command::Extract}, {"names", Command::Names},
};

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
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& word = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UnbaleError("option " + word + " needs a value");
      return args[++i];
    };
    // names tries every candidate both with and without -s.
    if (word == "-n" && operation != Command::Find && operation != Command::Names) {
      options.ControlFile = value();
    } else if (word == "-d" && operation == Command::Extract) {
      options.Directory = value();
    } else if (word == "-f" && operation == Command::Extract) {
      options.Force = true;
    } else if (word == "--bare" && operation == Command::Names) {
      options.Bare = true;
    } else if (word == "--control" && operation == Command::Names) {
      options.Control = true;
    } else if (word == "-s" && operation != Command::Names) {
      options.Settings.RecordPaths = true;
    } else if (word.rfind("-e", 0) == 0) {
      AddExtensionPair(options.Settings, std::string_view(word).substr(2));
    } else if (word.rfind("-i", 0) == 0 && operation == Command::Verify) {
      AddSearchPath(options.Settings, std::string_view(word).substr(2));
    } else if (word.size() > 1 && word[0] == '-') {
      throw UnbaleError("unknown option " + word + " for " + options.CommandName);
    } else if (options.BaleFile.empty()) {
      options.BaleFile = word;
    } else if (operation == Command::Find) {
      options.Names.push_back(word);
    } else if (operation == Command::Names) {
      options.Sources.push_back(word);
    } else {
      throw UnbaleError("unexpected word '" + word + "'");
    }
  }
  if (options.BaleFile.empty()) throw UnbaleError("no bale file given");
  if (operation == Command::Find && options.Names.empty()) throw UnbaleError("find needs at least one NAME");
  if (operation == Command::Names && options.Sources.empty()) throw UnbaleError("names needs at least one SOURCE");
  return options;
}

}  // namespace baler
