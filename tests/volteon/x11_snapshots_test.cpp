// Snapshots as a person meets them on the X server: stored in the Snapshots
// dialog, recalled from the Instrument Control Box, by a program change on
// the keyboard's MIDI port and by Reload; the box shows on the screen the
// snapshot that plays, whichever way it was recalled, an ensemble opened
// from its file starts on the same snapshot whatever played before, and
// Undo and Redo bring back the snapshot that played with what they read.
#include "tests/volteon/capture.h"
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

#include <cmath>
#include <string>
#include <utility>
#include <vector>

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
    // Undo as the Preferences of an earlier session left it.
    if (undoOn) WriteSettingInt(TStr(setting::UndoEnabled), 1);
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
  // instrument (and the voices typed, when given), and OK.
  void RecallByMidi(int voices = 0) {
    skytest::ModalScript script([&](QDialog& d) {
      ShowDialog(d);
      if (voices > 0)
        qobject_cast<QLineEdit*>(FindDlgControl(&d, instrdlg::kVoices))->setText(QString::number(voices));
      ClickInDialog(d, instrdlg::kRecallByMidi);
      x11real::RunFor(100);
      ClickInDialog(d, kIdOk);
      x11real::WaitFor([&d] { return !d.isVisible(); }, kPatienceMs);
    });
    ClickControl(boxid::kProperties);
    ASSERT_TRUE(x11real::WaitFor([&] { return instr->IsSnapRecallByMidi(); }, kPatienceMs))
        << "the OK of the Instrument Properties switches recall by MIDI on";
    if (voices > 0) {
      ASSERT_EQ(instr->GetVoices(), voices);
    }
  }
  // File > New Ensemble and File > Open... with the mouse; "Save changes?"
  // is answered No when the ensemble before was changed.
  void FileMenu(const QString& item) {
    if (!Ens()->IsClean()) gui.QueueAnswer(kAnswerNo);
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"File", item}));
    ASSERT_TRUE(x11real::WaitFor([this] { return TopWnd() && Drawn(TopWnd()); }, kPatienceMs));
  }

  static constexpr int kAnswerNo = 3;
  bool undoOn = false;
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

// ---------------------------------------------------------------------------
// Undo and Redo

// An instrument that plays a sine at the pitch of a fader on its panel, and
// keeps two snapshots of the fader: 1 "Low" and 2 "High". It is the
// ensemble's own instrument or one inserted into the ensemble, with its
// sine wired to an out-port of its own.
class SnapshotsUndo : public Snapshots {
protected:
  SnapshotsUndo() { undoOn = true; }

  static constexpr int32_t kLow = 0, kHigh = 1; // programs, one below the slots
  // A slot the user never stored anything in.
  static constexpr int32_t kNeverStored = 5;

  // The program started afresh on a new ensemble.
  void StartAfresh() {
    Session::TearDown();
    DeleteSetting(TStr(setting::LastEnsPath));
    ASSERT_NO_FATAL_FAILURE(Begin());
  }

  // A point of a structure window's canvas on the screen.
  static QPoint At(TStructWnd* w, const TPnt& p) { return ScreenPoint(w->GetDWnd(), p); }
  // Where a port's handle shows its dot, at its box's edge: a wire is
  // dragged from there.
  static QPoint Dot(TStructWnd* w, IModelView* handle, bool in) {
    auto* v = AsPortView(handle);
    TPnt offset;
    v->GetRoot(&offset);
    const TArea a = v->GetArea();
    return At(w, TPnt(offset.X() + (in ? a.Left() + 3 : a.Right() - 3), offset.Y() + (a.Top() + a.Bottom()) / 2));
  }
  // A click on the empty canvas of a structure window: it takes the
  // keyboard and sets where the next module goes.
  void ClickCanvasOf(TStructWnd* w, const TPnt& at) {
    x11real::Click(At(w, at));
    const TPnt snapped = w->SnapToGrid(at);
    ASSERT_TRUE(WaitForScreen([&] {
      return w->GetStructure()->GetNextInsertPos() == snapped && !w->IsMouseButtonDown() && w->HasFocus();
    }, "the click on the canvas at " + std::to_string(at.X()) + "," + std::to_string(at.Y()) + " arriving"));
  }
  // The Insert menu's item of a type, at a place of the window clicked first.
  KSModul* InsertInto(TStructWnd* w, TModuleType type, const TPnt& at) {
    const int32_t id = apptest::InsertItemOf(type);
    EXPECT_NE(id, 0) << "an insert item for " << type.category << ":" << type.type;
    ClickCanvasOf(w, at);
    KSModul* structure = w->GetStructure();
    const int32_t before = structure->GetChildCount();
    apptest::ChooseMenuItem(Bar(), id);
    EXPECT_EQ(structure->GetChildCount(), before + 1);
    return structure->GetChildCount() > before ? structure->GetChild(structure->GetChildCount() - 1) : nullptr;
  }
  // A wire dragged with the mouse from an out-port's handle to an in-port's.
  void Wire(TStructWnd* w, KOutPort* from, KInPort* to) {
    ASSERT_TRUE(from && to);
    const int32_t before = to->GetWireCount();
    x11real::Drag(Dot(w, from->GetView(), false), Dot(w, to->GetView(), true));
    const std::string what = std::string("a wire to ") + to->GetOwner()->GetLabel().CStr();
    ASSERT_TRUE(WaitForScreen([&] { return to->GetWireCount() == before + 1; }, what));
  }
  // The in-port menu's Create Control: a fader at the port's default,
  // wired to it, on the instrument's panel.
  void CreateControl(TStructWnd* w, KInPort* in) {
    const QPoint c = apptest::HandleCentre(in->GetView());
    ASSERT_NO_FATAL_FAILURE(ContextMenuItem(At(w, TPnt(c.x(), c.y())), "c"));
    ASSERT_TRUE(x11real::WaitFor([in] { return in->GetWireCount() == 1; }, kPatienceMs)) << "Create Control";
  }
  KInPort* AudioOutLeft() {
    KSModul* out = Find(kTypeAudioOut);
    for (int32_t i = 0; out && i < out->GetInPortCount(); ++i)
      if (IsAudioKind(out->GetInPort(i)->GetKind())) return out->GetInPort(i);
    return nullptr;
  }
  // The instrument inserted into the ensemble (null for the ensemble's own).
  KSModul* Nested() { return Find(kTypeInstrument); }
  KSModul* Played() { return nested ? Nested() : Top(); }

