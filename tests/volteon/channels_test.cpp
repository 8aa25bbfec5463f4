// The Audio Out follows the channels the machine's drivers offer. An
// ensemble stored with two channels (L, R) plays on the Soundcard and on the
// card while the card is available, where the Audio Out has the card's eight;
// one made with the card available plays on both, and opened where only the
// Soundcard is, hands the wires of its first two channels to L and R and says
// that it dropped the rest.
//
// The program starts as its main starts it, on the real ALSA driver whose
// "default" device is the `file` plugin (what the Soundcard plays lands in a
// raw file), with the simulated card switched on where the card is
// available. The card's service runs on a timer that the test fires after
// moving the card's clock, and what the card played is read back from it.
#include "pc/audio/aw8.h"
#include "pc/sky/app.h"
#include "pc/sky/mdi.h"
#include "platform/carddriver.h"
#include "platform/thread.h"
#include "src/base/settings.h"
#include "src/engine/audioio.h"
#include "src/engine/module_types.h"
#include "src/mod/ensemble.h"
#include "src/mod/mod.h"
#include "src/volteon/commands.h"
#include "src/volteon/portview.h"
#include "src/volteon/strucwnd.h"
#include "src/volteon/volteon.h"
#include "pc/sky/wnd.h"
#include "tests/common/testkit.h"
#include "tests/drivers/alsa_config.h"
#include "tests/sky/skyfixture.h"
#include "tests/volteon/appfixture.h"
#include "tests/volteon/capture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace capture;

// The control that Create Control gives a pitch port starts at the port's
// default, middle C.
constexpr double kMiddleC = 261.6255653;
// The card's blocks: its default buffer length, and how many the test lets
// it play before it listens (the first two go out silent while the card
// primes its buffers).
constexpr uint32_t kCardBlock = 256;
constexpr int kCardBlocks = 24;
constexpr int kPrimedBlocks = 2;
// Anything above this is sound; a channel nothing reaches holds exact zeros.
constexpr double kSounding = 0.1;

class Channels : public ::testing::Test {
protected:
  void SetUp() override {
    files = &alsatest::Install();
    work = apptest::InstallProgram("channels").work;
    // Each case on a machine of its own: nothing chosen in an earlier one.
    setenv("QUORVEX_SETTINGS_DIR", testkit::TempDir("channels-settings").c_str(), 1);
    OpenSettings(TStr(kProductKey));
    WriteSettingStr(TStr(setting::TmpDir), TStr(testkit::TempDir("channels-tmp").c_str()));
    std::remove(files->output.c_str());
  }
  void TearDown() override {
    Close();
    CardOff();
  }

  // The card becomes available (its kernel driver answers), its service on
  // the test's timer.
  void CardOn() {
    card = &platform::SimulatedCard::SwitchOn();
    card->UseTimer(&cardTimer);
  }
  void CardOff() {
    platform::SimulatedCard::SwitchOff();
    card = nullptr;
  }

  void Start() {
    dapp = apptest::StartAsMain(app, kMainWidth, kMainHeight);
    ASSERT_NE(app, nullptr);
    dapp->MainFrame()->activateWindow();
    apptest::Settle();
  }
  void Close() {
    dapp.reset();
    app = nullptr;
    apptest::Settle();
  }
  void Menu(int32_t id) { apptest::ChooseMenuItem(dapp->MainFrame()->menuBar(), id); }
  int32_t Driver() { return app->GetEnsemble()->GetAudio()->GetType(); }

