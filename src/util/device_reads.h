// How much the calling thread has made block devices read, so that a
// lookup can tell a cold disk from files in memory whatever the device's
// speed: with the files in memory a lookup reads nothing from a device.
//
// System calls: getrusage(2) with RUSAGE_THREAD.
#pragma once

#include <cstdint>
#include <optional>

namespace dovi {

/// The 512-byte sectors that block devices have read for the calling
/// thread so far (ru_inblock); nothing when that cannot be told. File
/// systems without a block device below them (NFS, FUSE, tmpfs) add none.
std::optional<std::uint64_t> thread_device_sectors();

}  // namespace dovi
