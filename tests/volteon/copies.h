// A copy of the program in a process of its own, started as the program's
// main starts it (copy_driver.cpp, whose path QV_COPY_DRIVER names), and
// its user's hands: actions through its main menu, File > Exit, or a kill.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace copytest {

// How long a copy may take over one action (its start-up included): many
// times what it needs on a loaded machine, well inside the test's timeout.
inline constexpr int kPatienceMs = 60000;

// Where a copy is started from, as a terminal starts it: its working
// folder (empty: the test's own) and the words of its command line.
struct TStart {
  std::string folder;
  std::vector<std::string> commandLine;
};

// A running copy of the program and its user's hands.
class TCopy {
public:
  // Starts a copy; `answers` answer the message boxes of its start-up.
  explicit TCopy(const std::vector<std::string>& answers = {}, const TStart& start = {}) {
    int toCopy[2], fromCopy[2];
    EXPECT_EQ(::pipe2(toCopy, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(fromCopy, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toCopy[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromCopy[1], 1);
    if (!start.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, start.folder.c_str());
    std::vector<std::string> args{QV_COPY_DRIVER};
    args.insert(args.end(), answers.begin(), answers.end());
    if (!start.commandLine.empty()) {
      args.push_back("--");
      args.insert(args.end(), start.commandLine.begin(), start.commandLine.end());
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, QV_COPY_DRIVER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toCopy[0]);
    ::close(fromCopy[1]);
    in_ = toCopy[1];
    out_ = fromCopy[0];
    EXPECT_EQ(spawned, 0) << QV_COPY_DRIVER;
    if (spawned != 0) pid_ = -1;
    startUp_ = Until("ready");
  }
  ~TCopy() {
    if (pid_ > 0) Kill();
    ::close(in_);
    ::close(out_);
  }
  TCopy(const TCopy&) = delete;
  TCopy& operator=(const TCopy&) = delete;

  // What the copy told while it started (its message boxes).
  const std::vector<std::string>& StartUp() const { return startUp_; }
  // An action of its user; what the copy told meanwhile.
  std::vector<std::string> Do(const std::string& action) {
    const std::string line = action + "\n";
    EXPECT_EQ(::write(in_, line.data(), line.size()), ssize_t(line.size())) << action;
    return Until("done");
  }
  // The labels of its top structure's modules, joined by ",".
  std::string Modules() {
    for (const std::string& line : Do("modules"))
      if (line.rfind("modules ", 0) == 0) return line.substr(8);
    return "(no answer)";
  }
  std::string Folder() {
    for (const std::string& line : Do("folder"))
      if (line.rfind("folder ", 0) == 0) return line.substr(7);
    return std::string();
  }
  // The sound port that plays and, on the sound card, its output.
  std::string Port() {
    for (const std::string& line : Do("port"))
      if (line.rfind("port ", 0) == 0) return line.substr(5);
    return "(no answer)";
  }
  // The main window's title.
  std::string Title() {
    for (const std::string& line : Do("title"))
      if (line.rfind("title ", 0) == 0) return line.substr(6);
    return "(no answer)";
  }
  // The path of the file the copy's ensemble belongs to, as its crash
  // restore would note it.
  std::string EnsemblePath() {
    for (const std::string& line : Do("path"))
      if (line.rfind("path ", 0) == 0) return line.substr(5);
    return "(no answer)";
  }
  // File > Exit; the copy ends normally.
  void Quit() {
    Do("quit");
    int status = 0;
    ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  // File > Exit chosen in its main menu; the copy ends normally. What it
  // told as it ended (its end's messages).
  std::vector<std::string> Exit() {
    std::vector<std::string> told = Do("exit");
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return told;
  }
  // An action during which the copy kills itself (a probe at its disk's
  // edge, kill-at): whether it ended so, as a crash ends it.
  bool KilledDuring(const std::string& action) {
    const std::string line = action + "\n";
    EXPECT_EQ(::write(in_, line.data(), line.size()), ssize_t(line.size())) << action;
    // What it tells until it ends; the end of its output is its end.
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      const int ready = ::poll(&p, 1, kPatienceMs);
      if (ready < 0 && errno == EINTR) continue;
      char chunk[4096];
      const ssize_t n = ready > 0 ? ::read(out_, chunk, sizeof chunk) : -1;
      if (n == 0) break;
      if (n < 0 && ready > 0 && errno == EINTR) continue;
      if (n < 0) {
        ADD_FAILURE() << "the copy did not end in time";
        Kill();
        return false;
      }
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // Killed as a crash, a power cut or a kill -9 ends it.
  void Kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t Pid() const { return pid_; }

private:
  // The "@@" lines (without their mark) up to `last`, which ends them.
  std::vector<std::string> Until(const std::string& last) {
    std::vector<std::string> lines;
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        const std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (line.rfind("@@ ", 0) != 0) continue; // what else the copy prints
        if (line.substr(3) == last) return lines;
        lines.push_back(line.substr(3));
        continue;
      }
      pollfd p{out_, POLLIN, 0};
      const int ready = ::poll(&p, 1, kPatienceMs);
      if (ready < 0 && errno == EINTR) continue;
      char chunk[4096];
      const ssize_t n = ready > 0 ? ::read(out_, chunk, sizeof chunk) : -1;
      if (n <= 0) {
        ADD_FAILURE() << "the copy did not answer \"" << last << "\"" << (ready == 0 ? " in time" : ": it ended");
        return lines;
      }
      buffer_.append(chunk, size_t(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  std::vector<std::string> startUp_;
};

inline std::vector<std::string> Boxes(const std::vector<std::string>& told) {
  std::vector<std::string> boxes;
  for (const std::string& line : told)
    if (line.rfind("box ", 0) == 0) boxes.push_back(line.substr(4));
  return boxes;
}

inline constexpr char kRestoreQuestion[] =
    "The program did not terminate correctly last time.\nDo you want to restore the ensemble?";
// The question as a copy tells it: its caption, and its text on one line.
inline constexpr char kRestoreBox[] =
    "Volteon|The program did not terminate correctly last time.\\nDo you want to restore the ensemble?";

} // namespace copytest
