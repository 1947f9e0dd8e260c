// The command line as a value: which mode runs and in which output form.
// Parsing reads only argv; main decides when each mode acts on it.
#pragma once

#include <string>

#include "format/print_output.h"

namespace dovi {

enum class Mode {
  kPrint,               ///< "print" or "p"
  kNotify,              ///< "notify" or "n"; later arguments are ignored
  kWatch,               ///< "watch", with one of its options or none
  kHelp,                ///< "--help", "-h" or "help"
  kVersion,             ///< "--version" or "-V"
  kNoMode,              ///< no argument at all
  kInvalidMode,         ///< any other first argument, the empty one included
  kInvalidWatchOption,  ///< "watch" followed by anything but one of its options
};

/// Where the watch mode puts the report: the line of its form on standard
/// output, a desktop notification, or a metrics file kept current.
enum class WatchTarget { kLine, kNotification, kMetricsFile };

struct Command {
  Mode mode = Mode::kNoMode;
  OutputForm form = OutputForm::kCount;
  std::string mode_argument;  ///< the first argument as given, for kInvalidMode
  WatchTarget watch_target = WatchTarget::kLine;
  std::string metrics_file;  ///< the file of kMetricsFile, never empty there

  bool operator==(const Command&) const = default;
};

/// The command of `argv`, compared as exact, case-sensitive text. Print
/// takes its form from the second argument alone ("-i"/"--icon",
/// "-l"/"--long", "-j"/"--json", "-m"/"--metrics"; anything else gives the
/// count) and ignores the rest. Watch takes no option, one of "-i",
/// "--icon", "-j", "--json" and "--notify", or "--metrics" followed by a
/// file name that is not empty; nothing after them.
Command parse_command_line(int argc, char** argv);

}  // namespace dovi
