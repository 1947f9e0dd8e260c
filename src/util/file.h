// Whole-file reading and writing with system errors kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/io_error.h"

namespace dovi {

/// Reads the whole file at `path` into `contents`; false when it cannot be
/// opened or read.
bool read_file(const std::string& path, std::string& contents);

/// read_file for `path` taken relative to the directory `dir_fd` (or the
/// working directory for AT_FDCWD). `contents` keeps its capacity, so a
/// buffer used for many files is allocated once.
bool read_file_at(int dir_fd, const char* path, std::string& contents);

/// Creates or truncates `path` (mode 0666 less the umask) and writes all of
/// `contents`; the failure of the create or a write otherwise.
std::optional<IoError> write_file(const std::string& path, std::string_view contents);

}  // namespace dovi