  // The instrument as the test set it up, built by the user's hands: the
  // sine and its out-port from the Insert menu, its controls from their
  // in-ports' menus, the wires dragged, the panel shown by Goto Panel, the
  // voices and snapshot recall by MIDI set in the Instrument Properties,
  // and the two snapshots stored in the Snapshots dialog.
  void SetUpInstrument() {
    // The structure windows to the right, where no panel opens.
    TStructWnd* top = TopWnd();
    Place(top->GetDWnd(), QRect(540, 0, 450, 330));
    TStructWnd* w = top;
    if (nested) {
      // Inserted as the Insert menu inserts an instrument, at a place
      // clicked first; its structure window opens as Goto Structure opens it.
      ASSERT_NO_FATAL_FAILURE(ClickCanvasOf(top, TPnt(240, 40)));
      {
        TUpdateBracket bracket;
        ASSERT_NE(Top()->InsertModule(kTypeInstrument, kPlaceNext, true), nullptr);
      }
      Nested()->OpenStructure();
      w = AsStructWnd(Nested()->GetStructWnd());
      ASSERT_NE(w, nullptr);
      ASSERT_TRUE(x11real::WaitFor([&] { return Drawn(w); }, kPatienceMs));
      Place(w->GetDWnd(), QRect(540, 330, 450, 240));
    }
    KSModul* sine = InsertInto(w, kTypeSine, TPnt(240, 40));
    ASSERT_NE(sine, nullptr);
    ASSERT_NO_FATAL_FAILURE(CreateControl(w, sine->GetInPort(0))); // P
    ASSERT_NO_FATAL_FAILURE(CreateControl(w, sine->GetInPort(1))); // A
    fader = sine->GetInPort(0)->GetSource(0)->GetOwner();
    if (nested) {
      KSModul* port = InsertInto(w, kTypeAudioPolyOutTerminal, TPnt(400, 40));
      ASSERT_NE(port, nullptr);
      ASSERT_NO_FATAL_FAILURE(Wire(w, sine->GetOutPort(0), port->GetInPort(0)));
      ASSERT_NO_FATAL_FAILURE(Wire(top, Nested()->GetOutPort(0), AudioOutLeft()));
    } else {
      ASSERT_NO_FATAL_FAILURE(Wire(w, sine->GetOutPort(0), AudioOutLeft()));
    }
    // Goto Panel from the instrument's structure window.
    ASSERT_NO_FATAL_FAILURE(ClickCanvasOf(w, TPnt(300, 150)));
    x11real::Tap("ctrl+b");
    ASSERT_TRUE(x11real::WaitFor([&] {
      panel = dynamic_cast<TPanelWnd*>(Played()->GetPanelWnd());
      return panel && Drawn(panel);
    }, kPatienceMs)) << "Goto Panel opens the instrument's panel";
    ASSERT_NO_FATAL_FAILURE(ShowInBar());
    view = dynamic_cast<TFaderView*>(nested ? fader->GetInstrCtrlView() : fader->GetEnsCtrlView());
    ASSERT_NE(view, nullptr);
    ASSERT_NO_FATAL_FAILURE(RecallByMidi(1));

    // The snapshots: the fader moved down for Low, up for High, each
    // stored with its number and name; the sound and the bar kept.
    const struct {
      int32_t program;
      int dy;
    } stores[] = {{kLow, 25}, {kHigh, -55}};
    for (const auto& st : stores) {
      ASSERT_NO_FATAL_FAILURE(DragFader(st.dy));
      ASSERT_NO_FATAL_FAILURE(Store(st.program + 1, Name(st.program).c_str()));
      hz[st.program] = HeardHz();
      bar[st.program] = ListShowing(Entry(st.program));
    }
    std::printf("heard: %s %.1f Hz, %s %.1f Hz\n", Name(kLow).c_str(), hz[kLow], Name(kHigh).c_str(), hz[kHigh]);
    ASSERT_GT(hz[kLow], 50.0);
    ASSERT_GT(hz[kHigh], hz[kLow] * 1.2) << "the two snapshots sound apart";
    ASSERT_NE(bar[kLow], bar[kHigh]);
    Keep({}, std::string("snapshots of ") + (nested ? "an inner instrument" : "the ensemble's instrument"));
  }

