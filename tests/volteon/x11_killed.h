// This test program started once more, in a process of its own, to be
// worked on the screen and killed as a crash ends a program: the test that
// starts it names the one test the copy runs and hands it what it needs in
// environment variables.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

extern char** environ;

namespace x11killed {

// Starts the copy running only the test `name` (a disabled test, which no
// other start runs), with the variables set in its environment alone, in
// the working folder `folder` (the test's own when empty), as a terminal
// there starts it; answers its process id, -1 (and a failure) when it could
// not start.
inline pid_t StartSelf(const std::string& name, const std::vector<std::pair<std::string, std::string>>& vars,
                       const std::string& folder = std::string()) {
  for (const auto& [var, value] : vars) setenv(var.c_str(), value.c_str(), 1);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args{self, "--gtest_filter=" + name, "--gtest_also_run_disabled_tests"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  const int spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  for (const auto& var : vars) unsetenv(var.first.c_str());
  EXPECT_EQ(spawned, 0) << self;
  return spawned == 0 ? child : -1;
}

// Whether the copy has ended, with its wait status; its process id is
// forgotten then.
inline bool Ended(pid_t& child, int& status) {
  if (child <= 0 || ::waitpid(child, &status, WNOHANG) != child) return false;
  child = -1;
  return true;
}

// SIGKILL, as a crash or a power cut ends the copy, and its end waited for.
inline void Kill(pid_t& child) {
  if (child <= 0) return;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  child = -1;
}

} // namespace x11killed
