// An instrument's snapshots met again once its ensemble is read from a
// file, on the X server as a person meets them: the program started anew
// on the last ensemble, the file opened after File > New, and a killed
// copy's work restored at the next start. The files keep no current
// snapshot; the control box names the one whose values the controls hold,
// and Reload leaves the sound as it is. A control moved after the recall
// leaves the first entry named, and Reload recalls it.
#include "tests/volteon/copies.h"
#include "tests/volteon/x11_snapshots.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using x11screen::kPatienceMs;

class SnapshotReads : public x11snapshots::SoundingInstrument {
protected:
  // The program started again; its top structure window, which the start
  // puts over the panels, goes back to the right as the set-up placed it.
  void StartAgain() {
    ASSERT_NO_FATAL_FAILURE(Begin());
    Place(TopWnd()->GetDWnd(), QRect(540, 0, 450, 330));
  }
  // File > New Ensemble, then File > Open... with the path.
  void OpenAfterNew(const std::string& path) {
    ASSERT_NO_FATAL_FAILURE(FileMenu("New Ensemble"));
    gui.QueueFileChoice(path);
    ASSERT_NO_FATAL_FAILURE(FileMenu("Open..."));
  }
  // The program ends normally, a copy of it opens the file, inserts a
  // Sawtooth (silent: nothing is wired to it), waits for its work to be
  // kept and is killed; the next start offers its work, and OK restores it.
  void RestoreKilledCopy(const std::string& path) {
    Session::TearDown();
    {
      copytest::TCopy killed;
      killed.Do("open " + path);
      killed.Do("insert");
      killed.Do("settle");
      ASSERT_NE(killed.Modules().find("Sawtooth"), std::string::npos) << "the copy inserts a Sawtooth";
      killed.Kill();
    }
    const size_t boxes = gui.Boxes().size();
    gui.QueueAnswer(0); // OK: restore
    ASSERT_NO_FATAL_FAILURE(StartAgain());
    ASSERT_EQ(gui.Boxes().size(), boxes + 1);
    ASSERT_EQ(gui.Boxes().back().text.find("The program did not terminate correctly last time."), 0u)
        << gui.Boxes().back().text;
    ASSERT_NE(Find(kTypeSawtooth), nullptr) << "the restore holds the copy's insert";
  }
};

// T-Low (slot 1) and T-High (slot 2) stored, T-High recalled by a program
// change and the ensemble saved; then it is read in each way a user reads
// it, for the ensemble's own instrument and for one inside it. Each read
// plays T-High, the bar names "2 - T-High", and Reload keeps the pitch.
TEST_F(SnapshotReads, TheBarNamesTheSnapshotThatPlaysAfterARead) {
  struct Read {
    const char* name;
    std::function<void(const std::string& path)> read;
  };
  const Read reads[] = {
      {"the program started anew, reloading the last ensemble",
       [this](const std::string&) {
         ASSERT_EQ(KSModul::GetReloadLastEns(), 1) << "the program's default";
         Session::TearDown();
         ASSERT_NO_FATAL_FAILURE(StartAgain());
       }},
      {"File > Open after File > New, T-Low played before",
       [this](const std::string& path) {
         ASSERT_NO_FATAL_FAILURE(Recall(kLow));
         ASSERT_NO_FATAL_FAILURE(OpenAfterNew(path));
       }},
      {"a killed copy's work restored at the next start",
       [this](const std::string& path) { ASSERT_NO_FATAL_FAILURE(RestoreKilledCopy(path)); }},
  };
  for (bool inner : {false, true}) {
    SCOPED_TRACE(inner ? "an inner instrument" : "the ensemble's instrument");
    if (inner) {
      ASSERT_NO_FATAL_FAILURE(StartAfresh());
    }
    nested = inner;
    ASSERT_NO_FATAL_FAILURE(SetUpInstrument());
    ASSERT_NO_FATAL_FAILURE(Recall(kLow));
    ASSERT_NO_FATAL_FAILURE(Recall(kHigh));
    const std::string path = home + (inner ? "/inner.ens" : "/top.ens");
    ASSERT_NO_FATAL_FAILURE(SaveAs(path));
    for (const Read& r : reads) {
      SCOPED_TRACE(r.name);
      ASSERT_NO_FATAL_FAILURE(r.read(path));
      EXPECT_TRUE(ExpectPlaying(kHigh, kHigh, r.name));
      Keep({}, std::string(inner ? "an inner instrument, " : "the ensemble's instrument, ") + r.name);
    }
  }
  for (const testkit::ScriptedHost::Box& b : gui.Boxes())
    if (b.text.rfind("Save changes to ", 0) != 0 && b.text.find("did not terminate correctly") == std::string::npos)
      ADD_FAILURE() << "unexpected message: " << b.text;
}

// T-High recalled, then its fader moved a little: no stored snapshot holds
// what plays. Saved and opened after File > New, the moved pitch plays and
// the bar shows its first entry, "1 - T-Low", as for a new instrument;
// Reload recalls T-Low.
TEST_F(SnapshotReads, AControlMovedAfterTheRecallLeavesTheFirstEntryNamed) {
  ASSERT_NO_FATAL_FAILURE(SetUpInstrument());
  ASSERT_NO_FATAL_FAILURE(Recall(kHigh));
  ASSERT_NO_FATAL_FAILURE(DragFader(12));
  const double moved = HeardHz();
  ASSERT_GT(std::fabs(moved - hz[kHigh]), hz[kHigh] * 0.03) << "the moved fader sounds apart from T-High";
  ASSERT_GT(std::fabs(moved - hz[kLow]), hz[kLow] * 0.03) << "and from T-Low";
  const std::string path = home + "/moved.ens";
  ASSERT_NO_FATAL_FAILURE(SaveAs(path));
  ASSERT_NO_FATAL_FAILURE(OpenAfterNew(path));
  ASSERT_NO_FATAL_FAILURE(ShowInBar());
  EXPECT_NEAR(HeardHz(), moved, moved * 0.01) << "the saved fader plays";
  QComboBox* list = SnapList();
  EXPECT_TRUE(x11real::WaitFor([&] { return Shown(list) == bar[kLow]; }, kPatienceMs))
      << "the bar shows " << Entry(kLow).toStdString() << " on the screen; it holds "
      << list->currentText().toStdString();
  Keep({}, "a control moved after the recall, opened");
  ASSERT_NO_FATAL_FAILURE(Reload());
  EXPECT_NEAR(HeardHz(), hz[kLow], hz[kLow] * 0.01) << "Reload recalls " << Name(kLow);
  EXPECT_TRUE(x11real::WaitFor([&] { return Shown(list) == bar[kLow]; }, kPatienceMs))
      << "the bar still shows " << Entry(kLow).toStdString();
  for (const testkit::ScriptedHost::Box& b : gui.Boxes())
    EXPECT_EQ(b.text.rfind("Save changes to ", 0), 0u) << "unexpected message: " << b.text;
}

} // namespace
