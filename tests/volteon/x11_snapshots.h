// The snapshot tests' user on the X server: an instrument set up by hand,
// its snapshots stored in the Snapshots dialog, recalled from the
// Instrument Control Box or by a program change on the keyboard's MIDI
// port; what the box shows read from the screen, what plays heard from the
// sound device.
#pragma once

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

namespace x11snapshots {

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

// An instrument that plays a sine at the pitch of a fader on its panel, and
// keeps two snapshots of the fader: 1 "Low" and 2 "High". It is the
// ensemble's own instrument or one inserted into the ensemble, with its
// sine wired to an out-port of its own. Undo is switched on, as the
// Preferences of an earlier session left it.
class SoundingInstrument : public Snapshots {
protected:
  SoundingInstrument() { undoOn = true; }

  static constexpr int32_t kLow = 0, kHigh = 1; // programs, one below the slots
  // A slot the user never stored anything in.
  static constexpr int32_t kNeverStored = 5;

  // The program started afresh on a new ensemble.
  void StartAfresh() {
    Session::TearDown();
    DeleteSetting(TStr(setting::LastEnsPath));
    ASSERT_NO_FATAL_FAILURE(Begin());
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
      ASSERT_NO_FATAL_FAILURE(WireIn(w, sine->GetOutPort(0), port->GetInPort(0)));
      ASSERT_NO_FATAL_FAILURE(WireIn(top, Nested()->GetOutPort(0), AudioOut(0)));
    } else {
      ASSERT_NO_FATAL_FAILURE(WireIn(w, sine->GetOutPort(0), AudioOut(0)));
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

} // namespace x11snapshots
