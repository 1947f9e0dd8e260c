// What the process may use, what it has used, and who runs it: the
// descriptor limit, what a write past the file size limit does, how the
// allocator keeps freed memory, how much the calling thread has made block
// devices read, the real user's home directory and whether a file is the
// effective user's own.
//
// System calls: getrlimit(2), sigaction(2), getrusage(2) with
// RUSAGE_THREAD, getuid(2) and geteuid(2);
// mallopt(3) only sets the allocator's threshold, and getpwuid_r(3) reads
// the password database.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace dovi {

/// The soft RLIMIT_NOFILE: descriptors below it can be opened. SIZE_MAX when
/// it is unlimited or cannot be read.
std::size_t descriptor_limit();

/// Whether an open failed for want of a descriptor (EMFILE, ENFILE).
bool is_out_of_descriptors(int error);

/// Ignores SIGXFSZ, so that a write past RLIMIT_FSIZE fails with EFBIG
/// instead of ending the process. main calls it once at its start.
void ignore_file_size_signal();

/// Blocks of at least `bytes` are mapped on their own and unmapped when
/// freed, instead of being carved from the heap, which would otherwise keep
/// what its largest use held.
void map_blocks_from(std::size_t bytes);

/// The 512-byte sectors block devices have read for the calling thread so
/// far (ru_inblock); nothing when that cannot be told. NFS, FUSE and tmpfs
/// add none. It tells a cold disk from a warm one whatever the device's speed.
std::optional<std::uint64_t> thread_device_sectors();

/// The real user's home directory in the password database; nothing
/// without an entry or a directory.
std::optional<std::string> passwd_home_dir();

/// Whether `status` is of a file the effective user owns.
bool is_owned_by_effective_user(const struct stat& status);

}  // namespace dovi
