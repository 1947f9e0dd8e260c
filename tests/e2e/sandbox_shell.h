// A shell kept running in a sandbox's namespace, for cases that change the
// fixture while a program runs: the test sends it commands one at a time,
// and reads the lines of one program it started in the background as they
// come.
//
// The shell is bash, started through scripts/sandbox.sh over the sandbox's
// fixture, as root, with HOME and XDG_CACHE_HOME of the sandbox and a PATH.
// Changes made through it are made inside the namespace, where the program
// sees them (a change to the fixture from outside would not reach the
// overlay's events). The background program's standard output is a pipe the
// test reads; its standard error goes to a file in the sandbox's scratch
// space.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sandbox.h"

namespace e2e {

class SandboxShell {
 public:
  explicit SandboxShell(Sandbox& sb);
  ~SandboxShell();  // kills the shell and its program, and reaps the shell
  SandboxShell(const SandboxShell&) = delete;
  SandboxShell& operator=(const SandboxShell&) = delete;

  struct Result {
    std::string out;  // the command's standard output
    int status = -1;  // its exit status; -1 when the shell did not answer
  };
  // Runs `command` in the shell and waits for it (at most `timeout`).
  Result sh(const std::string& command, std::chrono::seconds timeout = std::chrono::seconds(30));

  // Starts `command` (a shell word list, "$DOVI watch -j" say: $DOVI is the
  // binary under test) in the background with its standard output on the
  // pipe that next_line() reads. One program per shell.
  void start(const std::string& command);

  // The next whole line of the program (without its line feed), or nothing
  // when none comes within `timeout` or the program's output ended.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout);

  // Every line that comes until none has come for `quiet`.
  std::vector<std::string> lines_until_quiet(std::chrono::milliseconds quiet);

  // Whether the program's output reached its end within `timeout`: every
  // writer closed it, so the program ended.
  bool output_ends_within(std::chrono::milliseconds timeout);

  // Whether the program's output pipe came to hold all it can within
  // `timeout`, the test reading none of it: a program writing more then
  // waits for the test to read.
  bool output_fills_within(std::chrono::milliseconds timeout);

  // Makes a FIFO at `path` (a path inside the sandbox) that the shell holds
  // open and never reads, filled to the brim: a full pipe for the program's
  // standard error. Whether that succeeded.
  bool hold_full_fifo(const std::string& path);

  // Closes the test's end of the program's output: its reader goes away.
  void close_reader();

  // The program's exit status, once it ended (waited for in the shell).
  int wait_program();

  // What the program wrote to standard error so far.
  std::string program_stderr() const;

 private:
  bool read_more(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline);

  Sandbox& sb_;
  pid_t pid_ = -1;
  int command_fd_ = -1;  // the shell's standard input
  int answer_fd_ = -1;   // the shell's standard output
  int lines_fd_ = -1;    // the program's standard output
  std::string answers_, lines_;
  bool started_ = false;
};

}  // namespace e2e
