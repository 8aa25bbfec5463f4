// An instrument's panel in the program started as its main starts it (sound
// through the real ALSA driver on the test's `file` device, MIDI from a
// stand-in port), as built and after File > Open: the instrument dialog's
// options reach its controls, a new control finds a free spot, and MIDI
// learn assigns a controller to the control the user moved or picked.
#include "pc/midi/mmmidi.h"
#include "pc/sky/app.h"
#include "pc/sky/mdi.h"
#include "pc/sky/wnd.h"
#include "platform/midi_kinds.h"
#include "platform/seq.h"
#include "src/base/settings.h"
#include "src/mod/ensemble.h"
#include "src/mod/instr.h"
#include "src/mod/mod.h"
#include "src/volteon/commands.h"
#include "src/volteon/ctrlview.h"
#include "src/volteon/instrdlg.h"
#include "src/volteon/panelwnd.h"
#include "src/volteon/volteon.h"
#include "tests/common/testkit.h"
#include "tests/drvprp/dlgscript.h"
#include "tests/sky/skyfixture.h"
#include "tests/volteon/appfixture.h"
#include "src/engine/module_types.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr char kKeys[] = "Keys:A";
constexpr int kNo = 3;

class PanelReopen : public ::testing::Test {
protected:
  void SetUp() override {
    install = testkit::TempDir("reopen-install");
    OverrideProgramPath(TStr((install + "/bin/Quorvex").c_str()));
    fs::create_directories(install + "/bin");
    fs::copy_file(QV_BUILD_TREE "/bin/new.ens", install + "/bin/new.ens");
    for (const char* lib : {"Ensembles", "Instruments", "Macros"}) fs::create_directories(install + "/Library/" + lib);
    OpenSettings(TStr(kProductKey));
    DeleteSetting(TStr(setting::LastEnsPath));
    tmp = testkit::TempDir("reopen-tmp");
    WriteSettingStr(TStr(setting::TmpDir), TStr(tmp.c_str()));
    // The keyboard the user chose in the MIDI settings.
    keys = ports.AddInput(kKeys);
    WriteSettingStr(TStr("Midi1"), TStr(kKeys));
    previousPorts = platform::SetMidiSystem(&ports);
  }
  void TearDown() override {
    dapp.reset();
    app = nullptr;
    Settle();
    platform::SetMidiSystem(previousPorts);
  }

  static void Settle() { apptest::Settle(); }
  KSModul* Top() { return app->GetEnsemble()->GetTopModule(); }
  DMDIClient* Client() { return dapp->Client(); }
  void Menu(int32_t id) { apptest::ChooseMenuItem(dapp->MainFrame()->menuBar(), id); }
  // The window becomes the active one, as after a click on it.
  void Activate(IModelWnd* w) {
    auto* t = dynamic_cast<TWnd*>(w);
    ASSERT_NE(t, nullptr);
    dapp->MainFrame()->activateWindow();
    if (auto* frame = qobject_cast<QMdiSubWindow*>(t->GetDWnd()->parentWidget()))
      Client()->setActiveSubWindow(frame);
    t->GetDWnd()->setFocus();
    Settle();
  }
  KSModul* Child(KSModul* in, const char* label) {
    for (int32_t i = 0; in && i < in->GetChildCount(); ++i)
      if (in->GetChild(i)->GetLabel() == TStr(label)) return in->GetChild(i);
    return nullptr;
  }
  TCtrlView* View(KSModul* m) { return dynamic_cast<TCtrlView*>(m->GetInstrCtrlView()); }
  TPanelWnd* Panel(KSModul* structure) { return dynamic_cast<TPanelWnd*>(structure->GetPanelWnd()); }
  // The fader's view last drew the frame of its step.
  bool Shows(KSModul* m) {
    auto* v = dynamic_cast<TFaderView*>(m->GetInstrCtrlView());
    int32_t want = -2;
    TFaderView::FrameOfStep(m, m->GetControlStep(), &want);
    return v && v->GetShownStep() == want;
  }

