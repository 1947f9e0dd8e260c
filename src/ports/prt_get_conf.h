// The prtdir values of the prt-get configuration, and the lookup of a port's
// directory through them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/io_error.h"
#include "util/line_reader.h"

namespace dovi {

inline constexpr const char* kPrtGetConfPath = "/etc/prt-get.conf";

/// The trimmed values of the lines that begin with "prtdir ", in file order.
/// Reading stops at the first unreadable line, as at the end of the input.
std::vector<std::string> parse_prtdirs(LineReader& lines);

/// The prtdir values of the configuration at `path`, or its open failure.
std::variant<std::vector<std::string>, IoError> read_prtdirs(const std::string& path);

/// The directory of port `package_name` under the first prtdir value for
/// which "/" + value + "/" + name exists (status following symbolic links):
/// value + "/" + name for an absolute value, else "/" + value + "/" + name.
/// Nothing when no prtdir holds the port.
std::optional<std::string> find_port_dir(const std::vector<std::string>& prtdirs,
                                         std::string_view package_name);

/// The configuration read once and reused for every lookup in this run, so
/// a missing file fails every lookup alike.
class PortRepositories {
 public:
  explicit PortRepositories(std::string conf_path = kPrtGetConfPath);

  /// The port directory of `package_name`; nothing when the configuration
  /// cannot be opened or no prtdir holds the port.
  std::optional<std::string> find_ports_in_repositories(std::string_view package_name);

 private:
  std::string conf_path_;
  std::optional<std::variant<std::vector<std::string>, IoError>> prtdirs_;  // read on first use
};

}  // namespace dovi
