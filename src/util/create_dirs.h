// Creating a directory together with its missing parents.
#pragma once

#include <optional>
#include <string>

#include "util/io_error.h"

namespace dovi {

/// Creates `dir` and any missing parents with mkdir(2) (mode 0777 less the
/// umask); an existing directory (stat(2), following links) is fine, and
/// so is one that another process creates meanwhile. The error of the
/// mkdir that failed otherwise.
[[nodiscard]] std::optional<IoError> create_dir_all(const std::string& dir);

}  // namespace dovi