  // A left-button drag on the panel, queued as the window system queues it
  // and delivered by the event loop.
  void Drag(TPanelWnd* panel, QPoint from, QPoint to) {
    QWidget* vp = panel->GetDWnd()->viewport();
    auto post = [vp](QEvent::Type type, QPoint at, Qt::MouseButton b, Qt::MouseButtons held) {
      QCoreApplication::postEvent(vp, new QMouseEvent(type, QPointF(at), QPointF(vp->mapToGlobal(at)), b, held,
                                                      Qt::NoModifier));
    };
    post(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    post(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    post(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    post(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    Settle();
  }
  // A control change from the keyboard's port, handled by the MIDI driver's
  // thread before this returns.
  void Controller(int32_t channel, int32_t number, int32_t value) {
    ASSERT_TRUE(ports.Inject(keys, {uint8_t(0xB0 | channel), uint8_t(number), uint8_t(value)}));
    auto* midi = dynamic_cast<TMultiMediaMidi*>(app->GetEnsemble()->GetMidi());
    ASSERT_NE(midi, nullptr);
    ASSERT_TRUE(midi->SyncMessages());
    Settle();
  }

  testkit::ScriptedHost gui;
  platform::FakeMidis ports;
  platform::MidiSystem* previousPorts = nullptr;
  int32_t keys = -1;
  std::string install, tmp;
  std::unique_ptr<DApp> dapp;
  TVolteon* app = nullptr;
};

// An instrument with a knob and a fader inserted from its panel, as built
// and after File > Save Ensemble As and File > Open: All Incremental from
// the instrument dialog reaches both controls, a new fader lands beside
// them, learn assigns a controller to the fader dragged and then to the
// knob picked with the arrow keys, and each moves with its controller.
TEST_F(PanelReopen, TheOptionsNewControlsAndLearnReachAnInstrumentsControls) {
  dapp = apptest::StartAsMain(app, 1000, 720);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(ports.IsStarted(keys)) << "the keyboard's port was opened at the start";

  for (bool reopened : {true, false}) {
    SCOPED_TRACE(reopened ? "after File > Open" : "as built");
    // "Save changes?" No, for the ensemble of the previous round.
    if (!app->GetEnsemble()->IsClean()) gui.QueueAnswer(kNo);
    Menu(cmd::kNewEnsemble);
    KSModul* synth = Top()->InsertModule(kTypeInstrument, kPlaceNext, true);
    ASSERT_NE(synth, nullptr);
    synth->SetLabel(TStr("Synth"));
    synth->OpenPanel(false);
    Settle();
    ASSERT_NE(Panel(synth), nullptr);
    Activate(Panel(synth));
    Client()->Command(cmd::kInsertKnob);
    Client()->Command(cmd::kInsertFader);
    Settle();
    if (reopened) {
      const std::string path = tmp + "/synth.ens";
      gui.QueueFileChoice(path);
      Menu(cmd::kSaveEnsembleAs);
      Menu(cmd::kNewEnsemble);
      gui.QueueFileChoice(path);
      Menu(cmd::kOpen);
      synth = Child(Top(), "Synth");
      ASSERT_NE(synth, nullptr);
      synth->OpenPanel(false);
      Settle();
    }
    TPanelWnd* panel = Panel(synth);
    ASSERT_NE(panel, nullptr);
    Activate(panel);
    KSModul* knob = Child(synth, "Knob");
    KSModul* fader = Child(synth, "Fader");
    ASSERT_TRUE(knob && fader);
    ASSERT_TRUE(View(knob) && View(fader));
    KInstr* instr = synth->GetOwnInstr();

    // Properties: All Incremental, OK.
    {
      dlgscript::ModalScript script([](QDialog& d) {
        dlgscript::Click(d, instrdlg::kAllIncremental);
        dlgscript::Click(d, kIdOk);
      });
      Client()->Command(cmd::kProperties);
      Settle();
    }
    EXPECT_TRUE(fader->IsIncremental()) << "All Incremental reaches the fader";
    EXPECT_TRUE(knob->IsIncremental()) << "and the knob";

    // Insert > Fader from the panel: it lands where no control is.
    Activate(panel);
    Client()->Command(cmd::kInsertFader);
    Settle();
    KSModul* added = synth->GetChild(synth->GetChildCount() - 1);
    ASSERT_TRUE(added && added != fader && added->IsType(kTypeFader));
    ASSERT_NE(View(added), nullptr);
    for (KSModul* m : {knob, fader})
      EXPECT_TRUE(TArea::Intersection(View(added)->GetArea(), View(m)->GetArea()).IsEmpty())
          << "the new fader lands on " << m->GetLabel().Std();

    // Learn, a drag on the fader, the keyboard's controller 7 twice.
    Client()->Command(cmd::kLearn);
    ASSERT_TRUE(instr->GetControllerMode());
    const int32_t channel = instr->GetChannelIndex();
    const TArea op = View(fader)->GetOperatingArea();
    const QPoint grip(View(fader)->GetOrigin().X() + op.Left() + 10, View(fader)->GetOrigin().Y() + op.Top() + 60);
    const int32_t before = fader->GetControlStep();
    Drag(panel, grip, grip - QPoint(0, 20));
    EXPECT_NE(fader->GetControlStep(), before) << "the drag moved the fader";
    Controller(channel, 7, 20);
    Controller(channel, 7, 24);
    EXPECT_TRUE(fader->IsRemote()) << "the fader learnt the controller";
    EXPECT_EQ(fader->GetControllerNo(), 7);
    EXPECT_FALSE(instr->GetControllerMode()) << "learning ends";
    EXPECT_FALSE(knob->IsRemote());
    Controller(channel, 7, 100);
    EXPECT_EQ(fader->GetControlStep(), 100) << "the fader moves with the controller";
    EXPECT_TRUE(QTest::qWaitFor([&] {
      Settle();
      return Shows(fader);
    })) << "and the panel shows it";

    // Learn again; the arrow keys pick the knob; controller 8 twice.
    Client()->Command(cmd::kLearn);
    ASSERT_TRUE(instr->GetControllerMode());
    // Right moves the selection on from the first selected control, round
    // the panel's controls.
    for (int i = 0; i < 4 && (i == 0 || !knob->IsSelected()); ++i) skytest::Key(panel->GetDWnd(), Qt::Key_Right);
    ASSERT_TRUE(knob->IsSelected());
    ASSERT_FALSE(fader->IsSelected());
    Controller(channel, 8, 90);
    Controller(channel, 8, 92);
    EXPECT_TRUE(knob->IsRemote()) << "the knob the keys picked learnt the controller";
    EXPECT_EQ(knob->GetControllerNo(), 8);
    EXPECT_EQ(fader->GetControllerNo(), 7) << "the fader keeps its own";
    Controller(channel, 8, 30);
    EXPECT_EQ(knob->GetControlStep(), 30) << "the knob moves with its controller";
    EXPECT_EQ(fader->GetControlStep(), 100);
  }
  for (const testkit::ScriptedHost::Box& b : gui.Boxes())
    EXPECT_NE(b.text.find("Save changes"), std::string::npos) << "unexpected: " << b.text;
}

} // namespace