  std::string Name(int32_t program) const {
    return std::string(nested ? "I-" : "T-") + (program == kLow ? "Low" : "High");
  }
  QString Entry(int32_t program) const {
    return QString::fromStdString(std::to_string(program + 1) + " - " + Name(program));
  }
  // The instrument's panel, found afresh (undo and redo build it anew),
  // and the control box showing the instrument, as a click into its
  // panel makes it.
  void ShowInBar() {
    instr = Played()->GetOwnInstr();
    ASSERT_TRUE(x11real::WaitFor([&] {
      panel = dynamic_cast<TPanelWnd*>(Played()->GetPanelWnd());
      return panel && Drawn(panel);
    }, kPatienceMs)) << "the instrument's panel shows";
    if (app->GetCurrentInstr() == instr) return;
    QWidget* port = panel->GetDWnd()->viewport();
    x11real::Click(x11real::Global(port, QPoint(port->width() - 6, port->height() - 6)));
    ASSERT_TRUE(x11real::WaitFor([&] { return app->GetCurrentInstr() == instr; }, kPatienceMs))
        << "a click into its panel shows the instrument in the control box";
  }
  // The pitch the program plays, from a span that begins well after what
  // the user did reached the sound device.
  double HeardHz() {
    capture::Capture heard(files->output);
    size_t from = heard.Frames() + capture::Frames(0.25);
    return capture::RisingCrossingHz(heard.Wait(from, capture::Frames(0.25), capture::kLeft));
  }
  // Reload Last Snapshot from the control box; back once its click is done.
  void Reload() {
    auto* button = qobject_cast<QAbstractButton*>(Control(boxid::kSnapReload));
    ASSERT_NE(button, nullptr);
    bool clicked = false;
    const QMetaObject::Connection c =
        QObject::connect(button, &QAbstractButton::clicked, [&clicked] { clicked = true; });
    ASSERT_NO_FATAL_FAILURE(ClickControl(boxid::kSnapReload));
    const bool done = x11real::WaitFor([&] { return clicked; }, kPatienceMs);
    QObject::disconnect(c);
    ASSERT_TRUE(done) << "Reload is clicked";
  }
  // What plays and what the bar shows, then Reload, which keeps what
  // plays; whether all held.
  bool ExpectPlaying(int32_t plays, int32_t shows, const std::string& when) {
    SCOPED_TRACE(when);
    bool ok = false;
    [&] {
      ASSERT_NO_FATAL_FAILURE(ShowInBar());
      const double heard = HeardHz();
      ASSERT_NEAR(heard, hz[plays], hz[plays] * 0.01) << Name(plays) << " plays";
      QComboBox* list = SnapList();
      const bool named = x11real::WaitFor([&] { return Shown(list) == bar[shows]; }, kPatienceMs);
      EXPECT_TRUE(named) << "the bar shows " << Entry(shows).toStdString() << " on the screen; it holds "
                         << list->currentText().toStdString();
      ASSERT_NO_FATAL_FAILURE(Reload());
      ASSERT_NEAR(HeardHz(), heard, hz[plays] * 0.01) << "Reload keeps the sound";
      ASSERT_TRUE(named);
      ASSERT_TRUE(x11real::WaitFor([&] { return Shown(list) == bar[shows]; }, kPatienceMs))
          << "the bar still shows " << Entry(shows).toStdString() << "; it holds " << list->currentText().toStdString();
      ok = true;
    }();
    return ok;
  }
  // A program change on the keyboard, done once the instrument has it.
  void Recall(int32_t program) {
    instr = Played()->GetOwnInstr();
    ASSERT_NO_FATAL_FAILURE(ProgramChange(uint8_t(program)));
    ASSERT_EQ(instr->GetCurrentSnap(), program);
  }
  int32_t Constants() {
    int32_t n = 0;
    for (int32_t i = 0; i < Top()->GetChildCount(); ++i) n += Top()->GetChild(i)->IsType(kTypeConstant) ? 1 : 0;
    return n;
  }

  bool nested = false;
  double hz[2] = {};
  QImage bar[2];
};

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
