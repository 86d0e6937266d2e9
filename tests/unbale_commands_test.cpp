// unbale's command table against what users see of it: each command's
// help and refusals from the built program, the manual's SYNOPSIS and
// sections, and the bash completion's commands and options. A command or an
// option added to the table and missed in one of them fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "unbale/command.h"

namespace baler::testing {
namespace {

ProgramResult Unbale(const TempDir& dir, const std::vector<std::string>& args) {
  return RunProgramIn(dir.Path(), UNBALE_PROGRAM, args);
}

std::string ReadSource(const std::string& relative) {
  std::ifstream file(std::string(BALER_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(file) << relative;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The option as a user types it: "--format", "-n".
std::string NameOf(const OptionRow& option) {
  return option.Long != nullptr ? std::string("--") + option.Long : std::string{'-', option.Short};
}

// The options `command` takes, in the table's order.
std::vector<const OptionRow*> OptionsOf(const CommandRow& command) {
  std::vector<const OptionRow*> taken;
  for (const OptionRow& option : OptionTable()) {
    if (Takes(command, option)) taken.push_back(&option);
  }
  return taken;
}

// The options a synopsis names: "[-n CONTROLFILE] [-f | -k] NAME|--id ..."
// names -n, -f, -k and --id.
std::set<std::string> OptionsInSynopsis(std::string_view synopsis) {
  std::set<std::string> names;
  for (std::size_t at = 0; at < synopsis.size(); ++at) {
    const bool starts = synopsis[at] == '-' &&
                        (at == 0 || synopsis[at - 1] == '[' || synopsis[at - 1] == '|' || synopsis[at - 1] == ' ');
    if (!starts) continue;
    std::size_t end = at;
    while (end < synopsis.size() && synopsis[end] == '-') ++end;
    if (end - at > 2 || end == synopsis.size() || synopsis[end] < 'a' || synopsis[end] > 'z') continue;
    if (end - at == 1) {
      ++end;  // a letter
    } else {
      while (end < synopsis.size() && ((synopsis[end] >= 'a' && synopsis[end] <= 'z') || synopsis[end] == '-')) ++end;
    }
    names.insert(std::string(synopsis.substr(at, end - at)));
    at = end - 1;
  }
  return names;
}

// A synopsis with case, spacing and the brackets of "<path>" left out, so
// that the usage text and the manual's rendering of it compare.
std::string Normalized(std::string_view text) {
  std::string plain;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '<' || c == '>') continue;
    plain += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return plain;
}

// One line of roff as text: a font macro's arguments joined (with spaces for
// .B and .I, without for the alternating ones), font changes dropped, "\-" a
// minus and "\&" nothing.
std::string RoffText(const std::string& line) {
  std::string text = line;
  bool joined = false;
  if (!text.empty() && text[0] == '.') {
    const std::size_t space = text.find(' ');
    const std::string macro = text.substr(0, space);
    text = space == std::string::npos ? "" : text.substr(space + 1);
    joined = macro.size() == 3;  // .RB, .IR, .RI, .BI, .IB, .BR
    std::vector<std::string> arguments;
    std::string argument;
    bool quoted = false;
    bool any = false;
    for (const char c : text) {
      if (c == '"') {
        quoted = !quoted;
        any = true;
      } else if (c == ' ' && !quoted) {
        if (any) arguments.push_back(argument);
        argument.clear();
        any = false;
      } else {
        argument += c;
        any = true;
      }
    }
    if (any) arguments.push_back(argument);
    text.clear();
    for (const std::string& a : arguments) text += (joined || text.empty() ? "" : " ") + a;
  }
  std::string plain;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text.compare(k, 3, "\\fB") == 0 || text.compare(k, 3, "\\fI") == 0 || text.compare(k, 3, "\\fR") == 0 ||
        text.compare(k, 3, "\\fP") == 0) {
      k += 2;
    } else if (text.compare(k, 2, "\\-") == 0) {
      plain += '-';
      ++k;
    } else if (text.compare(k, 2, "\\&") == 0) {
      ++k;
    } else {
      plain += text[k];
    }
  }
  return plain;
}

// The manual's section `name`: its lines up to the next .SH.
std::vector<std::string> ManualSection(const std::vector<std::string>& manual, const std::string& name) {
  std::vector<std::string> lines;
  bool in = false;
  for (const std::string& line : manual) {
    if (line.rfind(".SH ", 0) == 0) {
      in = line == ".SH " + name;
      continue;
    }
    if (in) lines.push_back(line);
  }
  return lines;
}

class UnbaleCommandTable : public ::testing::Test {
 protected:
  // A bale file of one empty entry.
  UnbaleCommandTable() { dir_.Write("game.bal", std::string(1, '\x01') + std::string(17, '\0')); }
  TempDir dir_;
};

TEST_F(UnbaleCommandTable, EachCommandsHelpIsItsRow) {
  for (const CommandRow& command : CommandTable()) {
    SCOPED_TRACE(command.Name);
    const ProgramResult help = Unbale(dir_, {command.Name, "--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_EQ(help.Err, "");
    const std::string head = std::string("usage: unbale ") + command.Synopsis + "\n\n" + command.Summary + "\n";
    ASSERT_EQ(help.Out.substr(0, head.size()), head);
    // Then one line per option the command takes, in the table's order.
    const std::vector<std::string> lines = Lines(help.Out.substr(head.size()));
    const std::vector<const OptionRow*> options = OptionsOf(command);
    ASSERT_EQ(lines.size(), options.size()) << help.Out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const std::string lead = std::string("  ") + options[k]->Shown;
      const std::string help_text = options[k]->Help;
      EXPECT_EQ(lines[k].substr(0, lead.size()), lead);
      ASSERT_GE(lines[k].size(), lead.size() + 2 + help_text.size()) << lines[k];
      EXPECT_EQ(lines[k].substr(lines[k].size() - help_text.size()), help_text);
      const std::string between = lines[k].substr(lead.size(), lines[k].size() - lead.size() - help_text.size());
      EXPECT_EQ(between, std::string(between.size(), ' ')) << lines[k];
    }
    // The other ways of asking say the same.
    EXPECT_EQ(Unbale(dir_, {"--help", command.Name}).Out, help.Out);
    EXPECT_EQ(Unbale(dir_, {command.Name, "game.bal", "-h", "--no-such-option"}).Out, help.Out);
    // The synopsis names exactly the command's options but those of every
    // command (--strict, --help), which the usage's last lines name.
    std::set<std::string> own;
    for (const OptionRow* option : options) {
      if (option->Family != kEveryCommand) own.insert(NameOf(*option));
    }
    EXPECT_EQ(OptionsInSynopsis(command.Synopsis), own);
  }
}

TEST_F(UnbaleCommandTable, TheUsageShowsEveryRowInOrder) {
  const ProgramResult usage = Unbale(dir_, {"--help"});
  EXPECT_EQ(usage.ExitCode, 0);
  std::size_t synopsis = 0;
  std::size_t summary = 0;
  for (const CommandRow& command : CommandTable()) {
    SCOPED_TRACE(command.Name);
    const std::size_t at = usage.Out.find(std::string("unbale ") + command.Synopsis + "\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(at, synopsis);
    synopsis = at;
    const std::size_t said = usage.Out.find(command.Summary);
    ASSERT_NE(said, std::string::npos);
    EXPECT_GE(said, summary);
    summary = said;
  }
  EXPECT_LT(synopsis, summary);
}

// Each option is taken by the commands whose rows take its family, and
// refused by the others with the list of their own options.
TEST_F(UnbaleCommandTable, EachCommandTakesItsOptionsAndRefusesTheRest) {
  for (const CommandRow& command : CommandTable()) {
    std::string list;
    for (const OptionRow* option : OptionsOf(command)) list += (list.empty() ? "" : ", ") + NameOf(*option);
    for (const OptionRow& option : OptionTable()) {
      const std::string name = NameOf(option);
      SCOPED_TRACE(std::string(command.Name) + " " + name);
      std::vector<std::string> args = {command.Name};
      if (option.Value == OptionValue::Attached) {
        args.push_back(name + "x");
      } else {
        args.push_back(name);
        if (option.Value == OptionValue::Required) args.emplace_back("x");
      }
      args.emplace_back("game.bal");
      const ProgramResult run = Unbale(dir_, args);
      if (Takes(command, option)) {
        EXPECT_EQ(run.Err.find("unknown option"), std::string::npos) << run.Err;
      } else {
        EXPECT_EQ(run.ExitCode, command.Trouble);
        std::string refusal = "unbale: unknown option ";
        refusal.append(name).append(" for ").append(command.Name).append(" (its options: ").append(list).append(")\n");
        EXPECT_EQ(run.Err, refusal);
      }
    }
  }
}

// getopt_long takes the first of two options of one name, and a family no
// command takes makes its options dead: a row that does either fails here.
TEST(UnbaleCommandRows, NamesAreUniqueAndEveryOptionHasACommand) {
  std::set<std::string> commands;
  for (const CommandRow& command : CommandTable()) {
    EXPECT_TRUE(commands.insert(command.Name).second) << command.Name;
    EXPECT_EQ(CommandNamed(command.Name), &command);
  }
  std::set<std::string> names;
  for (const OptionRow& option : OptionTable()) {
    SCOPED_TRACE(NameOf(option));
    if (option.Long != nullptr) {
      EXPECT_TRUE(names.insert(std::string("--") + option.Long).second);
    }
    if (option.Short != 0) {
      EXPECT_TRUE(names.insert(std::string{'-', option.Short}).second);
    }
    EXPECT_TRUE(std::any_of(CommandTable().begin(), CommandTable().end(),
                            [&](const CommandRow& command) { return Takes(command, option); }));
  }
}

TEST(UnbaleCommandManual, TheSynopsisIsTheTables) {
  const std::vector<std::string> manual = Lines(ReadSource("docs/unbale.1"));
  // The SYNOPSIS's lines, one command between two .br.
  std::vector<std::string> shown;
  std::string text;
  std::vector<std::string> synopsis = ManualSection(manual, "SYNOPSIS");
  synopsis.emplace_back(".br");
  for (const std::string& line : synopsis) {
    if (line == ".br") {
      shown.push_back(text);
      text.clear();
    } else {
      text += RoffText(line) + " ";
    }
  }
  std::vector<std::string> expected;
  for (const CommandRow& command : CommandTable())
    expected.push_back(Normalized(std::string("unbale ") + command.Synopsis));
  std::vector<std::string> commands;  // the lines for one command
  for (const std::string& line : shown) {
    const std::vector<std::string> words = Words(line);
    if (words.size() > 1 && CommandNamed(words[1]) != nullptr) commands.push_back(Normalized(line));
  }
  EXPECT_EQ(commands, expected);
  EXPECT_EQ(shown.size(), expected.size() + 2) << "the help and version lines follow the commands";
}

TEST(UnbaleCommandManual, EachCommandHasItsSection) {
  const std::vector<std::string> description = ManualSection(Lines(ReadSource("docs/unbale.1")), "DESCRIPTION");
  std::set<std::string> sections;
  for (std::size_t k = 0; k + 1 < description.size(); ++k) {
    if (description[k] == ".TP" && description[k + 1].rfind(".B ", 0) == 0)
      sections.insert(description[k + 1].substr(3));
  }
  std::set<std::string> names;
  for (const CommandRow& command : CommandTable()) names.insert(command.Name);
  EXPECT_EQ(sections, names);
}

TEST(UnbaleCommandCompletion, OffersTheTablesCommandsAndOptions) {
  const std::vector<std::string> script = Lines(ReadSource("completion/unbale"));
  std::vector<std::string> commands;
  std::map<std::string, std::set<std::string>> options;
  std::set<std::string> every;
  bool inCase = false;
  for (const std::string& line : script) {
    const std::size_t quote = line.find('\'');
    const std::string quoted =
        quote == std::string::npos ? "" : line.substr(quote + 1, line.find('\'', quote + 1) - quote - 1);
    if (line.find("local commands='") != std::string::npos) commands = Words(quoted);
    if (line.find("options+='") != std::string::npos) {
      for (const std::string& word : Words(quoted)) every.insert(word);
    }
    if (line.find("case $command in") != std::string::npos) inCase = true;
    if (inCase && line.find("esac") != std::string::npos) inCase = false;
    if (inCase && line.find(") options='") != std::string::npos) {
      const std::string name = line.substr(line.find_first_not_of(' '), line.find(')') - line.find_first_not_of(' '));
      for (std::string word : Words(quoted)) {
        if (word.back() == '=') word.pop_back();  // --format= waits for its value
        options[name].insert(word);
      }
    }
  }
  std::vector<std::string> names;
  for (const CommandRow& command : CommandTable()) names.push_back(command.Name);
  EXPECT_EQ(commands, names);
  ASSERT_EQ(options.size(), names.size());
  for (const CommandRow& command : CommandTable()) {
    SCOPED_TRACE(command.Name);
    std::set<std::string> own;
    std::set<std::string> ofEvery;
    for (const OptionRow* option : OptionsOf(command)) {
      (option->Family == kEveryCommand ? ofEvery : own).insert(NameOf(*option));
    }
    EXPECT_EQ(options[command.Name], own);
    EXPECT_EQ(every, ofEvery);
  }
}

}  // namespace
}  // namespace baler::testing
