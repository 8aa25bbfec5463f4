/*
 * Drives a save through the fault plan in forked children and checks what each run leaves on disk.
 * One undisturbed run counts the save's disk steps. Then, at each chosen step, a run is either
 * killed or meets a full disk, and the parent checks the target, the backup and any leftover
 * temporaries. Every save runs in a child, so the parent's state stays as it was and a kill ends
 * only that child. InChild is the shared fork-and-wait, and Points picks which steps to try.
 */
#include "tests/common/savesafety.h"

#include "platform/fs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testkit {

namespace {

std::string FolderOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// All steps when there are few; otherwise maxPoints steps spread evenly from 0 to steps-1
// inclusive. For example, steps 100 and maxPoints 30 give 0, 3, 6, and so on, with i=29 giving
// 29*99/29 = 99.
std::vector<long> Points(long steps, int maxPoints) {
  std::vector<long> points;
  if (steps <= maxPoints) {
    for (long k = 0; k < steps; ++k) points.push_back(k);
  } else {
    for (int i = 0; i < maxPoints; ++i) points.push_back(long(i) * (steps - 1) / (maxPoints - 1));
  }
  return points;
}

} // namespace

int InChild(const std::function<int()>& body) {
  // Buffered stdio output is flushed before the fork, so none of the parent's pending output is
  // copied into the child.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 1;
    try {
      code = body();
    } catch (...) {
      // A throw escaping body is reported as exit code 2.
      code = 2;
    }
    // _Exit skips destructors and atexit handlers, so the child does not run exit cleanup such as
    // the removal of TempDir's root that the parent still uses.
    std::_Exit(code);
  }
  int status = 0;
  // waitpid is retried until it succeeds, for example after being interrupted by a signal.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

int CountSaveTemps(const std::string& folder) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    n += e.path().filename().string().find(platform::kSaveTempMarker) != std::string::npos;
  return n;
}

std::string SaveTempNames(const std::string& folder) {
  std::string names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.find(platform::kSaveTempMarker) != std::string::npos) names += name + " ";
  }
  return names;
}

long CountSaveSteps(const SaveUnderTest& s) {
  // putOld runs first, so the counted save starts from the same state as the runs that fault it
  // later.
  s.putOld();
  // The child reports its count through a file: exit codes are too small.
  const std::string report = FolderOf(s.target) + "/steps.count";
  int status = InChild([&] {
    // With an empty fault plan the save runs undisturbed, and the steps it took are written to the
    // report file.
    platform::SetFaultPlan({});
    s.save();
    std::ofstream(report) << platform::FaultStepsTaken();
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an undisturbed save failed";
  // atol of an empty or missing report gives 0, which the callers' ASSERT_GT(steps, 2) turns into
  // a failure.
  long steps = std::atol(ReadAll(report).c_str());
  std::filesystem::remove(report);
  return steps;
}

void CheckKilledSaves(const SaveUnderTest& s, int maxPoints) {
  const std::string folder = FolderOf(s.target);
  // The two contents the target may hold.
  s.putOld();
  const std::string oldContent = ReadAll(s.target);
  // One undisturbed save in a child records the new content. Old and new must differ, or a killed
  // save's result could not be told apart.
  ASSERT_EQ(InChild([&] {
              s.save();
              return 0;
            }),
            0);
  const std::string newContent = ReadAll(s.target);
  ASSERT_NE(oldContent, newContent) << "the save must change the file";
  const long steps = CountSaveSteps(s);
  ASSERT_GT(steps, 2);
  for (long k : Points(steps, maxPoints)) {
    SCOPED_TRACE("killed at step " + std::to_string(k) + " of " + std::to_string(steps));
    s.putOld();
    int status = InChild([&] {
      // Step k goes in the first field here and in the second in CheckFullDiskSaves. The parent
      // then requires that the child died by SIGKILL.
      platform::SetFaultPlan({k, -1, 0});
      s.save();
      return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not stopped";
    const std::string now = ReadAll(s.target);
    EXPECT_TRUE(now == oldContent || now == newContent)
        << "the target holds " << now.size() << " bytes, neither the old " << oldContent.size() << " nor the new "
        << newContent.size();
    // The backup is compared only when the new content is in place; with the old content still
    // there, it is not checked.
    if (!s.backup.empty() && now == newContent) {
      EXPECT_EQ(ReadAll(s.backup), oldContent) << "the backup";
    }
    // The next save into the folder sweeps what the killed one left.
    EXPECT_EQ(InChild([&] {
                s.save();
                return 0;
              }),
              0);
    EXPECT_EQ(ReadAll(s.target), newContent);
    EXPECT_EQ(CountSaveTemps(folder), 0) << SaveTempNames(folder);
  }
}

void CheckFullDiskSaves(const SaveUnderTest& s, const std::function<bool(bool threw)>& childCheck, int maxPoints) {
  // Adapts a check that ignores the step to the two-argument form.
  CheckFullDiskSaves(s, std::function<bool(bool, long)>([&](bool threw, long) { return childCheck(threw); }), maxPoints);
}

void CheckFullDiskSaves(const SaveUnderTest& s, const std::function<bool(bool threw, long step)>& childCheck,
                        int maxPoints) {
  const std::string folder = FolderOf(s.target);
  const long steps = CountSaveSteps(s);
  ASSERT_GT(steps, 2);
  for (long k : Points(steps, maxPoints)) {
    SCOPED_TRACE("disk full at step " + std::to_string(k) + " of " + std::to_string(steps));
    s.putOld();
    const std::string oldContent = ReadAll(s.target);
    const std::string oldBackup = s.backup.empty() ? std::string() : ReadAll(s.backup);
    int status = InChild([&] {
      platform::SetFaultPlan({-1, k, 0});
      bool threw = false;
      try {
        s.save();
      } catch (...) {
        threw = true;
      }
      // The plan is cleared before childCheck, so the check's own disk access is not faulted.
      platform::ClearFaultPlan();
      // A failing check ends the child with 3, distinct from the 2 InChild gives for an exception
      // escaping body.
      return childCheck(threw, k) ? 0 : 3;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed save was not reported as it should be";
    EXPECT_EQ(ReadAll(s.target), oldContent);
    EXPECT_EQ(CountSaveTemps(folder), 0) << SaveTempNames(folder);
  }
}

} // namespace testkit
