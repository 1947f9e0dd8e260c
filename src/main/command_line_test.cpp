#include "main/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace dovi {
namespace {

Command parse(std::vector<std::string> args) {
  args.insert(args.begin(), "dovi");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(args.size()), argv.data());
}

std::string shown(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += "'" + arg + "' ";
  return text;
}

void expect_command(const std::vector<std::string>& args, const Command& expected) {
  const Command got = parse(args);
  EXPECT_EQ(got.mode, expected.mode) << shown(args);
  EXPECT_EQ(got.form, expected.form) << shown(args);
  EXPECT_EQ(got.mode_argument, expected.mode_argument) << shown(args);
}

TEST(CommandLine, ModesAndForms) {
  using enum Mode;
  using enum OutputForm;
  struct Case {
    Command expected;
    std::vector<std::vector<std::string>> argvs;
  };
  const Case cases[] = {
      {{kNoMode, kCount, ""}, {{}}},
      // Print takes its form from the second argument alone; any other
      // option gives the count, whatever follows it.
      {{kPrint, kCount, ""},
       {{"print"}, {"p"}, {"print", "-x"}, {"print", "--Long"}, {"print", "-L"}, {"print", "-J"},
        {"print", "--jsons"}, {"print", "--icons"}, {"print", ""}, {"print", "count", "-l"},
        {"print", "-M"}, {"print", "--metric"}, {"print", "--metrics=x"}}},
      {{kPrint, kIcon, ""}, {{"print", "-i"}, {"p", "--icon", "-l", "x"}}},
      {{kPrint, kLong, ""}, {{"print", "-l"}, {"print", "--long", "-i"}}},
      {{kPrint, kJson, ""}, {{"print", "-j"}, {"p", "--json", "-l"}}},
      {{kPrint, kMetrics, ""}, {{"print", "-m"}, {"p", "--metrics", "-j"}}},
      {{kNotify, kCount, ""}, {{"notify"}, {"n", "-l", "extra"}}},
      {{kWatch, kCount, ""}, {{"watch"}}},
      {{kWatch, kIcon, ""}, {{"watch", "-i"}, {"watch", "--icon"}}},
      {{kWatch, kJson, ""}, {{"watch", "-j"}, {"watch", "--json"}}},
      {{kInvalidWatchOption, kCount, ""},
       {{"watch", "-l"}, {"watch", "--long"}, {"watch", "-x"}, {"watch", ""}, {"watch", "-i", "-j"}}},
      {{kHelp, kCount, ""}, {{"--help"}, {"-h"}, {"help", "print"}}},
      {{kVersion, kCount, ""}, {{"--version"}, {"-V", "print", "-j"}}},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args : c.argvs) expect_command(args, c.expected);
  }
}

// Only those spellings: case, extra characters and options as modes give an
// invalid mode, named as given.
TEST(CommandLine, InvalidModesAreNamedAsGiven) {
  for (const char* mode : {"Print", "N", "notifyx", "print ", "w", "Watch", "", "-l", "--json",
                           "--helps", "-v", "version"}) {
    expect_command({mode, "-l"}, {Mode::kInvalidMode, OutputForm::kCount, mode});
  }
}

}  // namespace
}  // namespace dovi
