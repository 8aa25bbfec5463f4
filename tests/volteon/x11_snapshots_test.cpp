// Snapshots as a person meets them on the X server: stored in the Snapshots
// dialog, recalled from the Instrument Control Box, by a program change on
// the keyboard's MIDI port and by Reload; the box shows on the screen the
// snapshot that plays, whichever way it was recalled, an ensemble opened
// from its file starts on the same snapshot whatever played before, and
// Undo and Redo bring back the snapshot that played with what they read.
#include "tests/volteon/x11_snapshots.h"

namespace {

using x11screen::kPatienceMs;
using x11snapshots::Snapshots;

// Snapshot 1 "Snap 1" recalled from the list, then snapshot 5 "Bright" by a
// program change on the keyboard: the list shows "5 - Bright" as it did
// when 5 was stored, and Reload brings back 5, which the list shows.
TEST_F(Snapshots, TheInstrumentBarShowsTheSnapshotThatPlays) {
  // An instrument with a fader on its panel, which is in front.
  {
    TUpdateBracket bracket;
    TStructureChange change(Top());
    synth = Top()->InsertModule(kTypeInstrument, kPlaceNext, true);
    ASSERT_NE(synth, nullptr);
    synth->SetLabel(TStr("Synth"));
    fader = synth->InsertModule(kTypeFader, kPlaceNextPanel, true);
    ASSERT_NE(fader, nullptr);
  }
  instr = synth->GetOwnInstr();
  synth->OpenPanel(false);
  panel = dynamic_cast<TPanelWnd*>(synth->GetPanelWnd());
  ASSERT_NE(panel, nullptr);
  view = dynamic_cast<TFaderView*>(fader->GetInstrCtrlView());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(x11real::WaitFor([&] { return Drawn(panel) && view->IsVisible(); }, kPatienceMs));
  QWidget* port = panel->GetDWnd()->viewport();
  x11real::Click(x11real::Global(port, QPoint(port->width() - 6, port->height() - 6)));
  ASSERT_TRUE(x11real::WaitFor([&] { return app->GetCurrentInstr() == instr; }, kPatienceMs))
      << "a click into its panel makes Synth current";

  // Two snapshots of two fader positions.
  ASSERT_NO_FATAL_FAILURE(DragFader(-30));
  const int32_t snap1 = fader->GetControlStep();
  ASSERT_NO_FATAL_FAILURE(Store(1, "Snap 1"));
  ASSERT_NO_FATAL_FAILURE(DragFader(40));
  const int32_t snap5 = fader->GetControlStep();
  ASSERT_NE(snap1, snap5);
  ASSERT_NO_FATAL_FAILURE(Store(5, "Bright"));
  const QImage showsBright = ListShowing(QStringLiteral("5 - Bright"));

  // Snapshot 1 chosen in the list.
  QComboBox* list = SnapList();
  ASSERT_NO_FATAL_FAILURE(ClickControl(boxid::kSnapList));
  QAbstractItemView* entries = list->view();
  ASSERT_TRUE(x11real::WaitFor([&] { return entries->isVisible(); }, kPatienceMs)) << "the list opens";
  const QRect first = entries->visualRect(list->model()->index(0, 0));
  x11real::Click(x11real::Global(entries->viewport(), first.center()));
  ASSERT_TRUE(x11real::WaitFor([&] { return fader->GetControlStep() == snap1; }, kPatienceMs))
      << "choosing 1 - Snap 1 recalls it";
  const QImage showsSnap1 = ListShowing(QStringLiteral("1 - Snap 1"));
  ASSERT_NE(showsSnap1, showsBright);

  // Snapshot Recall by MIDI, ticked in the Instrument Properties.
  ASSERT_NO_FATAL_FAILURE(RecallByMidi());
  // The box has shown all it was asked to show so far.
  ASSERT_EQ(ListShowing(QStringLiteral("1 - Snap 1")), showsSnap1);

  // Program 4 (snapshot 5) on the keyboard's port.
  ASSERT_NO_FATAL_FAILURE(ProgramChange(4));
  ASSERT_TRUE(x11real::WaitFor([&] { return fader->GetControlStep() == snap5; }, kPatienceMs))
      << "the program change recalls snapshot 5";
  EXPECT_TRUE(x11real::WaitFor([&] { return Shown(list) == showsBright; }, kPatienceMs))
      << "the Instrument Control Box shows 5 - Bright on the screen; it holds " << list->currentText().toStdString();

  // Reload brings back what the list shows.
  ASSERT_NO_FATAL_FAILURE(DragFader(-50));
  ASSERT_NE(fader->GetControlStep(), snap5);
  ASSERT_NO_FATAL_FAILURE(ClickControl(boxid::kSnapReload));
  EXPECT_TRUE(x11real::WaitFor([&] { return fader->GetControlStep() == snap5; }, kPatienceMs))
      << "Reload recalls snapshot 5";
  EXPECT_TRUE(x11real::WaitFor([&] { return Shown(list) == showsBright; }, kPatienceMs))
      << "the list still shows 5 - Bright";
  skytest::SaveShot(x11real::Grab(MainFrame()), "x11_snapshots.png");
  for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "unexpected message: " << b.text;
}

// The ensemble's own instrument keeps two snapshots, "1 - Bright" and
// "2 - Dark", and is saved while Dark plays. Its file is opened once a
// program change recalled Bright, and again, after File > New, once one
// recalled Dark. Each open shows the same in the snapshot list on the
// screen: the snapshot the saved fader holds, Dark, not the one that played
// before; and Reload recalls it, leaving the fader where it was saved.
TEST_F(Snapshots, AnOpenedEnsembleShowsTheSameSnapshotWhateverPlayedBefore) {
  // A fader inserted from the Insert menu into the ensemble; Goto Panel
  // shows it on the ensemble's panel.
  ASSERT_NO_FATAL_FAILURE(ClickCanvas(TPnt(160, 40)));
  ASSERT_NO_FATAL_FAILURE(MenuByMouse({"Insert", "Panel", "Fader"}));
  fader = Find(kTypeFader);
  ASSERT_NE(fader, nullptr);
  x11real::Tap("ctrl+b");
  ASSERT_TRUE(x11real::WaitFor([&] {
    panel = dynamic_cast<TPanelWnd*>(Top()->GetPanelWnd());
    return panel && Drawn(panel);
  }, kPatienceMs)) << "Goto Panel opens the ensemble's panel";
  view = dynamic_cast<TFaderView*>(fader->GetEnsCtrlView());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(x11real::WaitFor([&] { return view->IsVisible(); }, kPatienceMs));
  instr = Top()->GetOwnInstr();
  ASSERT_TRUE(x11real::WaitFor([&] { return app->GetCurrentInstr() == instr; }, kPatienceMs))
      << "the control box shows the ensemble's instrument";

  ASSERT_NO_FATAL_FAILURE(RecallByMidi());
  ASSERT_NO_FATAL_FAILURE(DragFader(-60));
  const int32_t bright = fader->GetControlStep();
  ASSERT_NO_FATAL_FAILURE(Store(1, "Bright"));
  ASSERT_NO_FATAL_FAILURE(DragFader(30));
  const int32_t dark = fader->GetControlStep();
  ASSERT_NE(bright, dark);
  ASSERT_NO_FATAL_FAILURE(Store(2, "Dark"));
  const std::string path = home + "/snapshots.ens";
  gui.QueueFileChoice(path);
  ASSERT_NO_FATAL_FAILURE(MenuByMouse({"File", "Save Ensemble As..."}));
  ASSERT_TRUE(x11real::WaitFor([&] { return Ens()->IsClean() != 0; }, kPatienceMs)) << "the ensemble is saved";

  struct Round {
    const char* name;
    uint8_t program; // recalled before the open
    const char* plays;
    bool newFirst; // File > New before the open
  };
  const Round rounds[] = {
      {"opened after 1 - Bright played", 0, "1 - Bright", false},
      {"opened after 2 - Dark played, and File > New", 1, "2 - Dark", true},
  };
  QImage firstOpen;
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(ProgramChange(r.program));
    ASSERT_TRUE(x11real::WaitFor([&] { return fader->GetControlStep() == (r.program == 0 ? bright : dark); },
                                 kPatienceMs))
        << "the program change recalls " << r.plays;
    ListShowing(QString::fromUtf8(r.plays));
    if (r.newFirst) {
      ASSERT_NO_FATAL_FAILURE(FileMenu("New Ensemble"));
    }
    gui.QueueFileChoice(path);
    ASSERT_NO_FATAL_FAILURE(FileMenu("Open..."));
    instr = Top()->GetOwnInstr();
    fader = Find(kTypeFader);
    ASSERT_TRUE(instr && fader);
    ASSERT_TRUE(x11real::WaitFor([&] { return app->GetCurrentInstr() == instr; }, kPatienceMs))
        << "the control box shows the ensemble's instrument";
    const QImage shown = ListShowing(QStringLiteral("2 - Dark"));
    if (firstOpen.isNull()) firstOpen = shown;
    EXPECT_EQ(shown, firstOpen) << "the list shows what it showed after the first open";
    Keep({}, std::string("snapshots ") + r.name);
    // The fader stands where it was saved; Reload recalls what the list
    // shows, which leaves it there.
    ASSERT_EQ(fader->GetControlStep(), dark);
    ASSERT_TRUE(x11real::WaitFor([&] {
      panel = dynamic_cast<TPanelWnd*>(Top()->GetPanelWnd());
      view = dynamic_cast<TFaderView*>(fader->GetEnsCtrlView());
      return panel && Drawn(panel) && view && view->IsVisible();
    }, kPatienceMs)) << "the ensemble's panel shows again";
    ASSERT_NO_FATAL_FAILURE(DragFader(-20));
    ASSERT_NO_FATAL_FAILURE(ClickControl(boxid::kSnapReload));
    EXPECT_TRUE(x11real::WaitFor([&] { return fader->GetControlStep() == dark; }, kPatienceMs))
        << "Reload recalls 2 - Dark";
    EXPECT_EQ(ListShowing(QStringLiteral("2 - Dark")), firstOpen);
  }
  for (const testkit::ScriptedHost::Box& b : gui.Boxes())
    EXPECT_EQ(b.text.rfind("Save changes to ", 0), 0u) << "unexpected message: " << b.text;
}