  KSModul* Top() { return app->GetEnsemble()->GetTopModule(); }
  TStructWnd* Wnd() { return AsStructWnd(Top()->GetStructWnd()); }
  DWnd* Canvas() { return Wnd()->GetDWnd(); }
  KSModul* Out() { return app->GetEnsemble()->GetAudioOutModule(); }
  // The labels of the Audio Out's channels (its audio in-ports).
  std::vector<std::string> OutChannels() {
    std::vector<std::string> labels;
    for (int32_t i = 0; Out() && i < Out()->GetInPortCount(); ++i)
      if (IsAudioKind(Out()->GetInPort(i)->GetKind())) labels.emplace_back(Out()->GetInPort(i)->GetLabel().CStr());
    return labels;
  }
  KInPort* OutChannel(int n) {
    for (int32_t i = 0; Out() && i < Out()->GetInPortCount(); ++i)
      if (IsAudioKind(Out()->GetInPort(i)->GetKind()) && n-- == 0) return Out()->GetInPort(i);
    return nullptr;
  }
  int CountAudioOuts() {
    int n = 0;
    for (int32_t i = 0; i < Top()->GetChildCount(); ++i) n += Top()->GetChild(i)->IsType(kTypeAudioOut) ? 1 : 0;
    return n;
  }

  // New, with the top structure window large enough to wire in.
  void NewEnsemble() {
    Menu(cmd::kNewEnsemble);
    ASSERT_NE(Wnd(), nullptr);
    auto* frame = qobject_cast<QMdiSubWindow*>(Canvas()->parentWidget());
    ASSERT_NE(frame, nullptr);
    frame->resize(kMainWidth - 40, kMainHeight - 200);
    apptest::Settle();
  }
  void Activate() {
    auto* frame = qobject_cast<QMdiSubWindow*>(Canvas()->parentWidget());
    dapp->MainFrame()->activateWindow();
    if (frame) dapp->Client()->setActiveSubWindow(frame);
    Canvas()->setFocus();
    apptest::Settle();
  }
  // A full sawtooth at middle C: a Sawtooth from the Insert menu (placed by
  // a click on the canvas), its pitch and amplitude given controls by
  // Create Control in their ports' menus.
  KSModul* Tone(QPoint at) {
    Activate();
    skytest::Press(Canvas(), at);
    skytest::Release(Canvas(), at);
    apptest::Settle();
    const int32_t before = Top()->GetChildCount();
    Menu(cmd::kInsertSawtooth);
    if (Top()->GetChildCount() != before + 1) return nullptr;
    KSModul* saw = Top()->GetChild(Top()->GetChildCount() - 1);
    for (int32_t port = 0; port < 2; ++port) {
      TUpdateBracket bracket;
      AsPortView(saw->GetInPort(port)->GetView())->Execute(cmd::kCreateControl);
    }
    apptest::Settle();
    TStructWnd::DeselectEverything(Top());
    return saw;
  }
  // A wire dragged from an out-port's handle to an in-port's.
  void Wire(KOutPort* from, KInPort* to) {
    ASSERT_TRUE(from && to);
    const int32_t before = to->GetWireCount();
    apptest::Drag(Canvas(), apptest::HandleCentre(from->GetView()), apptest::HandleCentre(to->GetView()));
    ASSERT_EQ(to->GetWireCount(), before + 1) << "the drag wires to " << to->GetLabel().CStr();
  }
  void SaveAs(const std::string& path) {
    gui.QueueFileChoice(path);
    Menu(cmd::kSaveEnsembleAs);
    ASSERT_TRUE(fs::exists(path));
  }
  void Open(const std::string& path) {
    gui.QueueFileChoice(path);
    Menu(cmd::kOpen);
    ASSERT_NE(Wnd(), nullptr) << "the structure window opens with the file";
  }

