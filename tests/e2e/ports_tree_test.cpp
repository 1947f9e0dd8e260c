// A prt-get.conf whose prtdir value holds a NUL byte: the value, which the
// system would cut short at the NUL, names no prtdir.
#include "crux_fixture.h"

namespace e2e {
namespace {

class E2ePortsTree : public BashAndCurlTest {};

// Cut at the NUL, the value would name opt, which would then seem to hold
// every port; bash is in core.
TEST_F(E2ePortsTree, PrtdirValueWithANulNamesNoPrtdir) {
  sb.dir("/usr/ports/opt");
  sb.file("/etc/prt-get.conf",
          std::string("prtdir /usr/ports/opt\0\nprtdir /usr/ports/core\n", 46));
  const RunResult r = run(
      RunOptions{.args = {"print", "-l"}, .env = sb.env(), .timeout_seconds = kHangGuardSeconds});
  EXPECT_FALSE(r.timed_out) << "the run hung";
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, kBashAndCurlReport);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace e2e
