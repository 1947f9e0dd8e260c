// Standard output that cannot be written: a full device, a closed
// descriptor, and a pipe whose reader is gone.
#include <signal.h>

#include "crux_fixture.h"

namespace e2e {
namespace {

const Packages& kInstalled = kBashAndCurl;

struct OutputCase {
  std::string name;
  std::vector<std::string> args;
  Stdout out;
  std::string err;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class E2eOutputFault : public BashAndCurlTest, public ::testing::WithParamInterface<OutputCase> {};

// The failed write is reported with status 1, and the report never lands in
// the cache file: with descriptor 1 closed, the files the tool opens may get
// that number.
TEST_P(E2eOutputFault, FailedWriteIsReported) {
  const OutputCase& c = GetParam();
  const std::int64_t before = now();
  const RunResult r = run(RunOptions{.args = c.args, .env = sb.env(), .out = c.out});
  const std::int64_t after = now();
  EXPECT_TRUE(r.exited_with(1)) << r.describe();
  EXPECT_EQ(r.err, c.err);
  expect_written_cache(read_file(sb.cache_file()), data_json(kInstalled), kDbTime, before, after);
}

const std::string kFull =
    "Error writing to standard output: No space left on device (os error 28)\n";
const std::string kClosed = "Error writing to standard output: Bad file descriptor (os error 9)\n";

INSTANTIATE_TEST_SUITE_P(
    Targets, E2eOutputFault,
    ::testing::Values(OutputCase{"FullCount", {"print"}, Stdout::DevFull, kFull},
                      OutputCase{"FullIcon", {"print", "-i"}, Stdout::DevFull, kFull},
                      OutputCase{"FullLong", {"print", "-l"}, Stdout::DevFull, kFull},
                      OutputCase{"ClosedCount", {"print"}, Stdout::Closed, kClosed},
                      OutputCase{"ClosedIcon", {"print", "-i"}, Stdout::Closed, kClosed},
                      OutputCase{"ClosedLong", {"print", "-l"}, Stdout::Closed, kClosed}),
    [](const auto& param_info) { return param_info.param.name; });

class E2eOutputPipe : public BashAndCurlTest {};

TEST_F(E2eOutputPipe, ClosedPipeEndsQuietly) {
  RunOptions opts{.args = {"print", "-l"}, .env = sb.env(), .out = Stdout::BrokenPipe};
  const RunResult r = run(opts);
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(r.signal == SIGPIPE || r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace e2e
