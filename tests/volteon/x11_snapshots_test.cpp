// Snapshots as a person meets them on the X server: stored in the Snapshots
// dialog, recalled from the Instrument Control Box, by a program change on
// the keyboard's MIDI port and by Reload; the box shows on the screen the
// snapshot that plays, whichever way it was recalled, and an ensemble
// opened from its file starts on the same snapshot whatever played before.
#include "tests/volteon/x11_screen.h"
#include "tests/volteon/x11_session.h"

#include "pc/midi/mmmidi.h"
#include "pc/sky/dlg.h"
#include "platform/seq.h"
#include "src/engine/module_types.h"
#include "src/mod/instr.h"
#include "src/volteon/aboutdlg.h"
#include "src/volteon/commands.h"
#include "src/volteon/ctrlview.h"
#include "src/volteon/instrdlg.h"
#include "src/volteon/panelwnd.h"
#include "src/volteon/snapdlg.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>

#include <string>
#include <utility>

namespace {

constexpr char kKeys[] = "Keys:A";
using x11screen::kPatienceMs;

class Snapshots : public x11screen::Screen {
protected:
  void SetUp() override {
    Session::SetUp();
    if (HasFatalFailure()) return;
    // The keyboard the user chose in the MIDI settings; no ensemble of an
    // earlier test to open again.
    keys = ports.AddInput(kKeys);
    WriteSettingStr(TStr("Midi1"), TStr(kKeys));
    DeleteSetting(TStr(setting::LastEnsPath));
    previousPorts = platform::SetMidiSystem(&ports);
    ASSERT_NO_FATAL_FAILURE(Begin());
  }
  void TearDown() override {
    Session::TearDown();
    platform::SetMidiSystem(previousPorts);
  }

  static QImage Shown(const QWidget* w) { return x11screen::Strokes(x11real::Grab(w)); }
  QWidget* Control(int32_t id) { return MainFrame()->findChild<QWidget*>(QStringLiteral("ctl%1").arg(id)); }
  QComboBox* SnapList() { return qobject_cast<QComboBox*>(Control(boxid::kSnapList)); }
  // A click on a control of the control box, as the user's.
  void ClickControl(int32_t id) {
    QWidget* w = Control(id);
    ASSERT_NE(w, nullptr) << id;
    ASSERT_TRUE(w->isEnabled()) << id << " is greyed";
    x11real::Click(x11real::Global(w, w->rect().center()));
  }
  // A click on a control of a dialog that the program shows.
  static void ClickInDialog(QDialog& d, int32_t id) {
    QWidget* w = FindDlgControl(&d, id);
    ASSERT_NE(w, nullptr) << id;
    x11real::Click(x11real::Global(w, w->rect().center()));
  }
  static void ShowDialog(QDialog& d) {
    ASSERT_TRUE(x11real::Focus(&d)) << "the dialog shows and takes the keyboard";
  }

  // The fader's cap dragged up or down on the panel, as the hand does.
  void DragFader(int dy) {
    QWidget* port = panel->GetDWnd()->viewport();
    const TArea op = view->GetOperatingArea();
    const QPoint grip(view->GetOrigin().X() + op.Left() + 10, view->GetOrigin().Y() + op.Top() + op.Height() / 2);
    const int32_t before = fader->GetControlStep();
    x11real::Drag(x11real::Global(port, grip), x11real::Global(port, grip + QPoint(0, dy)));
    ASSERT_TRUE(x11real::WaitFor([&] { return fader->GetControlStep() != before; }, kPatienceMs))
        << "the drag moves the fader";
  }
  // The Snapshots dialog, opened by the control box's button: the number
  // and the label typed, then Store.
  void Store(int number, const char* label) {
    skytest::ModalScript script([&](QDialog& d) {
      ShowDialog(d);
      qobject_cast<QLineEdit*>(FindDlgControl(&d, snapdlg::kNumber))->setText(QString::number(number));
      qobject_cast<QLineEdit*>(FindDlgControl(&d, snapdlg::kName))->setText(QString::fromUtf8(label));
      ClickInDialog(d, snapdlg::kStore);
      x11real::WaitFor([&d] { return !d.isVisible(); }, kPatienceMs);
    });
    ClickControl(boxid::kSnapDialog);
    ASSERT_TRUE(x11real::WaitFor([&] { return instr->IsSnapStored(number - 1); }, kPatienceMs))
        << "snapshot " << number << " is stored";
  }
  // The strokes the screen shows of the snapshot list once it holds the
  // text.
  QImage ListShowing(const QString& text) {
    QComboBox* list = SnapList();
    EXPECT_TRUE(x11real::WaitFor([&] { return list->currentText() == text; }, kPatienceMs))
        << "the list holds " << list->currentText().toStdString();
    QImage last = Shown(list);
    x11real::WaitFor([&] {
      const QImage now = Shown(list);
      return std::exchange(last, now) == now;
    }, kPatienceMs);
    return last;
  }

