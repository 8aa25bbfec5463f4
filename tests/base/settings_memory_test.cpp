// The settings store when memory runs out in the middle of a write. Its own
// binary: it replaces the global allocation functions to fail one chosen
// allocation.
#include "src/base/settings.h"
#include "tests/common/replaced_new.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <string>

namespace {
// While above zero, counts down the allocations of this thread; the one
// that brings it to zero fails.
thread_local long failAfter = 0;
bool Allowed() { return failAfter <= 0 || --failAfter != 0; }

std::string Content(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A name as long as a structure window's place has: its lines do not fit
// in a string's own room, so each step of the write allocates.
constexpr char kPlace[] = "StructureWindowOfTheFirstInstrument";

// A window's place is written whole; memory runs out at one allocation of
// that write after another. Whatever it held back, the next write reaches
// the disk at once (no write of the group stays under way once the group
// has ended), and the write that failed leaves no temporary file behind.
TEST(SettingsMemory, AWriteAfterAGroupThatRanOutOfMemoryReachesTheDisk) {
  testkit::onAllocation = Allowed;
  OpenSettings(TStr("Test settings memory"));
  const std::string path = SettingsFilePath().Std();
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const auto temporaries = [&] {
    std::string found;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().filename().string().find(".qvsave-") != std::string::npos) found += e.path().filename().string() + " ";
    return found;
  };
  // How many allocations a write of a changed place takes, memory to spare.
  failAfter = std::numeric_limits<long>::max();
  WriteSettingArea(TStr(kPlace), TArea(1, 20, 300, 400));
  const long needed = std::numeric_limits<long>::max() - failAfter;
  failAfter = 0;
  ASSERT_GT(needed, 0);
  for (long n = 1; n <= needed; ++n) {
    SCOPED_TRACE("memory runs out at allocation " + std::to_string(n) + " of " + std::to_string(needed));
    const int32_t left = int32_t(10 + n);
    failAfter = n;
    try {
      WriteSettingArea(TStr(kPlace), TArea(left, 20, 300, 400));
    } catch (const std::bad_alloc&) {
      // A write may say so; what counts is what follows.
    }
    failAfter = 0;
    ASSERT_EQ(temporaries(), "");
    WriteSettingInt(TStr("Later"), uint32_t(n));
    ASSERT_NE(Content(path).find("int Later=" + std::to_string(n) + "\n"), std::string::npos) << Content(path);
    // The place written again, as the end of the run writes it, is on the disk whole.
    WriteSettingArea(TStr(kPlace), TArea(left, 20, 300, 400));
    const std::string file = Content(path);
    const std::string lines = "int " + std::string(kPlace);
    for (const std::string& line : {lines + "X0=" + std::to_string(left), lines + "Y0=20", lines + "X1=300",
                                    lines + "Y1=400"})
      ASSERT_NE(file.find(line + "\n"), std::string::npos) << file;
  }
}

} // namespace
