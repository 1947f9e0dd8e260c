/*
 * Turns argv into a Command by exact text comparison, printing nothing and keeping no state. The
 * first argument picks the mode. Print looks at one more argument and falls back to the count when
 * it is unknown, while watch has a stricter parser of its own that refuses unknown and surplus
 * options.
 */
#include "main/command_line.h"

#include <optional>
#include <string_view>

namespace dovi {
namespace {

Command command(Mode mode, OutputForm form = OutputForm::kCount) {
  Command c;
  c.mode = mode;
  c.form = form;
  return c;
}

std::optional<OutputForm> print_form(std::string_view option) {
  if (option == "-i" || option == "--icon") return OutputForm::kIcon;
  if (option == "-l" || option == "--long") return OutputForm::kLong;
  if (option == "-j" || option == "--json") return OutputForm::kJson;
  if (option == "-m" || option == "--metrics") return OutputForm::kMetrics;
  return std::nullopt;
}

Command watch_command(int argc, char** argv) {
  auto invalid = [] { return command(Mode::kInvalidWatchOption); };
  Command watch = command(Mode::kWatch);
  if (argc == 2) return watch;
  const std::string_view option = argv[2];
  if (option == "--metrics") {
    // An argc of 4 is exactly the program, watch, --metrics and the file. The name may look like
    // an option: "watch --metrics -i" means a file called -i.
    if (argc != 4 || argv[3][0] == '\0') return invalid();
    watch.watch_target = WatchTarget::kMetricsFile;
    watch.metrics_file = argv[3];
    return watch;
  }
  if (argc > 3) return invalid();
  if (option == "--notify") {
    watch.watch_target = WatchTarget::kNotification;
    return watch;
  }
  const std::optional<OutputForm> form = print_form(option);
  // Long and metrics are forms of print alone, so they are refused here like an unknown option.
  if (!form || *form == OutputForm::kLong || *form == OutputForm::kMetrics) return invalid();
  watch.form = *form;
  return watch;
}

}  // namespace

Command parse_command_line(int argc, char** argv) {
  // Without an argument there is no text in argv[1] to make a string_view from.
  if (argc < 2) return {};
  const std::string_view mode = argv[1];
  if (mode == "print" || mode == "p") {
    return command(Mode::kPrint, argc > 2 ? print_form(argv[2]).value_or(OutputForm::kCount)
                                          : OutputForm::kCount);
  }
  if (mode == "notify" || mode == "n") return command(Mode::kNotify);
  if (mode == "watch") return watch_command(argc, argv);
  if (mode == "--help" || mode == "-h" || mode == "help") return command(Mode::kHelp);
  if (mode == "--version" || mode == "-V") return command(Mode::kVersion);
  Command invalid = command(Mode::kInvalidMode);
  invalid.mode_argument = mode;
  return invalid;
}

}  // namespace dovi
