// The main of every test program: settings and temporary files go to
// private folders so that no test touches the user's own.
#include "tests/common/testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0); // tests never need a display
  setenv("QUORVEX_SETTINGS_DIR", testkit::TempDir("settings").c_str(), 1);
  setenv("XDG_DATA_HOME", testkit::TempDir("data").c_str(), 1); // the user's work folders
  // The temporary folder, where every running copy of the program keeps its
  // undo folder and a start looks for those of runs that did not end: what
  // another test program (or the user's own copy) leaves there is not this
  // one's business.
  setenv("TMPDIR", testkit::TempDir("tmp").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
