#include "main/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace dovi {
namespace {

Command parse(std::vector<std::string> args) {
  args.insert(args.begin(), "dovi");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(args.size()), argv.data());
}

TEST(CommandLine, ModesFormsAndUsageErrors) {
  using enum Mode;
  using enum OutputForm;
  struct Case {
    std::vector<std::string> args;
    Command expected;
  };
  const Case cases[] = {
      {{}, {kNoMode, kCount, ""}},
      {{"print"}, {kPrint, kCount, ""}},
      {{"p"}, {kPrint, kCount, ""}},
      {{"print", "-i"}, {kPrint, kIcon, ""}},
      {{"p", "--icon", "-l", "x"}, {kPrint, kIcon, ""}},
      {{"print", "-l"}, {kPrint, kLong, ""}},
      {{"print", "--long", "-i"}, {kPrint, kLong, ""}},
      {{"print", "-j"}, {kPrint, kJson, ""}},
      {{"p", "--json", "-l"}, {kPrint, kJson, ""}},
      // Any other option gives the count, whatever follows it.
      {{"print", "-x"}, {kPrint, kCount, ""}},
      {{"print", "--Long"}, {kPrint, kCount, ""}},
      {{"print", "-J"}, {kPrint, kCount, ""}},
      {{"print", ""}, {kPrint, kCount, ""}},
      {{"print", "count", "-l"}, {kPrint, kCount, ""}},
      {{"notify"}, {kNotify, kCount, ""}},
      {{"n", "-l", "extra"}, {kNotify, kCount, ""}},
      {{"watch"}, {kWatch, kCount, ""}},
      {{"watch", "-i"}, {kWatch, kIcon, ""}},
      {{"watch", "--icon"}, {kWatch, kIcon, ""}},
      {{"watch", "-j"}, {kWatch, kJson, ""}},
      {{"watch", "--json"}, {kWatch, kJson, ""}},
      {{"watch", "-l"}, {kInvalidWatchOption, kCount, ""}},
      {{"watch", "--long"}, {kInvalidWatchOption, kCount, ""}},
      {{"watch", "-x"}, {kInvalidWatchOption, kCount, ""}},
      {{"watch", ""}, {kInvalidWatchOption, kCount, ""}},
      {{"watch", "-i", "-j"}, {kInvalidWatchOption, kCount, ""}},
      {{"--help"}, {kHelp, kCount, ""}},
      {{"-h"}, {kHelp, kCount, ""}},
      {{"help", "print"}, {kHelp, kCount, ""}},
      {{"--version"}, {kVersion, kCount, ""}},
      {{"-V", "print", "-j"}, {kVersion, kCount, ""}},
      // Only those spellings: case, extra characters and options as modes
      // are invalid modes, named as given.
      {{"Print", "-l"}, {kInvalidMode, kCount, "Print"}},
      {{"N"}, {kInvalidMode, kCount, "N"}},
      {{"notifyx"}, {kInvalidMode, kCount, "notifyx"}},
      {{"print "}, {kInvalidMode, kCount, "print "}},
      {{"w"}, {kInvalidMode, kCount, "w"}},
      {{"Watch"}, {kInvalidMode, kCount, "Watch"}},
      {{""}, {kInvalidMode, kCount, ""}},
      {{"-l"}, {kInvalidMode, kCount, "-l"}},
      {{"--json"}, {kInvalidMode, kCount, "--json"}},
      {{"--helps"}, {kInvalidMode, kCount, "--helps"}},
      {{"-v"}, {kInvalidMode, kCount, "-v"}},
      {{"version"}, {kInvalidMode, kCount, "version"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += "'" + arg + "' ";
    const Command got = parse(c.args);
    EXPECT_EQ(got.mode, c.expected.mode) << shown;
    EXPECT_EQ(got.form, c.expected.form) << shown;
    EXPECT_EQ(got.mode_argument, c.expected.mode_argument) << shown;
  }
}

}  // namespace
}  // namespace dovi
