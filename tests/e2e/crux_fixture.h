// Builders for small CRUX fixtures and the tool's expected output.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.h"

namespace e2e {

// Modification time given to the package database: in the past, as on a
// real system, so that a record written now is newer than it.
inline constexpr std::int64_t kDbTime = 1'700'000'000;

inline std::string sp(std::size_t n) { return std::string(n, ' '); }

// The long form's header line, with its line feed.
inline const std::string kHeader =
    "Port" + sp(16) + " " + "Version" + sp(8) + " " + "Available" + sp(6) + "\n";

// A value filled with spaces up to `width` characters (not bytes).
inline std::string pad(const std::string& value, std::size_t width) {
  std::size_t chars = 0;
  for (const char c : value) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return chars >= width ? value : value + sp(width - chars);
}

// One package line of the long form, with its line feed.
inline std::string row(const std::string& name, const std::string& version,
                       const std::string& available) {
  return pad(name, 20) + " " + pad(version, 15) + " " + pad(available, 15) + "\n";
}

using Packages = std::vector<std::pair<std::string, std::string>>;

// A package database: name, version and a file line per record, records
// separated by blank lines.
inline std::string db_text(const Packages& packages) {
  std::string s;
  for (const auto& [name, version] : packages)
    s += name + "\n" + version + "\nusr/bin/" + name + "\n\n";
  return s;
}

inline std::string conf_text(const std::vector<std::string>& prtdirs) {
  std::string s = "# prt-get configuration\n";
  for (const auto& d : prtdirs) s += "prtdir " + d + "\n";
  s += "writelog enabled\nlogfile /var/log/pkgbuild/%n.log\n";
  return s;
}

inline std::string pkgfile_text(const std::string& version, const std::string& release) {
  return "# Description: test port\n# URL: https://example.org\n\nname=port\nversion=" + version +
         "\nrelease=" + release +
         "\nsource=(https://example.org/$name-$version.tar.gz)\n\nbuild() {\n\tmake\n}\n";
}

// Writes <dir>/<name>/Pkgfile into the fixture.
inline void port(Sandbox& sb, const std::string& dir, const std::string& name,
                 const std::string& version, const std::string& release) {
  sb.file(dir + "/" + name + "/Pkgfile", pkgfile_text(version, release));
}

inline void database(Sandbox& sb, const Packages& packages, std::int64_t mtime = kDbTime) {
  sb.file("/var/lib/pkg/db", db_text(packages), {.mtime = mtime});
}

// The "data" array as the tool writes it, for names and versions that need
// no escaping.
inline std::string data_json(const Packages& packages) {
  std::string s = "[";
  for (const auto& [name, version] : packages) {
    if (s.size() > 1) s += ",";
    s += "[\"" + name + "\",\"" + version + "\"]";
  }
  return s + "]";
}

// The same clock the tool reads, the coarse one that file times come from:
// the fine clock may be a second ahead of it across a second boundary.
inline std::int64_t now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec);
}

// Checks a cache file written by the tool: exact compact bytes with the given
// "data" text and "db_mod_time", and a "timestamp" within [before, after].
inline void expect_written_cache(const std::optional<std::string>& content, const std::string& data,
                                 std::int64_t db_mod_time, std::int64_t before,
                                 std::int64_t after) {
  ASSERT_TRUE(content.has_value()) << "no cache file";
  const std::string& c = *content;
  const std::string head = "{\"data\":" + data + ",\"timestamp\":";
  const std::string tail = ",\"db_mod_time\":" + std::to_string(db_mod_time) + "}";
  ASSERT_TRUE(c.size() > head.size() + tail.size() && c.compare(0, head.size(), head) == 0 &&
              c.compare(c.size() - tail.size(), tail.size(), tail) == 0)
      << "expected " << head << "<seconds>" << tail << "\n     got " << c;
  const std::string ts = c.substr(head.size(), c.size() - head.size() - tail.size());
  ASSERT_TRUE(ts.find_first_not_of("0123456789") == std::string::npos && ts.size() < 19 &&
              (ts == "0" || ts[0] != '0'))
      << "timestamp " << ts;
  EXPECT_GE(std::stoll(ts), before);
  EXPECT_LE(std::stoll(ts), after);
}

// The timeout of runs that must end at once: a run that outlives it hung.
inline constexpr int kHangGuardSeconds = 20;

// A FIFO at `host_path`: opening it for reading blocks until a writer comes.
inline void make_fifo(const std::string& host_path) {
  ASSERT_EQ(::mkfifo(host_path.c_str(), 0644), 0) << host_path << ": " << std::strerror(errno);
}

// Uids for cases that run as another user: nobody, and one that has no
// entry in the password database.
inline constexpr uid_t kNobody = 65534;
inline constexpr uid_t kNoPasswdEntry = 54321;

// A run as `uid` (its gid the same number) with these arguments and exactly
// this environment.
inline RunOptions as_user(uid_t uid, std::vector<std::string> args,
                          std::map<std::string, std::string> env) {
  RunOptions opts;
  opts.uid = uid;
  opts.gid = uid;
  opts.args = std::move(args);
  opts.env = std::move(env);
  return opts;
}

// bash installed at its port's version in core, curl without a port: a
// report from the database lists curl alone.
inline const Packages kBashAndCurl = {{"bash", "5.2.21-1"}, {"curl", "8.4.0-1"}};
inline const std::string kBashAndCurlReport = kHeader + row("curl", "8.4.0-1", "N/A");

class BashAndCurlTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sb.file("/etc/prt-get.conf", conf_text({"/usr/ports/core"}));
    port(sb, "/usr/ports/core", "bash", "5.2.21", "1");
    database(sb, kBashAndCurl);
  }
};

}  // namespace e2e