  // A program change played on the keyboard, on the instrument's channel.
  void ProgramChange(uint8_t program) {
    auto* midi = dynamic_cast<TMultiMediaMidi*>(Ens()->GetMidi());
    ASSERT_NE(midi, nullptr);
    ASSERT_TRUE(ports.Inject(keys, {uint8_t(0xC0 | instr->GetChannelIndex()), program}));
    ASSERT_TRUE(midi->SyncMessages());
  }
  // Recall by MIDI ticked in the Instrument Properties of the control box's
  // instrument, and OK.
  void RecallByMidi() {
    skytest::ModalScript script([&](QDialog& d) {
      ShowDialog(d);
      ClickInDialog(d, instrdlg::kRecallByMidi);
      x11real::RunFor(100);
      ClickInDialog(d, kIdOk);
      x11real::WaitFor([&d] { return !d.isVisible(); }, kPatienceMs);
    });
    ClickControl(boxid::kProperties);
    ASSERT_TRUE(x11real::WaitFor([&] { return instr->IsSnapRecallByMidi(); }, kPatienceMs))
        << "the OK of the Instrument Properties switches recall by MIDI on";
  }
  // File > New Ensemble and File > Open... with the mouse; "Save changes?"
  // is answered No when the ensemble before was changed.
  void FileMenu(const QString& item) {
    if (!Ens()->IsClean()) gui.QueueAnswer(kAnswerNo);
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"File", item}));
    ASSERT_TRUE(x11real::WaitFor([this] { return TopWnd() && Drawn(TopWnd()); }, kPatienceMs));
  }

  static constexpr int kAnswerNo = 3;
  platform::FakeMidis ports;
  int32_t keys = 0;
  platform::MidiSystem* previousPorts = nullptr;
  KSModul* synth = nullptr;
  KSModul* fader = nullptr;
  KInstr* instr = nullptr;
  TPanelWnd* panel = nullptr;
  TFaderView* view = nullptr;
};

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
// "2 - Dark", and is saved. Its file is opened once a program change
// recalled Bright, and again, after File > New, once one recalled Dark.
// Each open shows the same in the snapshot list on the screen: the first
// snapshot, which every new instrument starts on, not the one that played
// before; and Reload recalls it, moving the fader from where it was saved.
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
    const QImage shown = ListShowing(QStringLiteral("1 - Bright"));
    if (firstOpen.isNull()) firstOpen = shown;
    EXPECT_EQ(shown, firstOpen) << "the list shows what it showed after the first open";
    Keep({}, std::string("snapshots ") + r.name);
    // The fader stands where it was saved; Reload recalls what the list
    // shows.
    ASSERT_EQ(fader->GetControlStep(), dark);
    ASSERT_NO_FATAL_FAILURE(ClickControl(boxid::kSnapReload));
    EXPECT_TRUE(x11real::WaitFor([&] { return fader->GetControlStep() == bright; }, kPatienceMs))
        << "Reload recalls 1 - Bright";
    EXPECT_EQ(ListShowing(QStringLiteral("1 - Bright")), firstOpen);
  }
  for (const testkit::ScriptedHost::Box& b : gui.Boxes())
    EXPECT_EQ(b.text.rfind("Save changes to ", 0), 0u) << "unexpected message: " << b.text;
}

} // namespace
