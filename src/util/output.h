// Writing whole texts to file descriptors and to the standard streams, and
// whether standard output is a terminal.
#pragma once

#include <optional>
#include <string_view>

#include "util/io_error.h"

namespace dovi {

/// Writes all of `text` to `fd` with write(2), resuming after a signal or a
/// short write; the error of the write that failed otherwise.
std::optional<IoError> write_all(int fd, std::string_view text);

/// Writes all of `text` to standard output; the error of the write that
/// failed otherwise (EPIPE when the reader went away).
std::optional<IoError> write_stdout(std::string_view text);

/// Writes `text` to standard error; failures there cannot be reported.
void write_stderr(std::string_view text);

/// Whether standard output is a terminal (isatty(3)).
bool stdout_is_terminal();

}  // namespace dovi
