// A hostile ports tree: a Pkgfile that is a FIFO with a writer behind it, and
// a prt-get.conf whose prtdir value holds a NUL byte. Neither may decide a
// version: the FIFO's bytes are never read as a Pkgfile, and the value with
// the NUL, which the system would cut short, names no prtdir.
#include <functional>

#include "crux_fixture.h"

namespace e2e {
namespace {

const char* const kPkgfile = "/usr/ports/core/bash/Pkgfile";

struct PortsCase {
  std::string name;
  std::function<void(Sandbox&)> setup;
  std::string shell;  // a sh -c line that ends by running "$DOVI print -l"; empty: run it alone
  std::string out;    // `print -l`
};

void PrintTo(const PortsCase& c, std::ostream* os) { *os << c.name; }

class E2ePortsTree : public BashAndCurlTest, public ::testing::WithParamInterface<PortsCase> {};

TEST_P(E2ePortsTree, DecidesNoVersion) {
  GetParam().setup(sb);
  RunOptions opts{.args = {"print", "-l"}, .env = sb.env(), .timeout_seconds = kHangGuardSeconds};
  if (!GetParam().shell.empty()) {
    // Inside the namespace, where the FIFO and the pipe are the ones the
    // tool opens.
    opts.env["DOVI"] = default_program();
    opts.args = {"-c", GetParam().shell};
    opts.program = "/bin/sh";
  }
  const RunResult r = run(opts);
  EXPECT_FALSE(r.timed_out) << "the run hung";
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, "");
}

const std::string kNoBashVersion =
    kHeader + row("bash", "5.2.21-1", "N/A") + row("curl", "8.4.0-1", "N/A");

INSTANTIATE_TEST_SUITE_P(
    Trees, E2ePortsTree,
    ::testing::Values(
        // The writer keeps the FIFO open with a whole Pkgfile in it.
        PortsCase{"PkgfileFifoWithAWriter",
                  [](Sandbox& sb) {
                    sb.remove(kPkgfile);
                    make_fifo(sb.upper(kPkgfile));
                  },
                  std::string("exec 3<>") + kPkgfile +
                      "; printf 'version=9.9\\nrelease=9\\n' >&3; \"$DOVI\" print -l",
                  kNoBashVersion},
        // A link to /dev/stdin while standard input is a pipe that holds a
        // whole Pkgfile.
        PortsCase{"PkgfileLinkToStdinOfAPipe",
                  [](Sandbox& sb) { sb.symlink(kPkgfile, "/dev/stdin"); },
                  "printf 'version=9.9\\nrelease=9\\n' | \"$DOVI\" print -l", kNoBashVersion},
        // Cut at the NUL, the value would name opt, which would then seem
        // to hold every port; bash is in core.
        PortsCase{"PrtdirValueWithANul",
                  [](Sandbox& sb) {
                    sb.dir("/usr/ports/opt");
                    sb.file("/etc/prt-get.conf",
                            std::string("prtdir /usr/ports/opt\0\nprtdir /usr/ports/core\n", 46));
                  },
                  "",
                  kBashAndCurlReport}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