  // The Soundcard plays middle C on one channel (a quarter of a second from
  // where it begins to sound) and exact zeros on the other.
  void ExpectTheSoundcardPlays(int sounding) {
    SCOPED_TRACE("the Soundcard");
    Capture capture(files->output);
    size_t from = capture.Frames();
    const std::vector<float> heard = capture.WaitForSound(from, Frames(0.05), Frames(0.25), sounding);
    ExpectTheTone(heard, sounding == kLeft ? "left" : "right");
    ExpectSilence(capture.Read(from, heard.size(), 1 - sounding), sounding == kLeft ? "right" : "left");
  }
  // The card plays middle C on the outputs named and exact zeros on the
  // others, in the blocks after its first ones.
  void ExpectTheCardPlays(const std::vector<int>& sounding) {
    SCOPED_TRACE("the card");
    auto* driver = dynamic_cast<TAudioWerk*>(app->GetEnsemble()->GetAudio());
    ASSERT_NE(driver, nullptr);
    card->ClearPlayed();
    for (int b = 0; b < kCardBlocks; ++b) {
      card->Advance(kCardBlock);
      ASSERT_TRUE(cardTimer.Fire()) << "the card's service runs";
      // The driver's control thread re-arms its watchdog between the
      // blocks, as it does while a card plays in real time (blocks milli-
      // seconds apart); a starved one would silence the engine.
      QElapsedTimer patience;
      patience.start();
      while (driver->IsRearmPending() || driver->GetWatchdog() < TAudioWerk::kWatchdogStart) {
        ASSERT_LT(patience.elapsed(), kPatienceMs) << "the card's control thread never ran";
        QThread::yieldCurrentThread();
      }
    }
    for (int o = 1; o <= TAudioWerk::kOutputs; ++o) {
      const std::vector<int16_t> played = card->PlayedOutput(o);
      std::vector<float> v;
      for (size_t f = kPrimedBlocks * kCardBlock; f < played.size(); ++f) v.push_back(float(played[f] / kFullScale));
      const std::string where = "output " + std::to_string(o);
      if (std::find(sounding.begin(), sounding.end(), o) != sounding.end()) ExpectTheTone(v, where);
      else ExpectSilence(v, where);
    }
  }
  // A picture of the main window for review.
  void Shot(const std::string& name) {
    apptest::Settle();
    std::printf("picture: %s\n", skytest::SaveShot(dapp->MainFrame()->grab().toImage(), name).c_str());
  }
  static void ExpectTheTone(const std::vector<float>& v, const std::string& where) {
    EXPECT_GT(Rms(v), kSounding) << where << " sounds";
    EXPECT_NEAR(RisingCrossingHz(v), kMiddleC, kMiddleC * 0.01) << where << " plays middle C";
  }
  static void ExpectSilence(const std::vector<float>& v, const std::string& where) {
    ASSERT_FALSE(v.empty()) << where;
    EXPECT_EQ(Rms(v), 0.0) << where << " stays silent";
  }

  static constexpr int kMainWidth = 1000, kMainHeight = 720;

  testkit::ScriptedHost gui;
  const alsatest::Files* files = nullptr;
  std::string work;
  std::unique_ptr<DApp> dapp;
  TVolteon* app = nullptr;
  platform::ManualTimer cardTimer;
  platform::SimulatedCard* card = nullptr;
};

