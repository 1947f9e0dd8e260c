// What a write past the file size limit does to the process.
#pragma once

namespace dovi {

/// Ignores SIGXFSZ (sigaction(2)) for the process, so that a write past the
/// file size limit (RLIMIT_FSIZE) fails with EFBIG, which write_all gives
/// back, instead of ending the process. main calls it once at its start.
void ignore_file_size_signal();

}  // namespace dovi