// ---------------------------------------------------------------------------
// Undo and Redo

class SnapshotsUndo : public x11snapshots::SoundingInstrument {};

// After Undo, and after Redo, the instrument plays what the state read
// holds, the control box names the snapshot that goes with it, and Reload
// recalls that snapshot, leaving the sound as it was: for the ensemble's
// own instrument and for one inside it, with the snapshot recalled before
// the edit (an Insert from the menu) or after it. A slot never stored
// that was current comes back as current too: the bar shows its first
// entry, and Reload changes nothing.
TEST_F(SnapshotsUndo, UndoAndRedoKeepTheSnapshotThatPlays) {
  constexpr int32_t kNone = -1;
  struct Case {
    const char* name;
    bool nested;
    int32_t before, after;          // recalled before and after the edit
    int32_t undoPlays, undoShows;   // after Undo
    int32_t redoPlays, redoShows;   // after Redo (none: no Redo)
  };
  const Case cases[] = {
      {"the ensemble's instrument, recalled before the edit, Undo", false, kHigh, kNone, kHigh, kHigh, kNone, kNone},
      {"the ensemble's instrument, recalled before the edit, Redo", false, kHigh, kNone, kHigh, kHigh, kHigh, kHigh},
      {"the ensemble's instrument, recalled after the edit, Undo", false, kHigh, kLow, kHigh, kHigh, kNone, kNone},
      {"the ensemble's instrument, recalled after the edit, Redo", false, kHigh, kLow, kHigh, kHigh, kLow, kLow},
      {"the ensemble's instrument, a slot never stored recalled before the edit", false, kNeverStored, kNone, kHigh,
       kLow, kNone, kNone},
      {"an inner instrument, recalled before the edit, Undo", true, kHigh, kNone, kHigh, kHigh, kNone, kNone},
      {"an inner instrument, recalled before the edit, Redo", true, kHigh, kNone, kHigh, kHigh, kHigh, kHigh},
      {"an inner instrument, recalled after the edit, Undo", true, kHigh, kLow, kHigh, kHigh, kNone, kNone},
      {"an inner instrument, a slot never stored recalled before the edit", true, kNeverStored, kNone, kHigh, kLow,
       kNone, kNone},
      {"an inner instrument, recalled after the edit, Redo", true, kHigh, kLow, kHigh, kHigh, kLow, kLow},
  };
  int edits = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (edits == 0 || c.nested != nested) {
      if (edits > 0) {
        ASSERT_NO_FATAL_FAILURE(StartAfresh());
      }
      nested = c.nested;
      ASSERT_NO_FATAL_FAILURE(SetUpInstrument());
    }
    // High plays; then the recall before the edit.
    ASSERT_NO_FATAL_FAILURE(Recall(kHigh));
    if (c.before != kHigh) {
      ASSERT_NO_FATAL_FAILURE(Recall(c.before));
    }
    // The edit: a Constant from the Insert menu into the ensemble, each
    // case's beside the last (a Redo keeps it).
    const int spot = edits++ % 6;
    ASSERT_NE(InsertInto(TopWnd(), kTypeConstant, TPnt(40 + 120 * (spot % 3), 190 + 60 * (spot / 3))), nullptr);
    const int32_t constants = Constants();
    if (c.after != kNone) {
      ASSERT_NO_FATAL_FAILURE(Recall(c.after));
    }
    x11real::Tap("ctrl+z");
    ASSERT_TRUE(x11real::WaitFor([&] { return Constants() == constants - 1; }, kPatienceMs)) << "Undo";
    // A case that fails goes no further; the next starts afresh from High.
    if (!ExpectPlaying(c.undoPlays, c.undoShows, "after Undo") || c.redoPlays == kNone) continue;
    x11real::Tap("ctrl+y");
    ASSERT_TRUE(x11real::WaitFor([&] { return Constants() == constants; }, kPatienceMs)) << "Redo";
    ExpectPlaying(c.redoPlays, c.redoShows, "after Redo");
  }
  Keep({}, "snapshots after undo and redo");
  for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "unexpected message: " << b.text;
}

} // namespace
