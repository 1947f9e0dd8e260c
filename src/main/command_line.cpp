#include "main/command_line.h"

#include <optional>
#include <string_view>

namespace dovi {
namespace {

std::optional<OutputForm> print_form(std::string_view option) {
  if (option == "-i" || option == "--icon") return OutputForm::kIcon;
  if (option == "-l" || option == "--long") return OutputForm::kLong;
  if (option == "-j" || option == "--json") return OutputForm::kJson;
  if (option == "-m" || option == "--metrics") return OutputForm::kMetrics;
  return std::nullopt;
}

Command watch_command(int argc, char** argv) {
  if (argc == 2) return {Mode::kWatch, OutputForm::kCount, {}};
  const std::optional<OutputForm> form = print_form(argv[2]);
  if (argc > 3 || !form || *form == OutputForm::kLong || *form == OutputForm::kMetrics) return {Mode::kInvalidWatchOption, {}, {}};
  return {Mode::kWatch, *form, {}};
}

}  // namespace

Command parse_command_line(int argc, char** argv) {
  if (argc < 2) return {};
  const std::string_view mode = argv[1];
  if (mode == "print" || mode == "p") {
    return {Mode::kPrint, argc > 2 ? print_form(argv[2]).value_or(OutputForm::kCount) : OutputForm::kCount, {}};
  }
  if (mode == "notify" || mode == "n") return {Mode::kNotify, {}, {}};
  if (mode == "watch") return watch_command(argc, argv);
  if (mode == "--help" || mode == "-h" || mode == "help") return {Mode::kHelp, {}, {}};
  if (mode == "--version" || mode == "-V") return {Mode::kVersion, {}, {}};
  return {Mode::kInvalidMode, {}, std::string(mode)};
}

}  // namespace dovi
