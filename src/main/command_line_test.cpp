/*
 * Checks parse_command_line by building an argv like the one main gets and comparing the resulting
 * Command field by field. A table pairs each expected Command with the argument lists that must
 * produce it, so a new spelling is one more entry. A second test runs near misses of the modes and
 * checks that their text comes back unchanged.
 */
#include "main/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace dovi {
namespace {

// Takes the arguments by value because argv needs writable characters that live through the call;
// the Command keeps its text in strings of its own, so it outlives them. The program name goes in
// front: {"print", "-i"} is parsed with argc 3.
Command parse(std::vector<std::string> args) {
  args.insert(args.begin(), "dovi");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  // As in main, argv[argc] is null. The argc passed below counts args alone, so the null is not
  // taken for an argument.
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(args.size()), argv.data());
}

// The quotes keep empty arguments and trailing spaces visible in a failure: {"print", ""} is shown
// as 'print' ''.
std::string shown(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += "'" + arg + "' ";
  return text;
}

Command expected_command(Mode mode, OutputForm form, std::string mode_argument = {},
                         WatchTarget target = WatchTarget::kLine, std::string metrics_file = {}) {
  Command c;
  c.mode = mode;
  c.form = form;
  c.mode_argument = std::move(mode_argument);
  c.watch_target = target;
  c.metrics_file = std::move(metrics_file);
  return c;
}

// Compares field by field rather than with operator==, so that a failure names the field that
// differs and the others are still checked.
void expect_command(const std::vector<std::string>& args, const Command& expected) {
  const Command got = parse(args);
  EXPECT_EQ(got.mode, expected.mode) << shown(args);
  EXPECT_EQ(got.form, expected.form) << shown(args);
  EXPECT_EQ(got.mode_argument, expected.mode_argument) << shown(args);
  EXPECT_EQ(got.watch_target, expected.watch_target) << shown(args);
  EXPECT_EQ(got.metrics_file, expected.metrics_file) << shown(args);
}

TEST(CommandLine, ModesAndForms) {
  using enum Mode;
  using enum OutputForm;
  struct Case {
    Command expected;
    std::vector<std::vector<std::string>> argvs;
  };
  // The {{}} of the first row is one empty argument list, parsed with argc 1; a plain {} would
  // hold no list and test nothing.
  const Case cases[] = {
      {expected_command(kNoMode, kCount, ""), {{}}},
      // Print takes its form from the second argument alone; any other
      // option gives the count, whatever follows it.
      {expected_command(kPrint, kCount, ""),
       {{"print"},
        {"p"},
        {"print", "-x"},
        {"print", "--Long"},
        {"print", "-L"},
        {"print", "-J"},
        {"print", "--jsons"},
        {"print", "--icons"},
        {"print", ""},
        {"print", "count", "-l"},
        {"print", "-M"},
        {"print", "--metric"},
        {"print", "--metrics=x"}}},
      {expected_command(kPrint, kIcon, ""), {{"print", "-i"}, {"p", "--icon", "-l", "x"}}},
      {expected_command(kPrint, kLong, ""), {{"print", "-l"}, {"print", "--long", "-i"}}},
      {expected_command(kPrint, kJson, ""), {{"print", "-j"}, {"p", "--json", "-l"}}},
      {expected_command(kPrint, kMetrics, ""), {{"print", "-m"}, {"p", "--metrics", "-j"}}},
      {expected_command(kNotify, kCount, ""), {{"notify"}, {"n", "-l", "extra"}}},
      {expected_command(kWatch, kCount, ""), {{"watch"}}},
      {expected_command(kWatch, kIcon, ""), {{"watch", "-i"}, {"watch", "--icon"}}},
      {expected_command(kWatch, kJson, ""), {{"watch", "-j"}, {"watch", "--json"}}},
      {expected_command(kWatch, kCount, "", WatchTarget::kNotification, ""),
       {{"watch", "--notify"}}},
      {expected_command(kWatch, kCount, "", WatchTarget::kMetricsFile, "dovi.prom"),
       {{"watch", "--metrics", "dovi.prom"}}},
      {expected_command(kWatch, kCount, "", WatchTarget::kMetricsFile, "-i"),
       {{"watch", "--metrics", "-i"}}},
      {expected_command(kInvalidWatchOption, kCount, ""),
       {{"watch", "-l"},
        {"watch", "--long"},
        {"watch", "-x"},
        {"watch", ""},
        {"watch", "-i", "-j"},
        {"watch", "--notify", "-i"},
        {"watch", "-j", "--notify"},
        {"watch", "--metrics"},
        {"watch", "--metrics", ""},
        {"watch", "--metrics", "a.prom", "b.prom"},
        {"watch", "--metrics", "a.prom", "--notify"},
        {"watch", "--notify", "--metrics", "a.prom"},
        {"watch", "--metrics=a.prom"},
        {"watch", "--Notify"},
        {"watch", "-n"},
        {"watch", "-m"}}},
      {expected_command(kHelp, kCount, ""), {{"--help"}, {"-h"}, {"help", "print"}}},
      {expected_command(kVersion, kCount, ""), {{"--version"}, {"-V", "print", "-j"}}},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args : c.argvs) expect_command(args, c.expected);
  }
}

// Only those spellings: case, extra characters and options as modes give an
// invalid mode, named as given.
TEST(CommandLine, InvalidModesAreNamedAsGiven) {
  // The extra -l shows that no form is read after an unknown mode: the form stays the count.
  for (const char* mode : {"Print", "N", "notifyx", "print ", "w", "Watch", "", "-l", "--json",
                           "--helps", "-v", "version"}) {
    expect_command({mode, "-l"}, expected_command(Mode::kInvalidMode, OutputForm::kCount, mode));
  }
}

}  // namespace
}  // namespace dovi
