// The command line as a value: which mode runs and in which output form.
// Parsing reads only argv; main decides when each mode acts on it.
#pragma once

#include <string>

#include "format/print_output.h"

namespace dovi {

enum class Mode {
  kPrint,               ///< "print" or "p"
  kNotify,              ///< "notify" or "n"; later arguments are ignored
  kWatch,               ///< "watch", with at most one of its options
  kHelp,                ///< "--help", "-h" or "help"
  kVersion,             ///< "--version" or "-V"
  kNoMode,              ///< no argument at all
  kInvalidMode,         ///< any other first argument, the empty one included
  kInvalidWatchOption,  ///< "watch" followed by anything but one of its options
};

struct Command {
  Mode mode = Mode::kNoMode;
  OutputForm form = OutputForm::kCount;
  std::string mode_argument;  ///< the first argument as given, for kInvalidMode

  bool operator==(const Command&) const = default;
};

/// The command of `argv`, compared as exact, case-sensitive text. Print
/// takes its form from the second argument alone ("-i"/"--icon",
/// "-l"/"--long", "-j"/"--json", "-m"/"--metrics"; anything else gives the
/// count) and ignores
/// the rest. Watch takes no option, or one of "-i", "--icon", "-j", "--json".
Command parse_command_line(int argc, char** argv);

}  // namespace dovi