// Made on a machine with the Soundcard alone, the ensemble's Audio Out has
// L and R; opened where the card is available too, it has the card's eight
// channels, the wire on L now on "1", and it plays on the Soundcard and on
// the card without a word to the user.
TEST_F(Channels, ATwoChannelEnsembleOpenedWhileTheCardIsAvailablePlaysOnTheSoundcardAndTheCard) {
  const std::string saved = work + "/Two Channels.ens";
  Start();
  ASSERT_EQ(Driver(), kAudioMultiMedia);
  NewEnsemble();
  ASSERT_EQ(OutChannels(), (std::vector<std::string>{"L", "R"}));
  KSModul* saw = Tone(QPoint(160, 24));
  ASSERT_NE(saw, nullptr);
  ASSERT_NO_FATAL_FAILURE(Wire(saw->GetOutPort(0), OutChannel(0)));
  ASSERT_NO_FATAL_FAILURE(SaveAs(saved));
  Close();

  CardOn();
  // The Soundcard stays the chosen port (as the program stored it at its
  // end), and the start-up reopens the last ensemble.
  Start();
  ASSERT_EQ(Driver(), kAudioMultiMedia);
  EXPECT_EQ(OutChannels(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(CountAudioOuts(), 1);
  ASSERT_NE(OutChannel(0), nullptr);
  ASSERT_EQ(OutChannel(0)->GetWireCount(), 1) << "the wire on L is on \"1\"";
  EXPECT_EQ(OutChannel(0)->GetSource(0)->GetOwner()->GetTypeIndex(), kTypeSawtooth.type);
  Shot("channels_two_on_eight.png");
  ExpectTheSoundcardPlays(kLeft);
  // System > Audiowerk8: the same ensemble on the card.
  Menu(cmd::kPortCard);
  ASSERT_EQ(Driver(), kAudioWerk);
  ExpectTheCardPlays({1});
  // ... and back on the Soundcard.
  Menu(cmd::kPortSoundcard);
  ASSERT_EQ(Driver(), kAudioMultiMedia);
  ExpectTheSoundcardPlays(kLeft);
  EXPECT_TRUE(gui.Boxes().empty()) << gui.Boxes().front().text;
}

// Made while the card is available, the Audio Out has "1" .. "8": it plays
// on the card and on the Soundcard (its first two channels). Opened where
// the card is not, a two-channel Audio Out takes its place: the wire on "2"
// moves to R, the one on "5" cannot and goes, and the user is told.
TEST_F(Channels, AnEnsembleMadeWithTheCardPlaysOnBothAndOpenedWithoutItIsRepairedWithItsMessage) {
  const std::string saved = work + "/Eight Channels.ens";
  CardOn();
  Start();
  ASSERT_EQ(Driver(), kAudioWerk) << "the card is chosen where it is available";
  NewEnsemble();
  ASSERT_EQ(OutChannels(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
  KSModul* saw = Tone(QPoint(160, 24));
  ASSERT_NE(saw, nullptr);
  ASSERT_NO_FATAL_FAILURE(Wire(saw->GetOutPort(0), OutChannel(1)));
  ASSERT_NO_FATAL_FAILURE(Wire(saw->GetOutPort(0), OutChannel(4)));
  ExpectTheCardPlays({2, 5});
  Menu(cmd::kPortSoundcard);
  ASSERT_EQ(Driver(), kAudioMultiMedia);
  ExpectTheSoundcardPlays(kRight);
  ASSERT_NO_FATAL_FAILURE(SaveAs(saved));
  Close();
  ASSERT_TRUE(gui.Boxes().empty()) << gui.Boxes().front().text;

  CardOff();
  // The start-up reopens the last ensemble; File > Open opens it again.
  struct Way {
    const char* name;
    std::function<void()> open;
  };
  const Way ways[] = {
      {"the start-up", [&] { Start(); }},
      {"File > Open", [&] { Open(saved); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const size_t boxes = gui.Boxes().size();
    gui.QueueAnswer(0); // OK
    ASSERT_NO_FATAL_FAILURE(way.open());
    ASSERT_EQ(Driver(), kAudioMultiMedia);
    ASSERT_EQ(gui.Boxes().size(), boxes + 1);
    EXPECT_EQ(gui.Boxes().back().text, "The Audio In/Out in the loaded ensemble has more\ninputs/outputs than the "
                                       "active Audio In/Out.\nImpossible wires have been deleted.");
    EXPECT_EQ(OutChannels(), (std::vector<std::string>{"L", "R"}));
    EXPECT_EQ(CountAudioOuts(), 1);
    EXPECT_EQ(OutChannel(0)->GetWireCount(), 0);
    ASSERT_EQ(OutChannel(1)->GetWireCount(), 1) << "the wire on \"2\" is on R";
    Shot("channels_eight_repaired.png");
    KSModul* tone = OutChannel(1)->GetSource(0)->GetOwner();
    EXPECT_EQ(tone->GetTypeIndex(), kTypeSawtooth.type);
    EXPECT_EQ(tone->GetOutPort(0)->GetDestinationCount(), 1) << "the wire on \"5\" is gone";
    ExpectTheSoundcardPlays(kRight);
  }
}

} // namespace
