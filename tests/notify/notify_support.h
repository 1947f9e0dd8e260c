// Support for the notify tests: helper processes, a private session bus
// with a recording notification service, and the checks of what the tool
// wrote.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/sandbox.h"

namespace notify_test {

using Env = std::map<std::string, std::string>;

struct Captured {
  int status = -1;  // exit status, or -1 when the process did not exit
  std::string out, err;
};

// Runs a program to its end with exactly this environment.
Captured capture(const std::vector<std::string>& argv, const Env& env);

// Empty when every one of these programs exists and is executable, else
// which one is missing.
std::optional<std::string> missing_program(const std::vector<std::string>& paths);

// A program started in the background and ended (SIGTERM, then waited for)
// when this object goes.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const Env& env, int stdout_fd,
             const std::string& stderr_path);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  bool running();

 private:
  pid_t pid_ = -1;
};

inline constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
inline constexpr const char* kDebianPython = "/usr/bin/python3";
inline constexpr const char* kValgrind = "/usr/bin/valgrind";

// A dbus-daemon of its own on a socket in a fresh directory, with a
// configuration that names no service directories, so no installed
// notification daemon can be activated on it; and, once started, the
// python3-dbusmock notification daemon, which records every call.
class PrivateSessionBus {
 public:
  PrivateSessionBus();  // throws std::runtime_error when the bus cannot start
  ~PrivateSessionBus();
  const std::string& address() const { return address_; }
  // Starts the service, listing python3-dbusmock's default capabilities
  // (body-markup among them) or, when given, these, separated by spaces.
  // Throws when the service never appears.
  void start_notification_service(const std::optional<std::string>& capabilities = std::nullopt);
  // Ends the service: the name has no owner until it is started again.
  void stop_notification_service();
  // Ends the service and the bus, then starts a new bus on the same socket,
  // without a service; address() is then the new bus's.
  void restart();
  // The Notify calls recorded since the last clear, as JSON objects with
  // app_name, replaces_id, app_icon, summary, body, actions, hints and
  // expire_timeout.
  nlohmann::json notify_calls() const;
  void clear_calls() const;

 private:
  Captured client(const std::string& command) const;
  void start_daemon();
  std::string dir_, address_;
  std::optional<Background> daemon_, service_;
};

// The tool's programs and test files, from the build.
std::string standin_dir();  // libnotify.so.4 stand-in
std::string standin_without_error_free_dir();
std::string real_libnotify();  // the real libnotify.so.4's path

// Replaces every address ("0x" and hexadecimal digits) by <A>, <B>, ... in
// the order in which distinct addresses first appear, so that a log can be
// compared whole while still showing which calls got the same pointer.
std::string name_addresses(const std::string& text);

// The lines of a text, without their line feeds (a last line without one
// counts too).
std::vector<std::string> lines_of(const std::string& text);

}  // namespace notify_test

// In CI a missing tool fails the test; elsewhere the test is skipped.
#define NOTIFY_REQUIRE_PROGRAMS(...) \
  DOVI_E2E_REQUIRE("program", ::notify_test::missing_program({__VA_ARGS__}))
