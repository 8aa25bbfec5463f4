// MIDI learn as a person meets it on the X server: an ensemble saved and
// opened again, the instrument's panel, Ctrl+I, a drag on the fader with the
// mouse, a controller moved twice on the keyboard's port; the fader then
// follows that controller on the screen.
#include "pc/midi/mmmidi.h"
#include "pc/sky/app.h"
#include "pc/sky/mdi.h"
#include "pc/sky/wnd.h"
#include "platform/seq.h"
#include "src/base/settings.h"
#include "src/mod/ensemble.h"
#include "src/mod/instr.h"
#include "src/mod/mod.h"
#include "src/volteon/commands.h"
#include "src/volteon/ctrlview.h"
#include "src/volteon/panelwnd.h"
#include "src/volteon/volteon.h"
#include "tests/common/testkit.h"
#include "tests/sky/skyfixture.h"
#include "tests/volteon/appfixture.h"
#include "tests/volteon/x11_real.h"
#include "src/engine/module_types.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr char kKeys[] = "Keys:A";

TEST(X11Learn, AFaderDraggedWhileLearningFollowsTheControllerMovedTwiceAfterFileOpen) {
  ASSERT_TRUE(x11real::Available()) << "an X server with the XTest extension";
  // The program's path is pointed into a fresh temporary folder holding only new.ens and empty
  // Ensembles, Instruments and Macros libraries.
  const std::string install = testkit::TempDir("x11-learn-install");
  OverrideProgramPath(TStr((install + "/bin/Quorvex").c_str()));
  fs::create_directories(install + "/bin");
  fs::copy_file(QV_BUILD_TREE "/bin/new.ens", install + "/bin/new.ens");
  for (const char* lib : {"Ensembles", "Instruments", "Macros"}) fs::create_directories(install + "/Library/" + lib);
  OpenSettings(TStr(kProductKey));
  // Forgets any ensemble path kept by an earlier session, so the start does not reopen it.
  DeleteSetting(TStr(setting::LastEnsPath));
  const std::string tmp = testkit::TempDir("x11-learn-tmp");
  WriteSettingStr(TStr(setting::TmpDir), TStr(tmp.c_str()));
  // The keyboard the user chose in the MIDI settings.
  platform::FakeMidis ports;
  const int32_t keys = ports.AddInput(kKeys);
  WriteSettingStr(TStr("Midi1"), TStr(kKeys));
  // Installs the fake MIDI system for the whole run; the previous one is restored only at the end,
  // after the application is gone.
  platform::MidiSystem* previousPorts = platform::SetMidiSystem(&ports);
  testkit::ScriptedHost gui;
  {
    TVolteon* app = nullptr;
    std::unique_ptr<DApp> dapp = apptest::StartAsMain(app, 1000, 720);
    ASSERT_NE(app, nullptr);
    QMainWindow* frame = dapp->MainFrame();
    frame->show();
    ASSERT_TRUE(x11real::Focus(frame));
    auto menu = [&](int32_t id) { apptest::ChooseMenuItem(frame->menuBar(), id); };
    KSModul* top = app->GetEnsemble()->GetTopModule();

    // An instrument with a fader, saved and opened again.
    KSModul* synth = top->InsertModule(kTypeInstrument, kPlaceNext, true);
    ASSERT_NE(synth, nullptr);
    synth->SetLabel(TStr("Synth"));
    ASSERT_NE(synth->InsertModule(kTypeFader, kPlaceNextPanel, true), nullptr);
    const std::string path = tmp + "/learn.ens";
    // Each file dialog is answered from the queue, so Save As and then Open both use the same
    // path: the ensemble is written and read back.
    gui.QueueFileChoice(path);
    menu(cmd::kSaveEnsembleAs);
    gui.QueueFileChoice(path);
    menu(cmd::kOpen);
    // Opening replaces the ensemble, so the earlier top module and instrument pointers no longer
    // apply; the instrument is found again by its label "Synth".
    top = app->GetEnsemble()->GetTopModule();
    synth = nullptr;
    for (int32_t i = 0; i < top->GetChildCount(); ++i)
      if (top->GetChild(i)->GetLabel() == TStr("Synth")) synth = top->GetChild(i);
    ASSERT_NE(synth, nullptr);
    // The fader inserted before saving is expected as the instrument's first child after
    // reopening.
    KSModul* fader = synth->GetChildCount() > 0 ? synth->GetChild(0) : nullptr;
    ASSERT_TRUE(fader && fader->IsType(kTypeFader));
    KInstr* instr = synth->GetOwnInstr();

    // Its panel, in front, with the keyboard.
    synth->OpenPanel(false);
    auto* panel = dynamic_cast<TPanelWnd*>(synth->GetPanelWnd());
    ASSERT_NE(panel, nullptr);
    if (auto* sub = qobject_cast<QMdiSubWindow*>(panel->GetDWnd()->parentWidget())) dapp->Client()->setActiveSubWindow(sub);
    panel->GetDWnd()->setFocus();
    auto* view = dynamic_cast<TFaderView*>(fader->GetInstrCtrlView());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(x11real::WaitFor([&] { return view->IsVisible() && panel->GetDWnd()->isVisible(); }));

    // Ctrl+I: Learn.
    x11real::Tap("ctrl+i");
    ASSERT_TRUE(x11real::WaitFor([&] { return instr->GetControllerMode(); })) << "Ctrl+I switches learn on";

    // A drag on the fader's cap, 30 pixels up.
    QWidget* vp = panel->GetDWnd()->viewport();
    const TArea op = view->GetOperatingArea();
    // The grip is in viewport coordinates: 10 pixels right of the operating area's left edge and
    // 60 below its top. Dragging 30 pixels up should change the fader's step.
    const QPoint grip(view->GetOrigin().X() + op.Left() + 10, view->GetOrigin().Y() + op.Top() + 60);
    const int32_t before = fader->GetControlStep();
    x11real::Drag(x11real::Global(vp, grip), x11real::Global(vp, grip - QPoint(0, 30)));
    ASSERT_TRUE(x11real::WaitFor([&] { return fader->GetControlStep() != before; })) << "the drag moves the fader";

    // Controller 7 moved twice on the keyboard.
    auto* midi = dynamic_cast<TMultiMediaMidi*>(app->GetEnsemble()->GetMidi());
    ASSERT_NE(midi, nullptr);
    // A control-change status byte on the instrument's channel: channel 0 gives 0xB0, channel 3
    // gives 0xB3.
    const uint8_t status = uint8_t(0xB0 | instr->GetChannelIndex());
    // Sends controller 7 with values 40 and then 44; SyncMessages then handles what was injected
    // before learning is checked.
    for (uint8_t value : {40, 44}) ASSERT_TRUE(ports.Inject(keys, {status, 7, value}));
    ASSERT_TRUE(midi->SyncMessages());
    ASSERT_TRUE(x11real::WaitFor([&] { return !instr->GetControllerMode(); })) << "learning ends";
    EXPECT_TRUE(fader->IsRemote());
    EXPECT_EQ(fader->GetControllerNo(), 7);

    // The controller moves the fader, and the screen shows the cap move.
    const QRect cap(x11real::Global(vp, QPoint(view->GetOrigin().X() + op.Left(), view->GetOrigin().Y() + op.Top())),
                    QSize(op.Width(), op.Height()));
    // Captures the cap's area before the controller moves, so a later grab that differs shows the
    // move on the screen.
    const QImage shown = x11real::Grab(cap);
    ASSERT_TRUE(ports.Inject(keys, {status, 7, 120}));
    ASSERT_TRUE(midi->SyncMessages());
    // Controller value 120 is expected to become fader step 120.
    EXPECT_TRUE(x11real::WaitFor([&] { return fader->GetControlStep() == 120; })) << fader->GetControlStep();
    EXPECT_TRUE(x11real::WaitFor([&] { return x11real::Grab(cap) != shown; })) << "the cap moves on the screen";
    skytest::SaveShot(x11real::Grab(panel->GetDWnd()), "x11_learn_panel.png");
    // Any message box the scripted host recorded during the walk fails the test.
    for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "unexpected: " << b.text;
    // The application is torn down and pending events settle before the scope ends.
    dapp.reset();
    apptest::Settle();
  }
  platform::SetMidiSystem(previousPorts);
}

} // namespace
