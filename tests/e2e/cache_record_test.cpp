// The cache record against a changing database and a cache directory that
// others can reach: the record carries the time of the very file that was
// read, and dovi.json is trusted only as the user's own unshared regular
// file.
#include <sys/stat.h>
#include <unistd.h>

#include "crux_fixture.h"

namespace e2e {
namespace {

class E2eCacheRecord : public BashAndCurlTest {};

// The database is replaced by rename between the run's status call on its
// path and its open (forced by the preloaded shim): the record pairs the
// list that was read with that file's own time, never with the time of the
// file it replaced.
TEST_F(E2eCacheRecord, RecordCarriesTheTimeOfTheDatabaseThatWasRead) {
  sb.file("/var/lib/pkg/db.next", "zlib\n1.3-1\nusr/lib/libz.so\n\n", {.mtime = kDbTime + 50});
  RunOptions opts{.args = {"LD_PRELOAD=" DOVI_DATABASE_SWAP_SHIM, default_program(), "print", "-l"},
                  .env = sb.env(),
                  .program = "/usr/bin/env"};
  const std::int64_t before = now();
  const RunResult r = run(opts);
  const std::int64_t after = now();
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, kHeader + row("zlib", "1.3-1", "N/A"));
  EXPECT_EQ(r.err, "");
  expect_written_cache(read_file(sb.cache_file()), R"([["zlib","1.3-1"]])", kDbTime + 50, before,
                       after);
}

}  // namespace
}  // namespace e2e
