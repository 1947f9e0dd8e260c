/*
 * Checks read_ports_conf on a real file, a missing path and a directory, the last two giving the
 * sentence with the system's error.
 */
#include "system_report/system_report.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scoped_temp_dir.h"

namespace dovi {
namespace {

// The prtdirs in file order, or none and the sentence the report carries.
TEST(PortsConf, GivesThePrtdirsOrWhyThereAreNone) {
  const ScopedTempDir tmp("dovi-conf");
  const std::string conf = tmp.path() + "/prt-get.conf";
  // The temporary stream closes at the end of this statement, so the text is on file before it is
  // read. The "#" line must add no prtdir.
  std::ofstream(conf) << "prtdir /usr/ports/core\n# prtdir /x\nprtdir /usr/ports/opt\n";
  const PortsConf read = read_ports_conf(conf);
  EXPECT_EQ(read.prtdirs, (std::vector<std::string>{"/usr/ports/core", "/usr/ports/opt"}));
  EXPECT_EQ(read.problem, std::nullopt);

  const PortsConf missing = read_ports_conf(tmp.path() + "/missing.conf");
  EXPECT_TRUE(missing.prtdirs.empty());
  EXPECT_EQ(missing.problem,
            "Cannot read " + tmp.path() + "/missing.conf: No such file or directory (os error 2)");
  // A directory exists but holds no text to read, so it is refused with EISDIR.
  const PortsConf directory = read_ports_conf(tmp.path());
  EXPECT_EQ(directory.problem, "Cannot read " + tmp.path() + ": Is a directory (os error 21)");
}

}  // namespace
}  // namespace dovi
