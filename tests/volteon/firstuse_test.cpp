// A new user's first sessions, the program started as its main starts it:
// where saved work goes (never into the folder beside the program, which a
// clean build wipes and an installation does not let a user write), and
// whether the README says what the program does: its caption, its ways
// through the menus, pop-up menus, windows and dialogs, the computer
// keyboard's notes and the note names, the port names and the settings file
// it explains, the walk from a sound file to a played key and on to a
// looped sound, the first sound's chords through a voice combiner, and the
// MIDI thru that sends once its sources also feed the Audio Out, done as
// written, heard and sent.
#include "pc/audio/mme.h"
#include "pc/midi/mmmidi.h"
#include "pc/sky/app.h"
#include "pc/sky/mdi.h"
#include "pc/sky/wnd.h"
#include "pc/sky/draw.h"
#include "platform/fs.h"
#include "platform/pcm.h"
#include "platform/seq.h"
#include "src/base/file.h"
#include "src/base/settings.h"
#include "src/base/str.h"
#include "src/engine/module_types.h"
#include "src/mod/ensemble.h"
#include "src/mod/instr.h"
#include "src/mod/mod.h"
#include "src/mod/modaudio.h"
#include "src/volteon/aboutdlg.h"
#include "src/volteon/commands.h"
#include "src/volteon/ctrlbox.h"
#include "src/volteon/ctrlview.h"
#include "src/volteon/drvprp/mmeprp.h"
#include "src/volteon/drvprp/mmmidprp.h"
#include "src/volteon/inserts.h"
#include "src/volteon/modview.h"
#include "src/volteon/panelwnd.h"
#include "src/volteon/portview.h"
#include "src/volteon/propdlg.h"
#include "src/volteon/strucwnd.h"
#include "src/volteon/volteon.h"
#include "tests/volteon/appfixture.h"
#include "tests/volteon/capture.h"
#include "tests/common/testkit.h"
#include "tests/drivers/alsa_config.h"
#include "tests/drivers/driver_rig.h"
#include "tests/engine/sound_rig.h"
#include "tests/drvprp/dlgscript.h"
#include "tests/sky/skyfixture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QAbstractButton>
#include <QComboBox>
#include <QElapsedTimer>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTest>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class FirstUse : public ::testing::Test {
protected:
  void SetUp() override {
    // A fresh machine: an empty home and settings, the program beside its
    // template and the libraries it ships.
    home = testkit::TempDir("firstuse-home");
    previousData = std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
    setenv("HOME", home.c_str(), 1);
    install = testkit::TempDir("firstuse-install");
    OverrideProgramPath(TStr((install + "/bin/Quorvex").c_str()));
    fs::create_directories(install + "/bin");
    fs::copy_file(QV_BUILD_TREE "/bin/new.ens", install + "/bin/new.ens");
    for (const char* lib : {"Ensembles", "Instruments", "Macros"}) fs::create_directories(install + "/Library/" + lib);
    OpenSettings(TStr(kProductKey));
    for (const char* name : {setting::InstrDir, setting::MacroDir, setting::EnsWorkDir, setting::InstrWorkDir,
                             setting::MacroWorkDir, setting::AudioWorkDir, setting::LastEnsPath})
      DeleteSetting(TStr(name));
    WriteSettingStr(TStr(setting::TmpDir), TStr(testkit::TempDir("firstuse-tmp").c_str()));
  }
  void TearDown() override {
    Close();
    if (previousData) setenv("XDG_DATA_HOME", previousData->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
  }

  void Start() {
    dapp = apptest::StartAsMain(app, 1000, 720);
    ASSERT_NE(app, nullptr);
    ASSERT_NE(Wnd(), nullptr) << "the top structure window opens at the start";
    Activate(Wnd());
  }
  void Close() {
    dapp.reset();
    app = nullptr;
    Settle();
  }
  static void Settle() { apptest::Settle(); }
  KSModul* Top() { return app->GetEnsemble()->GetTopModule(); }
  TStructWnd* Wnd() { return AsStructWnd(Top()->GetStructWnd()); }
  QMenuBar* Bar() { return dapp->MainFrame()->menuBar(); }
  void Activate(TWnd* w) {
    QMainWindow* frame = dapp->MainFrame();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame)) << "the main window becomes the active window";
    if (auto* sub = qobject_cast<QMdiSubWindow*>(w->GetDWnd()->parentWidget())) dapp->Client()->setActiveSubWindow(sub);
    w->GetDWnd()->setFocus();
    Settle();
  }
  // A main-menu item, chosen as the user chooses it.
  void Menu(int32_t id) { apptest::ChooseMenuItem(Bar(), id); }
  static std::string Folder(IFileName* f) { return f->GetFolder().Std(); }
  static std::string Setting(const char* name) { return ReadSettingStr(TStr(name), TStr()).Std(); }

  testkit::ScriptedHost gui;
  std::string home, install;
  std::optional<std::string> previousData;
  std::unique_ptr<DApp> dapp;
  TVolteon* app = nullptr;
};

// ---------------------------------------------------------------------------
// A machine where no sound device opens

// The message boxes, each with whether the start picture still stood and,
// when the terminal is looked at, what it showed as the box came up.
class TimedBoxes : public testkit::ScriptedHost {
public:
  std::vector<bool> pictureUp;
  std::function<std::string()> terminal;
  std::vector<std::string> terminalBefore;
  int MessageBox(const std::string& text, const std::string& caption, int kind) override {
    pictureUp.push_back(GetStartDlg() != nullptr);
    if (terminal) terminalBefore.push_back(terminal());
    return ScriptedHost::MessageBox(text, caption, kind);
  }
};

// What the program writes to its terminal (standard error) while this
// stands, kept in a file.
class TerminalSeen {
public:
  TerminalSeen() : file_(testkit::TempDir("firstuse-terminal") + "/stderr") {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_TRUE(saved_ >= 0 && fd >= 0) << "standard error goes to " << file_;
    if (fd >= 0) {
      ::dup2(fd, 2);
      ::close(fd);
    }
  }
  ~TerminalSeen() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
    }
  }
  TerminalSeen(const TerminalSeen&) = delete;
  TerminalSeen& operator=(const TerminalSeen&) = delete;
  std::string Text() const {
    std::fflush(stderr);
    std::ifstream in(file_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

private:
  std::string file_;
  int saved_ = -1;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// ALSA as the machine configures it, read anew by the next start as a new
// process reads it; an empty `own` leaves the system's configuration alone.
// The bridge library lists its ring devices once in a process (what an
// earlier test's start found): `bridge` stands for it as a new process
// loads it on this machine, none when null.
void UseAlsaConfiguration(const std::string& own, const TBridgeEntries* bridge = nullptr) {
  std::string path = "/usr/share/alsa/alsa.conf";
  if (!own.empty()) path += ":" + own;
  setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  platform::AlsaWaves().Rescan();
  TMultiMediaSystem system;
  system.bridge = bridge;
  SetMultiMediaSystem(system);
}

std::string Readme();
std::string Prose(const std::string& readme);

// What the README's first sound says the processor usage reads when
// nothing sounds.
std::string ReadmeUsageWithoutSound() {
  const std::string prose = Prose(Readme());
  const std::string lead = "the processor usage reads ";
  const size_t at = prose.find(lead);
  if (at == std::string::npos) return "(the README does not say)";
  const size_t from = at + lead.size();
  return prose.substr(from, prose.find(' ', from) - from);
}

// The processor usage as the control box shows it, once it shows any.
std::string ShownUsage(TVolteon* app) {
  TCtrlBox* box = AsCtrlBox(app->GetCtrlBox());
  auto* usage = box ? qobject_cast<QLabel*>(box->GetDToolWnd()->FindControl(boxid::kUsage)) : nullptr;
  if (!usage) return "(no processor usage shown)";
  QElapsedTimer patience;
  patience.start();
  while (usage->text().isEmpty() && patience.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 50);
  return usage->text().toStdString();
}

// One run of the program as its main runs it, with `answers` boxes to
// answer: once the start picture has gone and what the start posted has
// run, `then` acts on the program, which then quits. The boxes shown, each
// with whether the start picture still stood.
struct ProgramRun {
  std::vector<testkit::ScriptedHost::Box> told;
  std::vector<bool> pictureUp;
};
ProgramRun RunProgram(int answers, const std::function<void(TVolteon*)>& then) {
  char program[] = "Quorvex";
  char* argv[] = {program};
  std::unique_ptr<TimedBoxes> boxes;
  const int result = sky::RunMain(1, argv, [&]() -> IApp* {
    boxes = std::make_unique<TimedBoxes>();
    for (int i = 0; i < answers; ++i) boxes->QueueAnswer(0);
    IApp* made = CreateApplication();
    auto* app = dynamic_cast<TVolteon*>(made);
    QTimer::singleShot(0, [&, app] {
      QElapsedTimer patience;
      patience.start();
      while (GetStartDlg() && patience.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 50);
      EXPECT_EQ(GetStartDlg(), nullptr) << "the start picture goes";
      apptest::Settle();
      then(app);
      app->Quit();
    });
    return made;
  });
  EXPECT_EQ(result, 0);
  ProgramRun run;
  if (boxes) {
    run.told = boxes->Boxes();
    run.pictureUp = boxes->pictureUp;
  }
  return run;
}

// Whether a text starts with `lead` and ends with `tail`: ALSA's words in
// between name the folder its plugins are looked for in on this machine.
::testing::AssertionResult Says(const std::string& text, const std::string& lead, const std::string& tail) {
  if (text.compare(0, lead.size(), lead) == 0 && text.size() >= lead.size() + tail.size() &&
      text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text << "\" is not \"" << lead << "...\" + \"..." << tail << "\"";
}

// Nothing sounds: no sound card and ALSA's "default" on the system's
// configuration (it names card 0), a "default" that names a card by a name
// no card has, the port the user chose gone with nothing in its place. The
// start says once, after its picture, that sound is off and why; Settings >
// Audio Settings... opens the sound card's dialog on what there is ("None"),
// so that a device can be chosen once it is there; the end writes no port
// that would keep the next start silent, and keeps the one the user chose.
// On a screen nobody sees (the start script found no display) the terminal
// shows the message before the start's first box comes up, even one that
// stands while the start picture does; with a screen, it does not.
TEST_F(FirstUse, WithoutASoundDeviceTheStartSaysWhyAndAudioSettingsOpens) {
  ASSERT_FALSE(fs::exists("/dev/snd")) << "these cases need a machine without a sound card";
  const std::string dir = testkit::TempDir("firstuse-nosound");
  const std::string headset = dir + "/headset.asoundrc";
  std::ofstream(headset) << "pcm.!default {\n  type hw\n  card \"Headset\"\n}\n";
  const std::string why = "there is no sound card, and ALSA's \"default\" device names a card that is not there";
  const std::string until =
      " Sound stays off until a sound device is there and you choose it in Settings > Audio Settings...";
  struct Case {
    const char* name;
    std::string asoundrc;
    const char* stored; // the output port the user chose before
    std::string text;
    bool unseen = false; // started on a screen nobody sees
    std::string named{}; // a file named on the command line: one that is no ensemble
  };
  const std::string notes = dir + "/Notes.ens";
  std::ofstream(notes) << "not an ensemble at all\n";
  const Case cases[] = {
      {"no sound card", "", nullptr, "No sound device was found: " + why + "." + until},
      {"no sound card, on a screen nobody sees", "", nullptr, "No sound device was found: " + why + "." + until,
       true},
      {"a default that names no card", headset, nullptr, "No sound device was found: " + why + "." + until},
      {"the chosen port gone with nothing else", headset, "MME: USB Headset",
       "The sound device \"MME: USB Headset\" was not found: " + why + "." + until},
      {"the chosen port gone with nothing else, on a screen nobody sees", headset, "MME: USB Headset",
       "The sound device \"MME: USB Headset\" was not found: " + why + "." + until, true},
      // The reader's message stands, unseen, while the start picture still
      // does.
      {"no sound card, on a screen nobody sees, a named file no ensemble", "", nullptr,
       "No sound device was found: " + why + "." + until, true, notes},
      {"a configuration file that is not there", dir + "/not-there.asoundrc", nullptr,
       "No sound device was found: there is no sound card, and ALSA's \"default\" device cannot be opened: ALSA "
       "says \"Cannot access file " + dir + "/not-there.asoundrc\"." + until},
  };
  const std::string ownAlsa = alsatest::Install().config;
  // The bridge on this machine: no sound card, no ring device.
  driverrig::FakeBridge rings;
  const TBridgeEntries bridge = driverrig::FakeBridge::Entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteSetting(TStr(setting::AudioPort));
    if (c.stored) WriteSettingStr(TStr(setting::MmeOutPort), TStr(c.stored));
    else DeleteSetting(TStr(setting::MmeOutPort));
    UseAlsaConfiguration(c.asoundrc, &bridge);
    if (c.unseen) setenv("QUORVEX_SCREEN_UNSEEN", "1", 1);
    else unsetenv("QUORVEX_SCREEN_UNSEEN");
    std::optional<TerminalSeen> terminal(std::in_place);
    char program[] = "Quorvex";
    std::vector<char> named(c.named.begin(), c.named.end());
    named.push_back('\0');
    char* argv[] = {program, named.data()};
    std::unique_ptr<TimedBoxes> boxes;
    std::string audioPort;
    bool audioRunning = true;
    std::vector<std::string> dialogs;
    std::vector<std::vector<std::string>> lists;
    std::string usage;
    const int result = sky::RunMain(c.named.empty() ? 1 : 2, argv, [&]() -> IApp* {
      // The program's main shows real boxes; this run answers them.
      boxes = std::make_unique<TimedBoxes>();
      boxes->QueueAnswer(0);
      if (!c.named.empty()) boxes->QueueAnswer(0);
      boxes->terminal = [&terminal] { return terminal->Text(); };
      IApp* made = CreateApplication();
      auto* app = dynamic_cast<TVolteon*>(made);
      QTimer::singleShot(0, [&, app] {
        // The later starts of this program name no file.
        app->GetCommandLineFile()->SetPath(TStr());
        // The start picture goes; what its going posted (what the start has
        // to say) runs.
        QElapsedTimer patience;
        patience.start();
        while (GetStartDlg() && patience.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(GetStartDlg(), nullptr) << "the start picture goes";
        apptest::Settle();
        IAudioInOut* audio = app->GetEnsemble()->GetAudio();
        audioPort = audio ? AudioPortName(audio->GetType()).Std() : std::string();
        audioRunning = audio && !audio->IsPaused() && audio->GetOutputCount() > 0;
        usage = ShownUsage(app);
        {
          skytest::ModalScript script([&](QDialog& d) {
            dialogs.push_back(d.windowTitle().toStdString());
            for (int32_t id : {mmeprp::kInPortMenu, mmeprp::kOutPortMenu}) {
              lists.emplace_back();
              if (auto* list = dlgscript::Ctl<QComboBox>(d, id))
                for (int i = 0; i < list->count(); ++i) lists.back().push_back(list->itemText(i).toStdString());
            }
            dlgscript::Click(d, kIdCancel);
          });
          apptest::ChooseMenuItem(GetDApp()->MainFrame()->menuBar(), cmd::kAudioSettings);
        }
        app->Quit();
      });
      return made;
    });
    EXPECT_EQ(result, 0);
    const std::string shown = terminal->Text();
    terminal.reset();
    unsetenv("QUORVEX_SCREEN_UNSEEN");
    ASSERT_TRUE(boxes);
    const std::vector<testkit::ScriptedHost::Box> told = boxes->Boxes();
    const std::vector<bool> pictureUp = boxes->pictureUp;
    const std::vector<std::string> terminalBefore = boxes->terminalBefore;
    boxes.reset();
    if (!c.named.empty()) {
      ASSERT_EQ(told.size(), 2u) << "the reader's message, then the sound's";
      EXPECT_EQ(told[0].text, "Not a valid Volteon file.");
      EXPECT_TRUE(pictureUp[0]) << "the reader's message while the start picture stands";
    } else {
      ASSERT_EQ(told.size(), 1u) << "one message";
    }
    EXPECT_EQ(told.back().text, c.text);
    EXPECT_FALSE(pictureUp.back()) << "told once the start picture has gone";
    const std::string line = "Volteon: " + c.text + "\n";
    EXPECT_EQ(Count(shown, line), c.unseen ? 1u : 0u) << "the terminal showed:\n" << shown;
    if (c.unseen) {
      EXPECT_EQ(Count(terminalBefore[0], line), 1u) << "on the terminal before the first box comes up";
    }
    EXPECT_EQ(audioPort, "MultiMedia") << "the sound card's driver, on no device";
    EXPECT_FALSE(audioRunning) << "nothing plays";
    EXPECT_EQ(usage, "Off") << "the processor usage";
    EXPECT_EQ(ReadmeUsageWithoutSound(), usage) << "what the README says the processor usage reads";
    EXPECT_EQ(dialogs, std::vector<std::string>{"Soundcard Properties"}) << "Settings > Audio Settings... opens";
    EXPECT_EQ(lists, (std::vector<std::vector<std::string>>{{"None"}, {"None"}})) << "In Port and Out Port";
    EXPECT_EQ(ReadSettingStr(TStr(setting::MmeOutPort), TStr()).Std(), c.stored ? c.stored : "")
        << "no port written that would keep the next start silent";
  }
  // The machine of the other tests: the test's own `file` device.
  UseAlsaConfiguration(ownAlsa);
  DeleteSetting(TStr(setting::MmeOutPort));
  DeleteSetting(TStr(setting::AudioPort));
}

// No ALSA sequencer (this machine has none, as CI has not): Settings > MIDI
// Settings... opens "MIDI Port" on four empty lists, and the line beside OK
// says why, whole, within the dialog and clear of its other controls.
TEST_F(FirstUse, WithoutTheSequencerMidiSettingsSaysWhyNoPortIsListed) {
  ASSERT_FALSE(fs::exists("/dev/snd/seq")) << "this case needs a machine without the ALSA sequencer";
  ASSERT_NO_FATAL_FAILURE(Start());
  bool shown = false;
  {
    skytest::ModalScript script([&](QDialog& d) {
      shown = true;
      EXPECT_EQ(d.windowTitle().toStdString(), "MIDI Port");
      std::vector<QWidget*> others{dlgscript::Ctl<QWidget>(d, kIdOk)};
      for (int32_t id : {mmmidprp::kAvailableIn, mmmidprp::kInstalledIn, mmmidprp::kAvailableOut,
                         mmmidprp::kInstalledOut}) {
        auto* list = dlgscript::Ctl<QListWidget>(d, id);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->count(), 0) << "list " << id;
        others.push_back(list);
      }
      for (int32_t id : {mmmidprp::kInsertIn, mmmidprp::kDeleteIn, mmmidprp::kInsertOut, mmmidprp::kDeleteOut})
        others.push_back(dlgscript::Ctl<QWidget>(d, id));
      auto* why = dlgscript::Ctl<QLabel>(d, mmmidprp::kNoPortsWhy);
      ASSERT_NE(why, nullptr);
      EXPECT_EQ(why->text().toStdString(),
                "No MIDI port is listed: the ALSA sequencer cannot be opened (No such file or directory).");
      EXPECT_TRUE(why->isVisible());
      EXPECT_LE(why->heightForWidth(why->width()), why->height()) << "the whole text in its room";
      EXPECT_TRUE(d.rect().contains(why->geometry()));
      for (QWidget* other : others) {
        ASSERT_NE(other, nullptr);
        EXPECT_FALSE(why->geometry().intersects(other->geometry())) << other->objectName().toStdString();
      }
      dlgscript::Shot(d, "midi_port_no_sequencer.png");
      dlgscript::Click(d, kIdOk);
    });
    Menu(cmd::kMidiSettings);
  }
  EXPECT_TRUE(shown) << "Settings > MIDI Settings... opens the dialog";
  EXPECT_TRUE(gui.Boxes().empty());
}

// The device chosen in an earlier session is listed but will not open: it
// refuses the format once it is set in full (a rate converter it needs is
// not there). Each start says so after its picture, in ALSA's words; the
// input says so when Settings > Audio Settings... opens it to be tried.
// Tried there, the output says why and the Out Port goes back to "None";
// neither OK nor Cancel stores that "None", and the end keeps both
// choices. Once the device works, the next start plays through it.
TEST_F(FirstUse, AListedDeviceThatWillNotOpenStaysTheChoiceAndEachStartSaysWhy) {
  const std::string dir = testkit::TempDir("firstuse-refused");
  const std::string refusing = dir + "/converter.asoundrc";
  std::ofstream(refusing) << "pcm.!default {\n  type plug\n  slave {\n    pcm \"null\"\n    rate 48000\n  }\n"
                             "  rate_converter \"nosuchconverter\"\n}\n";
  const std::string refused = "The sound device \"MME: default\" cannot be set to 44.1 kHz 16-bit stereo: ALSA says "
                              "\"Cannot open shared library libasound_module_rate_nosuchconverter.so";
  const std::string ownAlsa = alsatest::Install().config;
  driverrig::FakeBridge rings;
  const TBridgeEntries bridge = driverrig::FakeBridge::Entries();
  DeleteSetting(TStr(setting::AudioPort));
  // Chosen in an earlier session, when the device played.
  for (const char* name : {setting::MmeOutPort, setting::MmeInPort}) WriteSettingStr(TStr(name), TStr("MME: default"));
  struct Case {
    const char* name;
    bool ok; // else Cancel
  };
  for (const Case& c : {Case{"tried, then OK", true}, Case{"tried, then Cancel", false}}) {
    SCOPED_TRACE(c.name);
    UseAlsaConfiguration(refusing, &bridge);
    std::vector<std::string> shown;
    bool delayOn = true;
    std::string keptOnClose;
    const ProgramRun run = RunProgram(3, [&](TVolteon*) {
      skytest::ModalScript script([&](QDialog& d) {
        auto* outs = dlgscript::Ctl<QComboBox>(d, mmeprp::kOutPortMenu);
        ASSERT_NE(outs, nullptr);
        shown.push_back(outs->currentText().toStdString());
        const int item = outs->findText("MME: default");
        ASSERT_GE(item, 0) << "the device is listed";
        outs->setCurrentIndex(item);
        emit outs->activated(item);
        shown.push_back(outs->currentText().toStdString());
        delayOn = dlgscript::Ctl<QSlider>(d, mmeprp::kOutDelaySlider)->isEnabled();
        dlgscript::Click(d, c.ok ? kIdOk : kIdCancel);
      });
      apptest::ChooseMenuItem(GetDApp()->MainFrame()->menuBar(), cmd::kAudioSettings);
      keptOnClose = ReadSettingStr(TStr(setting::MmeOutPort), TStr()).Std();
    });
    ASSERT_EQ(run.told.size(), 3u) << "the start's output, the input the dialog opens, the output tried";
    EXPECT_TRUE(Says(run.told[0].text, refused, "\". Sound stays off until you choose another audio port."));
    EXPECT_FALSE(run.pictureUp[0]) << "told once the start picture has gone";
    EXPECT_TRUE(Says(run.told[1].text, refused, "\". Recording stays off until you choose another audio port."));
    EXPECT_TRUE(Says(run.told[2].text, refused, "\"."));
    EXPECT_EQ(shown, (std::vector<std::string>{"None", "None"})) << "the Out Port before and after the try";
    EXPECT_FALSE(delayOn) << "no delay to set for no port";
    EXPECT_EQ(keptOnClose, "MME: default") << "as the dialog closed";
    EXPECT_EQ(ReadSettingStr(TStr(setting::MmeOutPort), TStr()).Std(), "MME: default") << "at the end";
    EXPECT_EQ(ReadSettingStr(TStr(setting::MmeInPort), TStr()).Std(), "MME: default");
  }
  // The device works again: the next start plays through it without a word.
  UseAlsaConfiguration(ownAlsa, &bridge);
  bool playing = false;
  const ProgramRun run = RunProgram(0, [&](TVolteon* app) {
    IAudioInOut* audio = app->GetEnsemble()->GetAudio();
    playing = audio && !audio->IsPaused() && audio->GetOutputCount() > 0 && audio->GetInputCount() > 0;
  });
  EXPECT_TRUE(run.told.empty());
  EXPECT_TRUE(playing) << "it plays and records";
  UseAlsaConfiguration(ownAlsa);
  DeleteSetting(TStr(setting::MmeOutPort));
  DeleteSetting(TStr(setting::MmeInPort));
  DeleteSetting(TStr(setting::AudioPort));
}

// A start that opens the input itself: the last ensemble, opened at the
// start, records through its Audio In. The input chosen earlier will not
// open (it refuses its format) while the output plays on: the start says
// so once its picture has gone and keeps the choice, and the next start on
// the working device records through it again.
TEST_F(FirstUse, AnInputTheStartOpensThatWillNotOpenIsToldAfterThePicture) {
  const std::string dir = testkit::TempDir("firstuse-recording");
  const std::string refusing = dir + "/capture.asoundrc";
  std::ofstream(refusing) << "pcm.!default {\n  type asym\n"
                             "  playback.pcm {\n    type file\n    slave.pcm \"null\"\n    file \""
                          << dir << "/played.raw\"\n    format \"raw\"\n  }\n"
                             "  capture.pcm {\n    type plug\n    slave {\n      pcm \"null\"\n      rate 48000\n    }\n"
                             "    rate_converter \"nosuchconverter\"\n  }\n}\n";
  const std::string refused = "The sound device \"MME: default\" cannot be set to 44.1 kHz 16-bit stereo: ALSA says "
                              "\"Cannot open shared library libasound_module_rate_nosuchconverter.so";
  const std::string ownAlsa = alsatest::Install().config;
  driverrig::FakeBridge rings;
  const TBridgeEntries bridge = driverrig::FakeBridge::Entries();
  DeleteSetting(TStr(setting::AudioPort));
  for (const char* name : {setting::MmeOutPort, setting::MmeInPort}) WriteSettingStr(TStr(name), TStr("MME: default"));
  KSModul::SetReloadLastEns(1);
  // A session on the working device: a drag wires the Audio In to the
  // Audio Out, and the work is saved.
  UseAlsaConfiguration(ownAlsa, &bridge);
  ASSERT_NO_FATAL_FAILURE(Start());
  KSModul* in = nullptr;
  KSModul* out = nullptr;
  for (int32_t i = 0; i < Top()->GetChildCount(); ++i) {
    KSModul* m = Top()->GetChild(i);
    if (m->IsType(kTypeAudioIn)) in = m;
    if (m->IsType(kTypeAudioOut)) out = m;
  }
  ASSERT_TRUE(in && out && in->GetOutPortCount() > 0);
  Activate(Wnd());
  // The Audio Out's left channel (its first in-ports tune and level it).
  KInPort* left = nullptr;
  for (int32_t i = 0; i < out->GetInPortCount() && !left; ++i)
    if (IsAudioKind(out->GetInPort(i)->GetKind())) left = out->GetInPort(i);
  ASSERT_NE(left, nullptr);
  apptest::Drag(Wnd()->GetDWnd(), apptest::HandleCentre(in->GetOutPort(0)->GetView()),
                apptest::HandleCentre(left->GetView()));
  ASSERT_EQ(left->GetWireCount(), 1) << "the drag wires the Audio In to the Audio Out";
  auto* sound = dynamic_cast<TMultiMedia*>(app->GetEnsemble()->GetAudio());
  ASSERT_TRUE(sound && sound->IsInputActive()) << "the Audio In records";
  const std::string live = dir + "/Live.ens";
  gui.QueueFileChoice(live);
  ASSERT_NO_FATAL_FAILURE(Menu(cmd::kSaveEnsembleAs));
  ASSERT_TRUE(fs::exists(live));
  Close();
  EXPECT_EQ(Setting(setting::LastEnsPath), live);

  // What the driver plays and records once the start is done.
  struct Ports {
    int32_t out = -1, in = -1;
    bool recording = false;
  };
  const auto inUse = [](Ports* seen) {
    return [seen](TVolteon* volteon) {
      auto* driver = dynamic_cast<TMultiMedia*>(volteon->GetEnsemble()->GetAudio());
      ASSERT_NE(driver, nullptr);
      *seen = {driver->GetOutPort(), driver->GetInPort(), driver->IsInputActive()};
    };
  };
  // The next start, on a device that plays but refuses to record in the
  // format.
  UseAlsaConfiguration(refusing, &bridge);
  Ports seen;
  const ProgramRun run = RunProgram(2, inUse(&seen));
  ASSERT_EQ(run.told.size(), 1u) << "the input alone";
  EXPECT_TRUE(Says(run.told[0].text, refused, "\". Recording stays off until you choose another audio port."));
  EXPECT_EQ(run.pictureUp, (std::vector<bool>{false})) << "told once the start picture has gone";
  EXPECT_NE(seen.out, 0) << "the output plays on";
  EXPECT_EQ(seen.in, 0);
  EXPECT_EQ(Setting(setting::MmeOutPort), "MME: default");
  EXPECT_EQ(Setting(setting::MmeInPort), "MME: default") << "the end keeps the input chosen";

  // Once the device records again, the start records through it, without
  // a word.
  UseAlsaConfiguration(ownAlsa, &bridge);
  const ProgramRun again = RunProgram(1, inUse(&seen));
  EXPECT_TRUE(again.told.empty());
  EXPECT_NE(seen.in, 0);
  EXPECT_TRUE(seen.recording);
  UseAlsaConfiguration(ownAlsa);
  for (const char* name : {setting::MmeOutPort, setting::MmeInPort, setting::AudioPort, setting::LastEnsPath})
    DeleteSetting(TStr(name));
}

// ALSA's "default" is its null device: it opens and takes the sound, and
// nothing is heard. The start says so once its picture has gone, alone or
// after the chosen port that is not there, and keeps that choice.
TEST_F(FirstUse, ADefaultThatIsALSAsNullDeviceIsToldAtTheStart) {
  const std::string dir = testkit::TempDir("firstuse-null");
  const std::string null = dir + "/null.asoundrc";
  std::ofstream(null) << "pcm.!default {\n  type null\n}\n";
  struct Case {
    const char* name;
    const char* stored; // the output port the user chose before
    const char* text;
    const char* kept;
  };
  const Case cases[] = {
      {"nothing chosen", nullptr,
       "The sound device \"MME: default\" is ALSA's null device and plays nowhere. Sound stays off until a sound "
       "device is there and you choose it in Settings > Audio Settings...",
       "MME: default"},
      {"the chosen port gone", "MME: USB Headset",
       "The sound device \"MME: USB Headset\" was not found. Sound goes to \"MME: default\" instead, which is "
       "ALSA's null device and plays nowhere.",
       "MME: USB Headset"},
  };
  const std::string ownAlsa = alsatest::Install().config;
  driverrig::FakeBridge rings;
  const TBridgeEntries bridge = driverrig::FakeBridge::Entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteSetting(TStr(setting::AudioPort));
    if (c.stored) WriteSettingStr(TStr(setting::MmeOutPort), TStr(c.stored));
    else DeleteSetting(TStr(setting::MmeOutPort));
    UseAlsaConfiguration(null, &bridge);
    const ProgramRun run = RunProgram(1, [](TVolteon*) {});
    ASSERT_EQ(run.told.size(), 1u) << "one message";
    EXPECT_EQ(run.told[0].text, c.text);
    EXPECT_FALSE(run.pictureUp[0]) << "told once the start picture has gone";
    EXPECT_EQ(ReadSettingStr(TStr(setting::MmeOutPort), TStr()).Std(), c.kept);
  }
  UseAlsaConfiguration(ownAlsa);
  DeleteSetting(TStr(setting::MmeOutPort));
  DeleteSetting(TStr(setting::AudioPort));
}

// ---------------------------------------------------------------------------
// Where the work goes

// The user's data folder, from $XDG_DATA_HOME or, without it, from the home
// folder; the libraries stay beside the program, for reading.
TEST_F(FirstUse, SavedWorkGoesToTheUsersDataFolderNotBesideTheProgram) {
  struct Case {
    const char* name;
    bool xdg;
  };
  for (const Case c : {Case{"XDG_DATA_HOME", true}, Case{"~/.local/share", false}}) {
    SCOPED_TRACE(c.name);
    std::string user;
    if (c.xdg) {
      const std::string data = testkit::TempDir("firstuse-data");
      setenv("XDG_DATA_HOME", data.c_str(), 1);
      user = data + "/Quorvex/Library";
    } else {
      unsetenv("XDG_DATA_HOME");
      user = home + "/.local/share/Quorvex/Library";
    }
    // A fresh user: no folders stored, no last ensemble to open again.
    for (const char* name : {setting::EnsWorkDir, setting::InstrWorkDir, setting::MacroWorkDir, setting::AudioWorkDir,
                             setting::LastEnsPath})
      DeleteSetting(TStr(name));
    ASSERT_NO_FATAL_FAILURE(Start());
    for (const char* sub : {"/Ensembles", "/Instruments", "/Macros"})
      EXPECT_TRUE(fs::is_directory(user + sub)) << user + sub << " is made at the start";
    EXPECT_EQ(Folder(AudioWorkFolder()), user) << "sounds and sample maps";
    EXPECT_EQ(Folder(dirs::InstrLibrary()), install + "/Library/Instruments") << "the shipped library is read";
    EXPECT_EQ(Folder(dirs::MacroLibrary()), install + "/Library/Macros");

    // File > Save Ensemble As... opens in the user's ensembles, and the file
    // lands there.
    const size_t asked = gui.FileDialogs().size();
    const std::string saved = user + "/Ensembles/Mine.ens";
    gui.QueueFileChoice(saved);
    ASSERT_NO_FATAL_FAILURE(Menu(cmd::kSaveEnsembleAs));
    ASSERT_EQ(gui.FileDialogs().size(), asked + 1);
    EXPECT_EQ(gui.FileDialogs().back().initialFolder, user + "/Ensembles");
    EXPECT_TRUE(fs::exists(saved));
    EXPECT_TRUE(fs::is_empty(install + "/Library/Ensembles")) << "nothing is written beside the program";
    // Insert > Macro... and Insert > Instrument... look in the user's own.
    gui.QueueFileCancel();
    ASSERT_NO_FATAL_FAILURE(Menu(cmd::kInsertMacroFile));
    ASSERT_EQ(gui.FileDialogs().size(), asked + 2);
    EXPECT_EQ(gui.FileDialogs().back().initialFolder, user + "/Macros");
    gui.QueueFileCancel();
    ASSERT_NO_FATAL_FAILURE(Menu(cmd::kInsertInstrumentFile));
    ASSERT_EQ(gui.FileDialogs().size(), asked + 3);
    EXPECT_EQ(gui.FileDialogs().back().initialFolder, user + "/Instruments");
    Close();
    // The next start finds the same folders in the settings.
    EXPECT_EQ(Setting(setting::EnsWorkDir), user + "/Ensembles");
    EXPECT_EQ(Setting(setting::InstrWorkDir), user + "/Instruments");
    EXPECT_EQ(Setting(setting::MacroWorkDir), user + "/Macros");
    EXPECT_EQ(Setting(setting::AudioWorkDir), user);
    EXPECT_EQ(Setting(setting::InstrDir), install + "/Library/Instruments");
  }
  EXPECT_TRUE(gui.Boxes().empty());
}

// Folders a user stored keep working as they are: used, not made, written
// back unchanged.
TEST_F(FirstUse, StoredWorkFoldersAreUsedAsTheyAre) {
  const std::string own = testkit::TempDir("firstuse-own");
  const std::string missing = own + "/not yet";
  WriteSettingStr(TStr(setting::EnsWorkDir), TStr(missing.c_str()));
  WriteSettingStr(TStr(setting::InstrWorkDir), TStr((install + "/Library/Instruments").c_str()));
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_FALSE(fs::exists(missing)) << "a stored folder is not made";
  gui.QueueFileCancel();
  ASSERT_NO_FATAL_FAILURE(Menu(cmd::kSaveEnsembleAs));
  ASSERT_EQ(gui.FileDialogs().size(), 1u);
  EXPECT_EQ(gui.FileDialogs().back().initialFolder, missing);
  gui.QueueFileCancel();
  ASSERT_NO_FATAL_FAILURE(Menu(cmd::kInsertInstrumentFile));
  EXPECT_EQ(gui.FileDialogs().back().initialFolder, install + "/Library/Instruments");
  Close();
  EXPECT_EQ(Setting(setting::EnsWorkDir), missing);
  EXPECT_EQ(Setting(setting::InstrWorkDir), install + "/Library/Instruments");
}

// A file taken from the library beside the program (read, never written)
// leaves the work folder the user's own: the next save of the same kind
// starts there, and so does the next open, and the settings keep that
// folder, however deep in the library the file lay. A file from a folder of
// the user's moves the work folder there, as always.
TEST_F(FirstUse, AFileFromTheLibraryBesideTheProgramLeavesTheWorkFolderTheUsers) {
  const std::string data = testkit::TempDir("firstuse-data");
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  const std::string user = data + "/Quorvex/Library", lib = install + "/Library";
  const std::string own = testkit::TempDir("firstuse-own") + "/Mine";
  fs::create_directories(lib + "/Macros/Chains");
  fs::create_directories(own);
  const std::string blankMacro = QV_BUILD_TREE "/Library/Macros/Blank Macro.mdl";
  fs::copy_file(blankMacro, lib + "/Macros/Blank Macro.mdl");
  fs::copy_file(blankMacro, lib + "/Macros/Chains/Echo.mdl");
  fs::copy_file(blankMacro, own + "/Echo.mdl");
  fs::copy_file(QV_BUILD_TREE "/Library/Instruments/Blank Instrument.ism", lib + "/Instruments/Blank Instrument.ism");
  fs::copy_file(install + "/bin/new.ens", lib + "/Ensembles/Demo.ens");
  // What a save of the kind then starts from: the window a double click on
  // the inserted box opens (a macro's structure, an instrument's panel)
  // saved with File > Save Window As..., or the ensemble's Save As.
  enum class Then { SaveWindow, SaveEnsemble };
  struct Row {
    int32_t open;        // the menu item that takes the file
    std::string file;    // the file chosen
    Then then;
    const char* setting; // the work folder kept
    std::string kept;    // the folder the next dialogs start in, and the settings keep
  };
  const Row rows[] = {
      {cmd::kInsertMacroFile, lib + "/Macros/Blank Macro.mdl", Then::SaveWindow, setting::MacroWorkDir,
       user + "/Macros"},
      {cmd::kInsertMacroFile, lib + "/Macros/Chains/Echo.mdl", Then::SaveWindow, setting::MacroWorkDir,
       user + "/Macros"},
      {cmd::kInsertInstrumentFile, lib + "/Instruments/Blank Instrument.ism", Then::SaveWindow,
       setting::InstrWorkDir, user + "/Instruments"},
      {cmd::kOpen, lib + "/Ensembles/Demo.ens", Then::SaveEnsemble, setting::EnsWorkDir, user + "/Ensembles"},
      {cmd::kInsertMacroFile, own + "/Echo.mdl", Then::SaveWindow, setting::MacroWorkDir, own},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    for (const char* name : {setting::EnsWorkDir, setting::InstrWorkDir, setting::MacroWorkDir, setting::LastEnsPath})
      DeleteSetting(TStr(name));
    ASSERT_NO_FATAL_FAILURE(Start());
    const int32_t children = Top()->GetChildCount();
    gui.QueueFileChoice(row.file);
    ASSERT_NO_FATAL_FAILURE(Menu(row.open));
    const size_t asked = gui.FileDialogs().size();
    gui.QueueFileCancel();
    if (row.then == Then::SaveEnsemble) {
      ASSERT_EQ(app->GetEnsemblePath().Std(), row.file) << "opened";
      ASSERT_NO_FATAL_FAILURE(Menu(cmd::kSaveEnsembleAs));
    } else {
      ASSERT_EQ(Top()->GetChildCount(), children + 1) << "inserted";
      KSModul* box = Top()->GetChild(children);
      auto* view = dynamic_cast<TTView*>(box->GetBoxView());
      ASSERT_NE(view, nullptr);
      TPnt offset;
      view->GetRoot(&offset);
      const TArea a = view->GetArea();
      Activate(Wnd());
      skytest::DoubleClick(Wnd()->GetDWnd(), QPoint(offset.X() + (a.Left() + a.Right()) / 2,
                                                    offset.Y() + (a.Top() + a.Bottom()) / 2));
      Settle();
      auto* opened = dynamic_cast<TWnd*>(box->IsCategory(kCatInstrument) ? box->GetPanelWnd() : box->GetStructWnd());
      ASSERT_NE(opened, nullptr) << "a double click opens the box's window";
      Activate(opened);
      ASSERT_NO_FATAL_FAILURE(Menu(cmd::kSaveWindowAs));
    }
    ASSERT_EQ(gui.FileDialogs().size(), asked + 1) << "the save asks for a name";
    EXPECT_EQ(gui.FileDialogs().back().initialFolder, row.kept) << "the save starts in the work folder";
    gui.QueueFileCancel();
    Activate(Wnd());
    ASSERT_NO_FATAL_FAILURE(Menu(row.open));
    ASSERT_EQ(gui.FileDialogs().size(), asked + 2);
    EXPECT_EQ(gui.FileDialogs().back().initialFolder, row.kept) << "so does the next open";
    Close();
    EXPECT_EQ(Setting(row.setting), row.kept) << "the folder the settings keep";
  }
  EXPECT_TRUE(gui.Boxes().empty()) << gui.Boxes().back().text;
}

// ---------------------------------------------------------------------------
// The README against the running program

std::string Readme() {
  std::ifstream in(testkit::SourceDir() + "/README.md");
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The Qt key of a character of the README's key table.
int QtKeyOf(char c) {
  if (c >= 'A' && c <= 'Z') return Qt::Key_A + (c - 'A');
  if (c >= '0' && c <= '9') return Qt::Key_0 + (c - '0');
  static const std::map<char, int> others{{',', Qt::Key_Comma},       {'.', Qt::Key_Period},
                                          {';', Qt::Key_Semicolon},   {'/', Qt::Key_Slash},
                                          {'[', Qt::Key_BracketLeft}, {']', Qt::Key_BracketRight},
                                          {'=', Qt::Key_Equal}};
  auto it = others.find(c);
  return it == others.end() ? 0 : it->second;
}

// The note that a name stands for in the program's naming; -1 for none.
int NoteOfName(const std::string& name) {
  for (int n = 0; n <= 127; ++n)
    if (FormatNoteName(n).Std() == name) return n;
  return -1;
}

// Each "name (frequency Hz)" of a text: the name and the frequency.
std::vector<std::pair<std::string, double>> NamedPitches(const std::string& text) {
  std::vector<std::pair<std::string, double>> out;
  const std::string unit = " Hz)";
  for (size_t at = text.find(unit); at != std::string::npos; at = text.find(unit, at + 1)) {
    const size_t open = text.rfind('(', at);
    if (open == std::string::npos || open < 2 || text[open - 1] != ' ') continue;
    size_t from = open - 1;
    while (from > 0 && std::string("ABCDEFG#-0123456789").find(text[from - 1]) != std::string::npos) --from;
    const std::string name = text.substr(from, open - 1 - from);
    // A note name: a letter, maybe a sharp, the octave ("middle C" alone is
    // no name of the program's).
    if (name.empty() || name[0] < 'A' || name[0] > 'G' || !std::isdigit(static_cast<unsigned char>(name.back())))
      continue;
    out.emplace_back(name, std::stod(text.substr(open + 1, at - open - 1)));
  }
  return out;
}

// The rows "| `keys` | notes |" of a text's tables.
std::vector<std::pair<std::string, std::string>> KeyRows(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    const size_t close = line.find("` | ", 3);
    const size_t end = close == std::string::npos ? close : line.find(" |", close + 4);
    if (end == std::string::npos) continue;
    rows.emplace_back(line.substr(3, close - 3), line.substr(close + 4, end - close - 4));
  }
  return rows;
}

// What follows `lead` up to the next ")"; empty when the text lacks it.
std::string After(const std::string& text, const std::string& lead) {
  const size_t at = text.find(lead);
  if (at == std::string::npos) return std::string();
  const size_t from = at + lead.size(), end = text.find(')', from);
  return end == std::string::npos ? std::string() : text.substr(from, end - from);
}

TEST_F(FirstUse, TheReadmeNamesTheCaptionAndTheNotesAsTheProgramShowsThem) {
  const std::string readme = Readme();
  ASSERT_FALSE(readme.empty());
  ASSERT_NO_FATAL_FAILURE(Start());

  // The caption the windows carry, said once.
  const std::string title = dapp->MainFrame()->windowTitle().toStdString();
  EXPECT_EQ(title.rfind(std::string(kProgramTitle) + " - ", 0), 0u) << title;
  EXPECT_NE(readme.find("\"" + title + "\""), std::string::npos) << "the README quotes the main window's title " << title;
  EXPECT_NE(readme.find("caption, \"" + std::string(kProgramTitle) + "\""), std::string::npos);

  // Every "name (frequency Hz)" of the README agrees with the program's
  // naming (key 60 is C3) and the equal-tempered frequency of that key.
  const auto pitches = NamedPitches(readme);
  for (const auto& [name, hz] : pitches) {
    const int note = NoteOfName(name);
    ASSERT_GE(note, 0) << name;
    EXPECT_NEAR(hz, 440.0 * std::pow(2.0, (note - 69) / 12.0), 0.05) << name << " (" << hz << " Hz)";
  }
  EXPECT_GE(pitches.size(), 3u);

  // The key table: each key, pressed in the structure window, plays the
  // note the README names.
  int keys = 0;
  auto press = [&](int key, Qt::KeyboardModifiers held, bool down) {
    QWidget* target = QApplication::focusWidget();
    if (down) QTest::keyPress(target, Qt::Key(key), held);
    else QTest::keyRelease(target, Qt::Key(key), held);
    Settle();
  };
  auto held = [&](int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    return app->HeldNote(ScanCodeOf(&e));
  };
  auto nameOf = [](int32_t note) { return note >= 0 ? FormatNoteName(note).Std() : std::string("nothing"); };
  for (const auto& [keyText, nameText] : KeyRows(readme)) {
    std::istringstream chars(keyText), names(nameText);
    std::string c, name;
    while (chars >> c) {
      ASSERT_TRUE(names >> name) << "a note name for " << c;
      ASSERT_EQ(c.size(), 1u);
      const int key = QtKeyOf(c[0]);
      ASSERT_NE(key, 0) << c;
      press(key, Qt::NoModifier, true);
      EXPECT_EQ(nameOf(held(key)), name) << "key " << c;
      press(key, Qt::NoModifier, false);
      EXPECT_EQ(held(key), -1) << "key " << c << " let go";
      ++keys;
    }
    EXPECT_FALSE(names >> name) << "a name without a key: " << name;
  }
  EXPECT_EQ(keys, 37) << "the README's table holds every note key";

  const std::string up = After(readme, "Held Shift moves every key two octaves up (Z plays ");
  const std::string down = After(readme, "move it two octaves down (Z plays ");
  ASSERT_FALSE(up.empty() || down.empty()) << "the README says what Shift and Shift+Ctrl do";
  press(Qt::Key_Shift, Qt::ShiftModifier, true);
  press(Qt::Key_Z, Qt::ShiftModifier, true);
  EXPECT_EQ(nameOf(held(Qt::Key_Z)), up) << "Shift+Z";
  press(Qt::Key_Z, Qt::ShiftModifier, false);
  press(Qt::Key_Control, Qt::ShiftModifier | Qt::ControlModifier, true);
  press(Qt::Key_Z, Qt::ShiftModifier | Qt::ControlModifier, true);
  EXPECT_EQ(nameOf(held(Qt::Key_Z)), down) << "Shift+Ctrl+Z";
  press(Qt::Key_Z, Qt::ShiftModifier | Qt::ControlModifier, false);
  press(Qt::Key_Shift, Qt::ControlModifier, false);
  // Q: no menu item shows Ctrl+Q, so the key reaches the keyboard player.
  press(Qt::Key_Q, Qt::ControlModifier, true);
  EXPECT_EQ(held(Qt::Key_Q), -1) << "Ctrl alone plays nothing";
  press(Qt::Key_Q, Qt::ControlModifier, false);
  press(Qt::Key_Control, Qt::NoModifier, false);
  EXPECT_NE(readme.find("Ctrl alone plays nothing"), std::string::npos);
  EXPECT_TRUE(gui.Boxes().empty());
}

// ---------------------------------------------------------------------------
// From a sound file to a key, as the README walks it

// The part of a text under a "## " heading, up to the next one.
std::string Section(const std::string& text, const std::string& heading) {
  const size_t at = text.find("## " + heading + "\n");
  if (at == std::string::npos) return std::string();
  const size_t end = text.find("\n## ", at + 1);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Runs of white space as one space: a step reads the same however its
// lines are broken.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (space && !out.empty() && out.back() == ' ') continue;
    out += space ? ' ' : c;
  }
  return out;
}

// A menu item's text as the user reads it: without the mnemonic's "&" and
// the key shown after a tab.
std::string Plain(const QString& text) {
  QString t = text.section(QLatin1Char('\t'), 0, 0);
  t.remove(QLatin1Char('&'));
  return t.toStdString();
}

// A reader of the README's sentences: literal words, names as the boxes
// show them ("Audio Out", "NotePitch": capitalised words) and port labels
// (one capitalised word).
struct Reader {
  const std::string& text;
  size_t at;
  bool Lit(const std::string& s) {
    if (text.compare(at, s.size(), s) != 0) return false;
    at += s.size();
    return true;
  }
  bool Word(std::string& out) {
    size_t end = at;
    if (end >= text.size() || !std::isupper(static_cast<unsigned char>(text[end]))) return false;
    while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
    out = text.substr(at, end - at);
    at = end;
    return true;
  }
  bool Name(std::string& out) {
    if (!Word(out)) return false;
    std::string more;
    for (;;) {
      const size_t before = at;
      if (Lit(" ") && Word(more)) {
        out += " " + more;
        continue;
      }
      at = before;
      return true;
    }
  }
};
// Where each occurrence of a lead starts, and a reader just after it.
std::vector<Reader> Occurrences(const std::string& text, const std::string& lead) {
  std::vector<Reader> out;
  for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1))
    out.push_back(Reader{text, at + lead.size()});
  return out;
}

// ---------------------------------------------------------------------------
// The README's ways through the program, against the program itself

// The README's prose, a paragraph a line ("\n" between them, single spaces
// within): code blocks and code spans are left out, since no way through
// the program is written in code.
std::string Prose(const std::string& readme) {
  std::string out;
  std::istringstream lines(readme);
  bool blank = true, code = false;
  for (std::string line; std::getline(lines, line);) {
    const bool empty = line.find_first_not_of(" \t\r") == std::string::npos;
    if (!empty && line.rfind("    ", 0) == 0 && (blank || code)) {
      code = true;
      continue;
    }
    if (empty) {
      blank = true;
      if (!out.empty() && out.back() != '\n') out += '\n';
      continue;
    }
    blank = code = false;
    if (!out.empty() && out.back() != '\n') out += ' ';
    bool span = false;
    for (char c : line) {
      const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
      if (c == '`') span = !span;
      else if (span || (space && (out.empty() || out.back() == ' ' || out.back() == '\n'))) continue;
      else out += space ? ' ' : c;
    }
  }
  return out;
}

bool WordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The ways a label may be written: as it reads, and the label of an item
// that opens a dialog without its "...".
std::vector<std::string> Forms(const std::string& label) {
  std::vector<std::string> forms;
  if (!label.empty()) forms.push_back(label);
  if (label.size() > 3 && label.compare(label.size() - 3, 3, "...") == 0) forms.push_back(label.substr(0, label.size() - 3));
  return forms;
}

// How long the label is as the text writes it from `at` on, whole ("Sampler"
// does not stand for the first word of "Sampler Loop") or in quotes; 0 when
// the text does not go on with it.
size_t FormAt(const std::string& text, size_t at, const std::string& label) {
  size_t best = 0;
  for (const std::string& f : Forms(label)) {
    const size_t end = at + f.size();
    if (text.compare(at, f.size(), f) == 0 && (end >= text.size() || !WordChar(text[end]) || !WordChar(f.back())))
      best = std::max(best, f.size());
    if (text.compare(at, 1, "\"") == 0 && text.compare(at + 1, f.size(), f) == 0 && text.compare(end + 1, 1, "\"") == 0)
      best = std::max(best, f.size() + 2);
  }
  return best;
}

// How long the label is as the text writes it just before `end`, whole or
// in quotes; 0 when the text does not end with it there.
size_t FormBefore(const std::string& text, size_t end, const std::string& label) {
  size_t best = 0;
  for (const std::string& f : Forms(label)) {
    if (end >= f.size() && text.compare(end - f.size(), f.size(), f) == 0 &&
        (end == f.size() || !WordChar(text[end - f.size() - 1]) || !WordChar(f.front())))
      best = std::max(best, f.size());
    if (end >= f.size() + 2 && text[end - 1] == '"' && text.compare(end - 1 - f.size(), f.size(), f) == 0 &&
        text[end - 2 - f.size()] == '"')
      best = std::max(best, f.size() + 2);
  }
  return best;
}

// A quoted text starting at `at` (its opening quote): what it holds, and
// where the text goes on after it.
std::optional<std::pair<std::string, size_t>> QuotedAt(const std::string& text, size_t at) {
  if (text.compare(at, 1, "\"") != 0) return std::nullopt;
  const size_t close = text.find('"', at + 1);
  if (close == std::string::npos || text.find('\n', at) < close) return std::nullopt;
  return std::make_pair(text.substr(at + 1, close - at - 1), close + 1);
}

// The text with the first place that says `from` (its words broken over
// lines anyhow) saying `to` instead; none when the text does not say it.
std::optional<std::string> Replaced(const std::string& text, const std::string& from, const std::string& to) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  for (size_t start = 0; start < text.size(); ++start) {
    size_t t = start, f = 0;
    while (f < from.size() && t < text.size()) {
      if (from[f] == ' ' && space(text[t])) {
        while (t < text.size() && space(text[t])) ++t;
        ++f;
      } else if (from[f] == text[t]) {
        ++f;
        ++t;
      } else {
        break;
      }
    }
    if (f == from.size()) return text.substr(0, start) + to + text.substr(t);
  }
  return std::nullopt;
}

// The README holds every way through the program that it names as the
// program shows it: each path "A > B > C" item by item from a menu of the
// menu bar, or from a pop-up menu or an item in one ("MIDI > Gate",
// "Instruments > Blank Instrument"), on into an item's dialog (its pages
// and controls, "Preferences... > Ensembles > "Undo Enabled""); each key,
// as a menu item shows it, and the item's own where the README puts the
// two side by side ("Goto Panel (Ctrl+B)"); each "choose X" an item of a
// menu or a pop-up menu; each "X menu" a menu of the menu bar; each quoted
// window name ("Ensemble - Structure") a window the Window menu lists; each
// dialog "opens" a caption of its own, and each quoted control named
// "under" or "in" a dialog's item one of that dialog's. What is read is
// what the running program built: the menus (their lists brought up to
// date as they open), the pop-up menus a right click shows, the dialogs an
// item opens.
class ReadmeWays : public FirstUse {
protected:
  // What the program shows of a menu item, a dialog's page or a control:
  // its text as the user reads it (without the access letter and the key),
  // the key it shows, what lies under it (a menu's items; a dialog's pages
  // and controls once read; a page's controls), and for a main-menu item
  // the command that opens its dialog.
  struct TShown {
    std::string label, key;
    std::vector<TShown> items;
    int32_t command = 0;
    bool read = false; // the dialog behind it was read
    std::string caption;
  };
  static TShown Shown(std::string label, std::string key = std::string(), std::vector<TShown> items = {}) {
    TShown s;
    s.label = std::move(label);
    s.key = std::move(key);
    s.items = std::move(items);
    return s;
  }
  struct TFound {
    std::vector<std::string> faults;
    int paths = 0, keys = 0, choices = 0, quoted = 0;
  };

  // The program as the README's first instrument and first macro leave it:
  // a Sawtooth, the blank instrument and the blank macro in the top
  // structure, the instrument's structure window open; then its menus and
  // the pop-up menus of an empty place, a box of each kind and a port
  // handle of each side, read.
  void SetUpAndRead() {
    for (const char* lib : {"Instruments/Blank Instrument.ism", "Macros/Blank Macro.mdl"})
      fs::copy_file(std::string(QV_BUILD_TREE "/Library/") + lib, install + "/Library/" + lib);
    ASSERT_NO_FATAL_FAILURE(Start());
    if (auto* frame = qobject_cast<QMdiSubWindow*>(Wnd()->GetDWnd()->parentWidget())) frame->resize(900, 500);
    Settle();
    Click(QPoint(160, 24));
    Menu(apptest::InsertItemOf(kTypeSawtooth));
    ASSERT_NO_FATAL_FAILURE(ChoosePopup(QPoint(24, 200), {"Instruments", "Blank Instrument"}));
    ASSERT_NO_FATAL_FAILURE(ChoosePopup(QPoint(24, 340), {"Macros", "Blank Macro"}));
    KSModul* saw = Child(kTypeSawtooth);
    KSModul* instr = Child(kTypeInstrument);
    KSModul* macro = Child(kTypeMacro);
    ASSERT_TRUE(saw && instr && macro) << "the Sawtooth, the instrument and the macro are inserted";
    popups.push_back(PopupAt(QPoint(600, 24), "an empty place"));
    popups.push_back(PopupAt(BoxCentre(saw), "the Sawtooth"));
    popups.push_back(PopupAt(apptest::HandleCentre(saw->GetInPort(0)->GetView()), "an in-port"));
    popups.push_back(PopupAt(apptest::HandleCentre(saw->GetOutPort(0)->GetView()), "an out-port"));
    popups.push_back(PopupAt(BoxCentre(macro), "the macro"));
    popups.push_back(PopupAt(BoxCentre(instr), "the instrument"));
    ASSERT_NO_FATAL_FAILURE(ChoosePopup(BoxCentre(instr), {"Structure"}));
    ASSERT_NE(instr->GetStructWnd(), nullptr) << "the instrument's Structure opens its window";
    for (QAction* title : Bar()->actions())
      if (title->menu()) bar.push_back(Shown(Label(title), std::string(), Items(*title->menu(), true)));
    for (std::vector<TShown>* menus : {&bar, &popups})
      for (TShown& m : *menus) Collect(m, menus == &bar);
  }

  // What the README says against what was read.
  TFound Check(const std::string& readme) {
    TReading r{Prose(readme), {}, {}};
    Paths(r);
    Dialogs(r);
    Keys(r);
    Names(r);
    return r.found;
  }

private:
  // A path found whole: where it stands, and the items it may end at.
  struct TChain {
    size_t from, to;
    std::vector<TShown*> last;
  };
  struct TReading {
    std::string text;
    TFound found;
    std::vector<TChain> chains;
    // The README's words about a place, for a fault.
    std::string Near(size_t from, size_t to) const {
      const size_t a = from > 40 ? from - 40 : 0;
      return "the README's \"..." + text.substr(a, std::min(to + 40, text.size()) - a) + "...\"";
    }
    const TChain* EndingAt(size_t end) const {
      for (const TChain& c : chains)
        if (c.to == end) return &c;
      return nullptr;
    }
    const TChain* From(size_t from) const {
      for (const TChain& c : chains)
        if (c.from == from) return &c;
      return nullptr;
    }
  };

  // The items of `among` whose label the text writes longest just before
  // `end` (or, with `after`, from `end` on).
  static std::vector<TShown*> Longest(const std::string& text, size_t end, const std::vector<TShown*>& among,
                                      bool after, size_t& length) {
    std::vector<TShown*> found;
    length = 0;
    for (TShown* item : among) {
      const size_t l = after ? FormAt(text, end, item->label) : FormBefore(text, end, item->label);
      if (l > length) found.clear();
      if (l > 0 && l >= length) {
        length = l;
        found.push_back(item);
      }
    }
    return found;
  }

  // Each "A > B > C": its first item, the longest that ends before the
  // first ">", in any menu; then each one the longest the menu (or the
  // dialog) of the one before holds.
  void Paths(TReading& r) {
    const std::string& text = r.text;
    std::vector<bool> walked(text.size(), false);
    for (size_t at = text.find(" > "); at != std::string::npos; at = text.find(" > ", at + 1)) {
      if (walked[at]) continue;
      ++r.found.paths;
      size_t length = 0;
      std::vector<TShown*> nodes = Longest(text, at, everyItem, false, length);
      if (nodes.empty()) {
        r.found.faults.push_back(r.Near(at, at) + ": no menu and no item of a menu or a pop-up menu comes before the \">\"");
        continue;
      }
      TChain chain{at - length, at, {}};
      size_t pos = at;
      while (text.compare(pos, 3, " > ") == 0) {
        walked[pos] = true;
        pos += 3;
        std::vector<TShown*> under;
        bool dialog = false;
        for (TShown* n : nodes) {
          ReadDialog(*n);
          dialog = dialog || n->read;
          for (TShown& i : n->items) under.push_back(&i);
        }
        nodes = Longest(text, pos, under, true, length);
        // The item is the whole of what the README names there: a name that
        // goes on with another word of a name ("Undo All", "Undo all",
        // "Sampler Looper") names an item the menu lacks, though it begins
        // like one. The prose goes on after an item in words of its own
        // ("Edit > Undo takes", "Load Audio... to load").
        const size_t after = pos + length;
        if (!nodes.empty() && WordChar(text[after - 1]) && text.compare(after, 1, " ") == 0 &&
            NameGoesOn(text, after + 1))
          nodes.clear();
        if (nodes.empty()) {
          r.found.faults.push_back(r.Near(chain.from, pos) + ": after \"" + text.substr(chain.from, pos - 3 - chain.from) +
                                   "\" " +
                                   (dialog            ? "its dialog has no such page or control"
                                    : !under.empty() ? "the menu holds no such item"
                                                      : "comes nothing: the item opens no dialog"));
          break;
        }
        pos += length;
      }
      if (nodes.empty()) continue;
      chain.to = pos;
      chain.last = nodes;
      r.chains.push_back(chain);
    }
  }

  // The caption a dialog "opens" with, and its controls quoted "under" or
  // "its" after the item in the same paragraph, or before "in" a path to it.
  void Dialogs(TReading& r) {
    const std::string& text = r.text;
    for (const TChain& c : r.chains) {
      const auto q = text.compare(c.to, 7, " opens ") == 0 ? QuotedAt(text, c.to + 7) : std::nullopt;
      if (!q) continue;
      ++r.found.quoted;
      bool named = false;
      for (TShown* n : c.last) {
        ReadDialog(*n);
        named = named || (n->read && n->caption == q->first);
      }
      if (!named) r.found.faults.push_back(r.Near(c.from, q->second) + ": the item opens no dialog of that caption");
    }
    for (size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at + 1)) {
      const auto q = QuotedAt(text, at);
      if (!q) continue;
      const TChain* chain = text.compare(q->second, 4, " in ") == 0 ? r.From(q->second + 4) : nullptr;
      if ((at >= 6 && text.compare(at - 6, 6, "under ") == 0) || (at >= 4 && text.compare(at - 4, 4, "its ") == 0)) {
        const size_t paragraph = text.rfind('\n', at);
        for (const TChain& c : r.chains)
          if (c.to <= at && (paragraph == std::string::npos || c.from > paragraph) &&
              std::any_of(c.last.begin(), c.last.end(), [](TShown* n) { return OpensDialog(*n); }))
            chain = &c;
      }
      if (chain) {
        ++r.found.quoted;
        bool named = false;
        for (TShown* n : chain->last) {
          ReadDialog(*n);
          named = named || Holds(*n, q->first);
        }
        if (!named)
          r.found.faults.push_back(r.Near(at, q->second) + ": the dialog of \"" +
                                   text.substr(chain->from, chain->to - chain->from) + "\" has no such control");
      }
      at = q->second - 1;
    }
  }

  // Each key as a menu item shows it ("Ctrl+B", "Num 0"); beside a path or
  // an item's name in brackets ("Goto Panel (Ctrl+B)", "Ctrl+B (Edit >
  // Goto Panel)"), that item's own.
  void Keys(TReading& r) {
    const std::string& text = r.text;
    for (size_t at = 0; at < text.size(); ++at) {
      size_t end = at;
      if (text.compare(at, 4, "Num ") == 0 && at + 4 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 4])))
        end = at + 5;
      for (const char* held : {"Ctrl+", "Alt+", "Shift+"})
        if (text.compare(at, std::strlen(held), held) == 0)
          for (end = at + std::strlen(held); end < text.size() && (WordChar(text[end]) || text[end] == '+');) ++end;
      if (end == at || (at > 0 && WordChar(text[at - 1]))) continue;
      ++r.found.keys;
      const std::string key = text.substr(at, end - at);
      std::vector<TShown*> beside;
      if (at >= 2 && text.compare(at - 2, 2, " (") == 0 && text.compare(end, 1, ")") == 0) {
        size_t length = 0;
        const TChain* c = r.EndingAt(at - 2);
        beside = c ? c->last : Longest(text, at - 2, everyItem, false, length);
      }
      if (text.compare(end, 2, " (") == 0)
        if (const TChain* c = r.From(end + 2)) beside = c->last;
      if (!keys.count(key))
        r.found.faults.push_back(r.Near(at, end) + ": no menu item shows the key " + key);
      else if (!beside.empty() && std::none_of(beside.begin(), beside.end(), [&](TShown* s) { return s->key == key; }))
        r.found.faults.push_back(r.Near(at, end) + ": the item beside it does not show " + key);
      at = end;
    }
  }

  // "choose X": an item of a menu or a pop-up menu; "the X menu": a menu of
  // the menu bar; "the menu's "X" and "Y"": items of a pop-up menu; a
  // quoted window name ("Ensemble - Structure"; the main window's title is
  // the caption test's): a window the Window menu lists.
  void Names(TReading& r) {
    const std::string& text = r.text;
    auto anyItem = [&](const std::function<bool(const TShown&)>& is) {
      return std::any_of(everyItem.begin(), everyItem.end(), [&](TShown* s) { return is(*s); });
    };
    for (const char* lead : {"choose ", "Choose "})
      for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
        const size_t from = at + std::strlen(lead);
        if (from >= text.size() || !std::isupper(static_cast<unsigned char>(text[from]))) continue;
        ++r.found.choices;
        if (!anyItem([&](const TShown& s) { return FormAt(text, from, s.label) > 0; }))
          r.found.faults.push_back(r.Near(at, from) + ": no menu or pop-up menu holds that item");
      }
    for (size_t at = text.find(" menu"); at != std::string::npos; at = text.find(" menu", at + 1)) {
      size_t from = at;
      while (from > 0 && WordChar(text[from - 1])) --from;
      if ((at + 5 < text.size() && WordChar(text[at + 5])) || from == at ||
          !std::isupper(static_cast<unsigned char>(text[from])))
        continue;
      const std::string name = text.substr(from, at - from);
      if (std::none_of(bar.begin(), bar.end(), [&](const TShown& m) { return m.label == name; }))
        r.found.faults.push_back(r.Near(from, at + 5) + ": the menu bar has no menu " + name);
    }
    for (size_t at = text.find("menu's \""); at != std::string::npos; at = text.find("menu's \"", at + 1))
      for (auto q = QuotedAt(text, at + 7); q;) {
        ++r.found.quoted;
        if (!anyItem([&](const TShown& s) { return s.label == q->first; }))
          r.found.faults.push_back(r.Near(at, q->second) + ": no pop-up menu holds that item");
        const size_t next = text.compare(q->second, 5, " and ") == 0 ? q->second + 5
                            : text.compare(q->second, 2, ", ") == 0  ? q->second + 2
                                                                      : std::string::npos;
        q = next == std::string::npos ? std::nullopt : QuotedAt(text, next);
      }
    for (size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at + 1)) {
      const auto q = QuotedAt(text, at);
      if (!q) continue;
      if (q->first.find(" - ") != std::string::npos && q->first.rfind(std::string(kProgramTitle) + " - ", 0) != 0) {
        ++r.found.quoted;
        if (!windows.count(q->first)) r.found.faults.push_back(r.Near(at, q->second) + ": the Window menu lists no such window");
      }
      at = q->second - 1;
    }
  }

  // Whether the word at `from` goes on a name: a capitalised word, or one
  // that the names of the menus' items hold capitalised ("all" as in
  // "Close All Panels"), whatever its case in the README. The words that
  // join a name's words ("and", "to") are the prose's as well, whatever
  // case a name gives them.
  bool NameGoesOn(const std::string& text, size_t from) const {
    size_t end = from;
    while (end < text.size() && WordChar(text[end])) ++end;
    if (end == from) return false;
    if (std::isupper(static_cast<unsigned char>(text[from]))) return true;
    static const std::set<std::string> joining{"a",  "an", "and", "as", "at", "by",  "for", "from",
                                               "in", "of", "on",  "or", "the", "to", "with"};
    const std::string word = Lower(text.substr(from, end - from));
    return nameWords.count(word) > 0 && joining.count(word) == 0;
  }
  static std::string Lower(std::string word) {
    for (char& c : word) c = char(std::tolower(static_cast<unsigned char>(c)));
    return word;
  }

  static bool OpensDialog(const TShown& item) { return item.command != 0 && Forms(item.label).size() > 1; }
  static std::string Label(QAction* a) {
    std::string label = Plain(a->text());
    const int32_t id = a->data().toInt();
    if (!a->menu() && id >= cmd::kWindowListFirst && id <= cmd::kWindowListLast) // "1 Ensemble - Structure"
      label = label.substr(std::min(label.size(), label.find(' ') + 1));
    return label;
  }
  // A menu's items as it shows them once it has opened.
  std::vector<TShown> Items(QMenu& menu, bool mainMenu) {
    emit menu.aboutToShow();
    std::vector<TShown> items;
    for (QAction* a : menu.actions()) {
      if (a->isSeparator() || !a->isVisible()) continue;
      TShown s = Shown(Label(a), a->text().section(QLatin1Char('\t'), 1).toStdString());
      if (a->menu()) s.items = Items(*a->menu(), mainMenu);
      else if (mainMenu) s.command = a->data().toInt();
      const int32_t id = a->data().toInt();
      if (!a->menu() && id >= cmd::kWindowListFirst && id <= cmd::kWindowListLast) windows.insert(s.label);
      items.push_back(std::move(s));
    }
    return items;
  }
  void Collect(TShown& item, bool title) {
    if (title || !item.label.empty()) everyItem.push_back(&item);
    for (size_t at = 0; at < item.label.size();) {
      size_t end = at;
      while (end < item.label.size() && WordChar(item.label[end])) ++end;
      if (end > at && std::isupper(static_cast<unsigned char>(item.label[at])))
        nameWords.insert(Lower(item.label.substr(at, end - at)));
      at = end + 1;
    }
    if (!item.key.empty()) keys.insert(item.key);
    for (TShown& i : item.items) Collect(i, false);
  }
  // The pages and controls of the dialog a main-menu item that ends in
  // "..." opens, read once, the dialog left with Cancel.
  void ReadDialog(TShown& item) {
    if (item.read || !OpensDialog(item)) return;
    item.read = true;
    bool shown = false;
    skytest::ModalScript script([&](QDialog& d) {
      shown = true;
      item.caption = d.windowTitle().toStdString();
      auto* tabs = d.findChild<QTabWidget*>();
      if (tabs)
        for (int i = 0; i < tabs->count(); ++i)
          item.items.push_back(Shown(Plain(tabs->tabText(i)), std::string(), Controls(*tabs->widget(i), nullptr)));
      for (TShown& c : Controls(d, tabs)) item.items.push_back(std::move(c));
    });
    Menu(item.command);
    EXPECT_TRUE(shown) << item.label << " opens a dialog";
  }
  // The texts of a widget's buttons, labels and groups (those inside
  // `apart` left out).
  static std::vector<TShown> Controls(QWidget& w, QWidget* apart) {
    std::vector<TShown> out;
    for (QWidget* c : w.findChildren<QWidget*>()) {
      if (apart && apart->isAncestorOf(c)) continue;
      QString text;
      if (auto* b = qobject_cast<QAbstractButton*>(c)) text = b->text();
      else if (auto* l = qobject_cast<QLabel*>(c)) text = l->text();
      else if (auto* g = qobject_cast<QGroupBox*>(c)) text = g->title();
      std::string label = Plain(text);
      while (!label.empty() && (label.back() == ':' || label.back() == ' ')) label.pop_back();
      if (!label.empty()) out.push_back(Shown(label));
    }
    return out;
  }
  static bool Holds(const TShown& dialog, const std::string& label) {
    for (const TShown& i : dialog.items)
      if (i.label == label || Holds(i, label)) return true;
    return false;
  }
  KSModul* Child(TModuleType type) {
    for (int32_t i = 0; i < Top()->GetChildCount(); ++i)
      if (Top()->GetChild(i)->IsType(type)) return Top()->GetChild(i);
    return nullptr;
  }
  QPoint BoxCentre(KSModul* m) {
    auto* box = dynamic_cast<TTView*>(m->GetBoxView());
    TPnt offset;
    box->GetRoot(&offset);
    const TArea a = box->GetArea();
    return QPoint(offset.X() + (a.Left() + a.Right()) / 2, offset.Y() + (a.Top() + a.Bottom()) / 2);
  }
  void Click(QPoint at) {
    Activate(Wnd());
    skytest::Press(Wnd()->GetDWnd(), at);
    skytest::Release(Wnd()->GetDWnd(), at);
    Settle();
  }
  // The pop-up menu a right click at a point of the top structure window
  // shows.
  QMenu* RightClick(QPoint at) {
    Activate(Wnd());
    skytest::Press(Wnd()->GetDWnd(), at, Qt::RightButton);
    skytest::Release(Wnd()->GetDWnd(), at, Qt::RightButton);
    Settle();
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
  }
  TShown PopupAt(QPoint at, const std::string& what) {
    TShown shown;
    QMenu* popup = RightClick(at);
    EXPECT_NE(popup, nullptr) << "a right click on " << what << " shows a menu";
    if (!popup) return shown;
    shown.items = Items(*popup, false);
    popup->close();
    Settle();
    return shown;
  }
  // An item of the pop-up menu at a point, chosen through its sub-menus.
  void ChoosePopup(QPoint at, const std::vector<std::string>& path) {
    QMenu* popup = RightClick(at);
    ASSERT_NE(popup, nullptr);
    QMenu* menu = popup;
    for (size_t i = 0; i < path.size(); ++i) {
      emit menu->aboutToShow();
      QAction* found = nullptr;
      for (QAction* a : menu->actions())
        if (!a->isSeparator() && Plain(a->text()) == path[i]) found = a;
      ASSERT_NE(found, nullptr) << path[i] << " in the pop-up menu";
      if (i + 1 < path.size()) {
        ASSERT_NE(found->menu(), nullptr) << path[i];
        menu = found->menu();
      } else {
        found->trigger();
      }
    }
    popup->close();
    Settle();
  }

  std::vector<TShown> bar, popups;
  std::vector<TShown*> everyItem;
  std::set<std::string> keys, windows;
  // The capitalised words of the items' names, in lower case.
  std::set<std::string> nameWords;
};

// The README as it stands, then with a wrong way put into it: a menu that
// is not there, a dialog page, a window, a pop-up menu's item, the sound
// port's menu.
TEST_F(ReadmeWays, TheReadmesWaysAreThoseOfTheProgramsMenusWindowsAndDialogs) {
  ASSERT_NO_FATAL_FAILURE(SetUpAndRead());
  const std::string readme = Readme();
  const TFound found = Check(readme);
  for (const std::string& fault : found.faults) ADD_FAILURE() << fault;
  EXPECT_GE(found.paths, 30) << "the README's paths were found";
  EXPECT_GE(found.keys, 5) << "the README's keys were found";
  EXPECT_GE(found.choices, 10) << "the README's \"choose\" were found";
  EXPECT_GE(found.quoted, 8) << "the README's quoted windows, captions, controls and pop-up items were found";

  struct Row {
    const char* what;
    const char* stands; // in the README
    const char* wrong;  // put in its place
  };
  const Row rows[] = {
      {"a menu the menu bar lacks", "System > Preferences sets", "Options > Preferences sets"},
      {"a page the dialog lacks", "System > Preferences... > Ensembles >", "System > Preferences... > Ensemblez >"},
      {"a window no one opened", "Choose Window > Instrument - Structure", "Choose Window > Instrumant - Structure"},
      {"an item the pop-up menu lacks", "choose Macros > Blank Macro", "choose Macros > Blank Makro"},
      {"the sound port's menu",
       "the System menu (System > Audiowerk8, System > Soundcard)",
       "the Sound menu (Sound > Audiowerk8, Sound > Soundcard)"},
      // A last item that begins like a real one, and goes on.
      {"a longer item after a real one's words", "then Edit > Undo takes", "then Edit > Undo All takes"},
      {"a longer item in lower case", "then Edit > Undo takes", "then Edit > Undo all takes"},
      {"a longer item that ends in \"...\"", "File > Save Ensemble As... writes",
       "File > Save Ensemble Copy... writes"},
      {"a longer item of a sub-menu", "choose Insert > Sampler > Sampler.", "choose Insert > Sampler > Sampler Looper."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::optional<std::string> changed = Replaced(readme, row.stands, row.wrong);
    ASSERT_TRUE(changed) << "the README says " << row.stands;
    EXPECT_FALSE(Check(*changed).faults.empty()) << row.wrong << " passes for a way through the program";
  }
}

// A mono 16-bit WAV file of a sine tone, with no root key of its own.
void WriteTone(const std::string& path, double hz, double seconds, int rate) {
  const uint32_t frames = uint32_t(seconds * rate), bytes = frames * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(char(v >> (8 * i) & 0xFF));
  };
  auto u16 = [&out](uint32_t v) {
    out.put(char(v & 0xFF));
    out.put(char(v >> 8 & 0xFF));
  };
  out << "RIFF";
  u32(36 + bytes);
  out << "WAVEfmt ";
  u32(16);
  u16(1); // PCM
  u16(1); // mono
  u32(uint32_t(rate));
  u32(uint32_t(rate) * 2);
  u16(2);
  u16(16);
  out << "data";
  u32(bytes);
  for (uint32_t i = 0; i < frames; ++i) u16(uint16_t(int16_t(std::lround(16000.0 * std::sin(2.0 * M_PI * hz * i / rate)))));
}

// The names a Linux user meets that the README explains: the sound ports
// "MME: default" and "DirectSound: default" as the sound settings list them,
// the settings file where the program keeps it, the Help menu as it is.
TEST_F(FirstUse, TheReadmeExplainsThePortNamesTheSettingsFileAndTheHelpMenu) {
  const std::string readme = Readme();
  const std::string absent = Section(readme, "What you will not find");
  ASSERT_FALSE(absent.empty()) << "the README says what a user will not find";
  ASSERT_NO_FATAL_FAILURE(Start());

  std::vector<std::string> outs;
  {
    skytest::ModalScript script([&](QDialog& d) {
      auto* list = dlgscript::Ctl<QComboBox>(d, mmeprp::kOutPortMenu);
      ASSERT_NE(list, nullptr);
      for (int i = 0; i < list->count(); ++i) outs.push_back(list->itemText(i).toStdString());
      dlgscript::Click(d, kIdCancel);
    });
    Menu(cmd::kAudioSettings);
  }
  for (const char* port : {"MME: default", "DirectSound: default"}) {
    EXPECT_NE(std::find(outs.begin(), outs.end(), port), outs.end()) << port << " is in the sound settings' list";
    EXPECT_NE(absent.find(std::string("\"") + port + "\""), std::string::npos) << "the README explains " << port;
  }
  EXPECT_NE(absent.find("ALSA's `default` PCM device"), std::string::npos);

  // The settings file of a user without $XDG_CONFIG_HOME, as the README
  // writes it from the home folder.
  const char* own = std::getenv("QUORVEX_SETTINGS_DIR");
  const std::string kept = own ? own : "";
  unsetenv("QUORVEX_SETTINGS_DIR");
  unsetenv("XDG_CONFIG_HOME");
  const std::string folder = platform::SettingsFolderPath();
  setenv("QUORVEX_SETTINGS_DIR", kept.c_str(), 1);
  ASSERT_EQ(folder.rfind(home + "/", 0), 0u) << folder;
  const std::string file = fs::path(SettingsFilePath().Std()).filename().string();
  const std::string shown = "`~" + folder.substr(home.size()) + "/" + file + "`";
  EXPECT_NE(absent.find(shown), std::string::npos) << "the README names the settings file " << shown;
  const std::string key = fs::path(file).stem().string();
  EXPECT_EQ(key, kProductKey);
  EXPECT_NE(absent.find("\"" + key + "\""), std::string::npos) << "the README says whose name the file has";

  // Help holds About Volteon... alone.
  QMenu* help = nullptr;
  for (QAction* a : Bar()->actions())
    if (a->menu() && Plain(a->text()) == "Help") help = a->menu();
  ASSERT_NE(help, nullptr);
  emit help->aboutToShow();
  ASSERT_EQ(help->actions().size(), 1);
  EXPECT_NE(absent.find("the Help menu holds " + Plain(help->actions().front()->text()) + " alone"), std::string::npos);
  EXPECT_TRUE(gui.Boxes().empty());
}

class SoundFileWalk : public FirstUse {
protected:
  // The README's walk, done in the order it is written: each menu path is
  // chosen in the main menu (an Insert after a click on an empty place), a
  // module named to be clicked is clicked, each wire is dragged from handle
  // to handle, Create Control runs in the named handle's menu.
  void Walk(const std::string& steps, const std::string& tone) {
    struct Action {
      size_t at;
      std::function<void()> run;
      std::string what;
    };
    std::vector<Action> actions;
    // "Click the Sampler to select it"
    for (Reader r : Occurrences(steps, "lick the ")) {
      std::string label;
      const size_t at = r.at;
      if (r.Name(label) && r.Lit(" to select it"))
        actions.push_back({at, [this, label] { ClickModule(label); }, "click " + label});
    }
    // "from the NotePitch to the Sampler's P", "from the Sampler's Out to the
    // Audio Out's L and R"
    for (Reader r : Occurrences(steps, "from the ")) {
      const size_t at = r.at;
      std::string from, out, to, in, second;
      if (!r.Name(from)) continue;
      if (r.Lit("'s ") && !r.Word(out)) continue;
      if (!(r.Lit(" to the ") && r.Name(to) && r.Lit("'s ") && r.Word(in))) continue;
      if (!(r.Lit(" and ") && r.Word(second))) second.clear();
      for (const std::string& port : {in, second})
        if (!port.empty())
          actions.push_back({at, [this, from, out, to, port] { Wire(from, out, to, port); },
                             "wire " + from + " to " + to + "'s " + port});
    }
    // "right-click the Sampler's A handle and choose Create Control"
    for (Reader r : Occurrences(steps, "right-click the ")) {
      const size_t at = r.at;
      std::string label, in;
      if (r.Name(label) && r.Lit("'s ") && r.Word(in) && r.Lit(" handle and choose Create Control"))
        actions.push_back({at, [this, label, in] { CreateControl(label, in); },
                           "Create Control on " + label + "'s " + in});
    }
    // "Insert > Sampler > Sampler": a top menu's title, then items as long
    // as " > " goes on, each the longest item whose text the README has.
    for (size_t at = steps.find(" > "); at != std::string::npos; at = steps.find(" > ", at + 1)) {
      size_t from = at;
      while (from > 0 && std::isalpha(static_cast<unsigned char>(steps[from - 1]))) --from;
      QMenu* menu = nullptr;
      for (QAction* a : Bar()->actions())
        if (a->menu() && Plain(a->text()) == steps.substr(from, at - from)) menu = a->menu();
      if (!menu) continue;
      std::vector<std::string> path{steps.substr(from, at - from)};
      QAction* chosen = nullptr;
      size_t end = at;
      while (menu && steps.compare(end, 3, " > ") == 0) {
        end += 3;
        emit menu->aboutToShow();
        QAction* best = nullptr;
        for (QAction* a : menu->actions()) {
          const std::string text = Plain(a->text());
          if (!text.empty() && steps.compare(end, text.size(), text) == 0 &&
              (!best || text.size() > Plain(best->text()).size()))
            best = a;
        }
        ASSERT_NE(best, nullptr) << "the README names a menu item the program lacks: " << steps.substr(from, end + 20 - from);
        path.push_back(Plain(best->text()));
        end += path.back().size();
        chosen = best;
        menu = best->menu();
      }
      ASSERT_EQ(menu, nullptr) << "the README's path ends at a menu, not an item: " << steps.substr(from, end - from);
      const std::string shown = steps.substr(from, end - from);
      QPointer<QAction> item(chosen);
      const bool insert = path.front() == "Insert";
      const bool load = path.back() == "Load Audio...";
      actions.push_back({from, [this, item, insert, load, shown, tone] { Choose(item, insert, load, shown, tone); },
                         shown});
      at = end;
    }
    std::sort(actions.begin(), actions.end(), [](const Action& a, const Action& b) { return a.at < b.at; });
    for (const Action& a : actions) {
      SCOPED_TRACE(a.what);
      a.run();
      if (HasFatalFailure()) return;
    }
    done = actions.size();
  }

  // The menu item chosen as the user chooses it; an Insert goes where the
  // user clicked last, on an empty place; Load Audio... is answered with
  // the tone.
  void Choose(QAction* item, bool insert, bool load, const std::string& shown, const std::string& tone) {
    ASSERT_NE(item, nullptr) << shown;
    if (insert) {
      ASSERT_LT(empty, places.size()) << "more inserts than the test has empty places for";
      Activate(Wnd());
      Click(places[empty++]);
    }
    const size_t dialogs = gui.FileDialogs().size();
    if (load) gui.QueueFileChoice(tone);
    const int32_t children = Top()->GetChildCount();
    for (QObject* holder : item->associatedObjects())
      if (auto* menu = qobject_cast<QMenu*>(holder)) emit menu->aboutToShow();
    ASSERT_TRUE(item->isEnabled()) << shown << " is greyed";
    item->trigger();
    Settle();
    if (insert) {
      EXPECT_EQ(Top()->GetChildCount(), children + 1) << shown << " inserts a module";
    }
    if (load) {
      ASSERT_EQ(gui.FileDialogs().size(), dialogs + 1) << shown << " asks for the file";
      loadTitle = gui.FileDialogs().back().title;
    }
  }
  KSModul* Module(const std::string& label) {
    for (int32_t i = 0; i < Top()->GetChildCount(); ++i)
      if (Top()->GetChild(i)->GetLabel().Std() == label) return Top()->GetChild(i);
    ADD_FAILURE() << "no module labelled " << label << " in the structure window";
    return nullptr;
  }
  void Click(QPoint at) {
    skytest::Press(Wnd()->GetDWnd(), at);
    skytest::Release(Wnd()->GetDWnd(), at);
    Settle();
  }
  void ClickModule(const std::string& label) { ClickModule(Module(label)); }
  void ClickModule(KSModul* m) {
    ASSERT_NE(m, nullptr);
    const std::string label = m->GetLabel().Std();
    auto* box = dynamic_cast<TTView*>(m->GetBoxView());
    ASSERT_NE(box, nullptr);
    TPnt offset;
    box->GetRoot(&offset);
    const TArea a = box->GetArea();
    Activate(Wnd());
    Click(QPoint(offset.X() + (a.Left() + a.Right()) / 2, offset.Y() + (a.Top() + a.Bottom()) / 2));
    EXPECT_EQ(Top()->GetSingleSelected(), m) << "the click selects " << label;
  }
  static KInPort* InPort(KSModul* m, const std::string& label) {
    for (int32_t i = 0; m && i < m->GetInPortCount(); ++i)
      if (m->GetInPort(i)->GetLabel().Std() == label) return m->GetInPort(i);
    ADD_FAILURE() << (m ? m->GetLabel().Std() : std::string("?")) << " has no in-port " << label;
    return nullptr;
  }
  void Wire(const std::string& from, const std::string& out, const std::string& to, const std::string& in) {
    KSModul* source = Module(from);
    KSModul* target = Module(to);
    ASSERT_TRUE(source && target);
    KOutPort* o = nullptr;
    if (out.empty()) {
      ASSERT_EQ(source->GetOutPortCount(), 1) << from << " has one out-port, so the README need not name it";
      o = source->GetOutPort(0);
    } else {
      for (int32_t i = 0; i < source->GetOutPortCount(); ++i)
        if (source->GetOutPort(i)->GetLabel().Std() == out) o = source->GetOutPort(i);
      ASSERT_NE(o, nullptr) << from << " has no out-port " << out;
    }
    KInPort* i = InPort(target, in);
    ASSERT_NE(i, nullptr);
    ASSERT_NO_FATAL_FAILURE(Connect(o, i)) << "the drag wires " << from << " to " << to << "'s " << in;
  }
  // A drag from an out-port's handle to an in-port's: the in-port then takes
  // the out-port's signal (an audio input's earlier wire gives way).
  void Connect(KOutPort* o, KInPort* i) {
    ASSERT_TRUE(o && i);
    Activate(Wnd());
    apptest::Drag(Wnd()->GetDWnd(), apptest::HandleCentre(o->GetView()), apptest::HandleCentre(i->GetView()));
    bool wired = false;
    for (int32_t w = 0; w < i->GetWireCount(); ++w) wired = wired || i->GetSource(w) == o;
    ASSERT_TRUE(wired) << o->GetOwner()->GetLabel().Std() << "'s " << o->GetLabel().Std() << " to "
                       << i->GetOwner()->GetLabel().Std() << "'s " << i->GetLabel().Std();
  }
  void CreateControl(const std::string& label, const std::string& in) { CreateControlOn(InPort(Module(label), in)); }
  // Create Control in an in-port's menu.
  void CreateControlOn(KInPort* port) {
    ASSERT_NE(port, nullptr);
    auto* handle = AsPortView(port->GetView());
    ASSERT_NE(handle, nullptr);
    {
      TUpdateBracket bracket;
      handle->Execute(cmd::kCreateControl);
    }
    Settle();
    EXPECT_EQ(port->GetWireCount(), 1) << "Create Control wires a control to " << port->GetOwner()->GetLabel().Std()
                                       << "'s " << port->GetLabel().Std();
  }
  // A command of a module box's menu, chosen there.
  void BoxCommand(KSModul* m, int32_t id) {
    auto* box = dynamic_cast<TTView*>(m->GetBoxView());
    ASSERT_NE(box, nullptr);
    {
      TUpdateBracket bracket;
      box->Execute(id);
    }
    Settle();
  }

  // Whether a module's box shows the state mark of that picture where the
  // structure window's canvas draws it: the mark's own pixels, its clear
  // corners showing what lies below.
  bool ShowsMark(KSModul* m, int32_t id) {
    auto* box = m ? dynamic_cast<TModView*>(m->GetBoxView()) : nullptr;
    if (!box || box->GetIndicatorArea().IsEmpty()) return false;
    IBmp* picture = CreateBmp();
    picture->LoadResource(id);
    const QImage mark = sky::QtImage(picture)->convertToFormat(QImage::Format_ARGB32);
    SafeDelete(picture);
    const QImage& screen = Wnd()->GetDWnd()->BackBuffer();
    const TPnt scroll = Wnd()->GetDWnd()->ScrollPos();
    TPnt at;
    box->GetRoot(&at);
    at += box->GetOrigin();
    const QImage shown = screen.copy(QRect(at.X() + box->GetIndicatorArea().Left() - 1 - scroll.X(),
                                           at.Y() + box->GetIndicatorArea().Top() - scroll.Y(), mark.width(),
                                           mark.height()));
    bool same = shown.size() == mark.size();
    for (int y = 0; same && y < mark.height(); ++y)
      for (int x = 0; same && x < mark.width(); ++x)
        same = qAlpha(mark.pixel(x, y)) < 255 || (shown.pixel(x, y) & 0xFFFFFF) == (mark.pixel(x, y) & 0xFFFFFF);
    return same;
  }

  // The README's walk from a sound file to a key, up to the keys it lists,
  // done on the program started afresh, with a tone made as it says.
  void WalkToTheKeys() {
    section = Section(Readme(), "From a sound file to a key");
    ASSERT_FALSE(section.empty()) << "the README walks from a sound file to a key";
    // The tone the README makes with sox, written by the test itself.
    const size_t soxAt = section.find("    sox ");
    ASSERT_NE(soxAt, std::string::npos) << "the README says how to make the tone";
    std::map<std::string, std::string> after;
    std::string file;
    {
      std::istringstream words(section.substr(soxAt, section.find('\n', soxAt) - soxAt));
      std::string previous;
      for (std::string w; words >> w; previous = w) {
        after[previous] = w;
        if (w.size() > 4 && w.compare(w.size() - 4, 4, ".wav") == 0) file = w;
      }
    }
    ASSERT_FALSE(file.empty() || after["-r"].empty() || after["synth"].empty() || after["sine"].empty())
        << "sox makes a WAV file of a sine at a rate";
    EXPECT_EQ(after["-b"], "16");
    EXPECT_EQ(after["-c"], "1");
    const std::string tone = testkit::TempDir("firstuse-sound") + "/" + file;
    WriteTone(tone, std::stod(after["sine"]), std::stod(after["synth"]), std::stoi(after["-r"]));
    keysAt = section.find("\n   - `");
    ASSERT_NE(keysAt, std::string::npos) << "the README lists the keys to press";
    steps = OneLine(section.substr(0, keysAt));

    ASSERT_NO_FATAL_FAILURE(Start());
    // Room for the modules the walk inserts.
    if (auto* frame = qobject_cast<QMdiSubWindow*>(Wnd()->GetDWnd()->parentWidget())) frame->resize(900, 500);
    Settle();
    ASSERT_NO_FATAL_FAILURE(Walk(steps, tone));
  }

  // Places of the structure window left empty by the template's Audio In
  // and Audio Out, one for each inserted module.
  static constexpr QPoint kEmptyPlaces[] = {QPoint(160, 24), QPoint(24, 200), QPoint(24, 340), QPoint(300, 340),
                                            QPoint(600, 24)};
  std::vector<QPoint> places{std::begin(kEmptyPlaces), std::end(kEmptyPlaces)};
  size_t empty = 0, done = 0;
  std::string loadTitle;
  std::string section, steps;
  size_t keysAt = 0;
};

// The README's walk from a sound file to a key, done as it is written on a
// tone file made as it says: each key it lists plays the note it names at
// the pitch it gives, heard on the sound device.
TEST_F(SoundFileWalk, TheReadmesSamplerWalkPlaysEachKeyAtThePitchItNames) {
  ASSERT_NO_FATAL_FAILURE(WalkToTheKeys());
  EXPECT_GE(done, 9u) << "inserts, the load, the wires and the control the README names";
  EXPECT_NE(steps.find("\"" + loadTitle + "\""), std::string::npos)
      << "the README names the file dialog of Load Audio... as it shows: " << loadTitle;
  KSModul* sampler = Module("Sampler");
  ASSERT_NE(sampler, nullptr);
  ASSERT_EQ(sampler->HasAudio(), 1) << "the sampler holds the tone";
  TStructWnd::DeselectEverything(Top());

  // Each key the README lists: the note it names, at the pitch it gives.
  capture::Capture capture(alsatest::Install().output);
  auto nameOf = [](int32_t note) { return note >= 0 ? FormatNoteName(note).Std() : std::string("nothing"); };
  int keys = 0;
  std::istringstream lines(section.substr(keysAt + 1));
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 10 || line.compare(0, 6, "   - `") != 0 || line.compare(7, 2, "` ") != 0) continue;
    const auto pitches = NamedPitches(line);
    ASSERT_EQ(pitches.size(), 1u) << line;
    const auto& [name, hz] = pitches.front();
    SCOPED_TRACE(line);
    const int key = QtKeyOf(line[6]);
    ASSERT_NE(key, 0);
    // Quiet first: the last key's sound has ended.
    size_t at = capture.Frames();
    for (;;) {
      const std::vector<float> part = capture.Wait(at, capture::Frames(0.05), capture::kLeft);
      ASSERT_FALSE(part.empty());
      if (capture::Rms(part) < 0.001) break;
      at += part.size();
    }
    size_t mark = capture.Frames();
    Activate(Wnd());
    QTest::keyPress(QApplication::focusWidget(), Qt::Key(key));
    Settle();
    QKeyEvent probe(QEvent::KeyPress, key, Qt::NoModifier);
    EXPECT_EQ(nameOf(app->HeldNote(ScanCodeOf(&probe))), name);
    const std::vector<float> heard = capture.WaitForSound(mark, capture::Frames(0.05), capture::Frames(0.2), capture::kLeft);
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key(key));
    Settle();
    ASSERT_FALSE(heard.empty());
    EXPECT_GT(capture::Rms(heard), 0.05) << "the tone is heard";
    EXPECT_NEAR(capture::RisingCrossingHz(heard), hz, hz * 0.01) << "the tone at the README's pitch";
    ++keys;
  }
  EXPECT_GE(keys, 3) << "the README lists keys to press";
  EXPECT_TRUE(gui.Boxes().empty()) << gui.Boxes().front().text;
}

// The paragraph of a text (lines between blank lines) that holds the words;
// empty when none does.
std::string Paragraph(const std::string& text, const std::string& words) {
  const size_t at = text.find(words);
  if (at == std::string::npos) return std::string();
  const size_t from = text.rfind("\n\n", at), to = text.find("\n\n", at);
  return text.substr(from == std::string::npos ? 0 : from + 2, to == std::string::npos ? std::string::npos : to - from - 2);
}

// A sound file that carries a loop: a second of a sine at the README's
// tone, its second half the loop.
std::string WriteLoopedTone(const std::string& path) {
  constexpr int kRate = 44100;
  constexpr double kHz = 261.63;
  std::vector<float> sine(kRate);
  for (int i = 0; i < kRate; ++i) sine[size_t(i)] = float(0.5 * std::sin(2.0 * M_PI * kHz * i / kRate));
  const soundrig::TLoop loop{kRate / 2, kRate, false};
  return soundrig::WriteWav(path, kRate, {sine}, &loop);
}

// The README's loop, walked as it is written after the sampler walk, on a
// sound that carries a loop: the Sampler Loop keeps sounding after its key
// is let go while "Loop in Release" is on, which it is for a sound just
// loaded; turned off in its Properties, a key let go plays the sound on to
// its end and stops.
TEST_F(SoundFileWalk, ALoopedSoundKeepsSoundingAfterItsKeyWhileLoopInReleaseIsOn) {
  ASSERT_NO_FATAL_FAILURE(WalkToTheKeys());
  const std::string loop = OneLine(Paragraph(section, "A Sampler Loop plays the"));
  ASSERT_FALSE(loop.empty()) << "the README says how a sound's own loop plays";
  for (const char* words : {"Let go, and it keeps sounding, looping, while \"Loop in Release\" is on, as it is for "
                            "every sound loaded (the Sampler Loop's Properties, under Loop)",
                            "Turn \"Loop in Release\" off there, and a key let go plays the sound on to its end and "
                            "stops"})
    EXPECT_NE(loop.find(words), std::string::npos) << "the README says: " << words;
  // The Sampler Loop is tall: it goes where the canvas has room for all its
  // handles.
  empty = places.size() - 1;
  const size_t walked = done;
  ASSERT_NO_FATAL_FAILURE(Walk(loop, WriteLoopedTone(testkit::TempDir("firstuse-loop") + "/loop.wav")));
  EXPECT_GE(done, 8u) << "the insert, the load, the wires and the control the README names (" << walked << " before)";
  KSModul* player = Module("Sampler Loop");
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(player->HasAudio(), 1) << "the Sampler Loop holds the looped sound";
  TStructWnd::DeselectEverything(Top());

  // Q pressed until the sound is heard, then let go: what plays long after
  // the second the sound lasts.
  capture::Capture capture(alsatest::Install().output);
  auto afterTheEnd = [&] {
    size_t mark = capture.Frames();
    Activate(Wnd());
    QTest::keyPress(QApplication::focusWidget(), Qt::Key_Q);
    Settle();
    const std::vector<float> held = capture.WaitForSound(mark, 0, capture::Frames(0.1), capture::kLeft);
    EXPECT_GT(capture::Rms(held), 0.05) << "the key plays the sound";
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Q);
    Settle();
    size_t later = capture.Frames() + capture::Frames(1.5);
    return capture.Wait(later, capture::Frames(0.3), capture::kLeft);
  };
  const std::vector<float> looping = afterTheEnd();
  ASSERT_FALSE(looping.empty());
  EXPECT_GT(capture::Rms(looping), 0.05) << "the loop keeps sounding after the key is let go";
  EXPECT_NEAR(capture::RisingCrossingHz(looping), 261.63, 261.63 * 0.01) << "the loop of the tone";

  // "Loop in Release", on for the sound just loaded, turned off in the
  // Sampler Loop's Properties.
  bool shown = false, wasOn = false;
  {
    skytest::ModalScript script([&](QDialog& d) {
      auto* box = dlgscript::Ctl<QAbstractButton>(d, prpid::kLoopInRelease);
      ASSERT_NE(box, nullptr) << "the Properties show Loop in Release";
      shown = true;
      EXPECT_EQ(Plain(box->text()), "Loop in Release");
      wasOn = box->isChecked();
      box->click();
      dlgscript::Click(d, kIdOk);
    });
    BoxCommand(player, cmd::kBoxProperties);
  }
  ASSERT_TRUE(shown);
  EXPECT_TRUE(wasOn) << "Loop in Release is on for a sound just loaded";
  const std::vector<float> ended = afterTheEnd();
  ASSERT_FALSE(ended.empty());
  EXPECT_LT(capture::Rms(ended), 0.001) << "without Loop in Release the sound ends after the key is let go";
  EXPECT_TRUE(gui.Boxes().empty()) << gui.Boxes().front().text;
}

// The README's first sound, step by step in the words it uses, then its
// chords: at one voice a second key takes the voice; raising the voices to
// 2 silences every wire straight to the Audio Out and every box shows "-";
// an Audio Voice Combiner before the Audio Out gives the chord both notes,
// and the Sawtooth that no key plays sounds again as a mono module.
TEST_F(SoundFileWalk, TheReadmesFirstSoundTakesChordsThroughAVoiceCombiner) {
  const std::string text = OneLine(Section(Readme(), "First sound"));
  ASSERT_FALSE(text.empty());
  size_t read = 0;
  // The README says these words, after what it said before.
  auto says = [&](const std::string& words) {
    const size_t found = text.find(words, read);
    EXPECT_NE(found, std::string::npos) << "the README says, after \"" << text.substr(read > 60 ? read - 60 : 0, 60)
                                        << "\": " << words;
    if (found != std::string::npos) read = found + words.size();
  };
  // Where the inserts go: each in the open, every wire seen.
  places = {QPoint(160, 24),  QPoint(24, 200),  QPoint(24, 364), QPoint(140, 240),
            QPoint(236, 180), QPoint(360, 180), QPoint(560, 300)};
  ASSERT_NO_FATAL_FAILURE(Start());
  if (auto* frame = qobject_cast<QMdiSubWindow*>(Wnd()->GetDWnd()->parentWidget())) frame->resize(900, 500);
  Settle();
  capture::Capture capture(alsatest::Install().output);
  auto inserted = [&](const std::string& path) {
    const int32_t before = Top()->GetChildCount();
    Walk(path, std::string());
    EXPECT_EQ(Top()->GetChildCount(), before + 1) << path;
    return Top()->GetChildCount() > before ? Top()->GetChild(before) : nullptr;
  };
  KSModul* out = nullptr;
  for (int32_t i = 0; i < Top()->GetChildCount(); ++i)
    if (Top()->GetChild(i)->IsType(kTypeAudioOut)) out = Top()->GetChild(i);
  ASSERT_NE(out, nullptr);
  // What a channel plays a little later, while the keys are held.
  auto heard = [&](const std::vector<int>& keys, int channel) {
    Activate(Wnd());
    for (int key : keys) QTest::keyPress(QApplication::focusWidget(), Qt::Key(key));
    Settle();
    // Past the envelope's attack and decay.
    size_t from = capture.Frames() + capture::Frames(0.4);
    const std::vector<float> v = capture.Wait(from, capture::Frames(0.5), channel);
    for (int key : keys) QTest::keyRelease(QApplication::focusWidget(), Qt::Key(key));
    Settle();
    size_t after = capture.Frames() + capture::Frames(0.5);
    capture.Wait(after, capture::Frames(0.05), channel);
    return v;
  };
  // What a channel plays from the moment the keys go down, through the
  // envelope's attack and decay, where it peaks.
  auto fromThePress = [&](const std::vector<int>& keys, int channel) {
    Activate(Wnd());
    size_t from = capture.Frames();
    for (int key : keys) QTest::keyPress(QApplication::focusWidget(), Qt::Key(key));
    Settle();
    const std::vector<float> v = capture.WaitForSound(from, 0, capture::Frames(0.6), channel);
    for (int key : keys) QTest::keyRelease(QApplication::focusWidget(), Qt::Key(key));
    Settle();
    size_t after = capture.Frames() + capture::Frames(0.5);
    capture.Wait(after, capture::Frames(0.05), channel);
    std::printf("heard from the press: peak %.4f of full scale, %zu of %zu samples at full scale\n",
                capture::Peak(v), capture::AtFullScale(v), v.size());
    return v;
  };
  constexpr double kC2 = 130.81, kD2 = 146.83, kE2 = 164.81, kC3 = 261.63;

  says("Insert > Oscillator > Sawtooth");
  KSModul* drone = inserted("Insert > Oscillator > Sawtooth");
  ASSERT_NE(drone, nullptr);
  says("right-click its P handle and choose Create Control, then the same on its A handle");
  ASSERT_NO_FATAL_FAILURE(CreateControlOn(InPort(drone, "P")));
  ASSERT_NO_FATAL_FAILURE(CreateControlOn(InPort(drone, "A")));
  says("Drag from the Sawtooth's Out handle to the Audio Out's L handle: middle C, key 60, C3 (261.6 Hz) sounds");
  ASSERT_NO_FATAL_FAILURE(Connect(drone->GetOutPort(0), InPort(out, "L")));
  EXPECT_NEAR(capture::RisingCrossingHz(heard({}, capture::kLeft)), kC3, kC3 * 0.01);

  says("insert MIDI > Note Pitch, MIDI > Gate, \"LFO, Envelope\" > ADSR and another Sawtooth");
  KSModul* pitch = inserted("Insert > MIDI > Note Pitch");
  KSModul* gate = inserted("Insert > MIDI > Gate");
  KSModul* adsr = inserted("Insert > LFO, Envelope > ADSR");
  KSModul* voice = inserted("Insert > Oscillator > Sawtooth");
  ASSERT_TRUE(pitch && gate && adsr && voice);
  says("wire Note Pitch to the Sawtooth's P, Gate to the ADSR's G, the ADSR's Out to the Sawtooth's A, the "
       "Sawtooth's Out to the Audio Out's R");
  ASSERT_NO_FATAL_FAILURE(Connect(pitch->GetOutPort(0), InPort(voice, "P")));
  ASSERT_NO_FATAL_FAILURE(Connect(gate->GetOutPort(0), InPort(adsr, "G")));
  ASSERT_NO_FATAL_FAILURE(Connect(adsr->GetOutPort(0), InPort(voice, "A")));
  ASSERT_NO_FATAL_FAILURE(Connect(voice->GetOutPort(0), InPort(out, "R")));
  says("Create Control on the ADSR's A, D, S and R");
  for (const char* port : {"A", "D", "S", "R"}) ASSERT_NO_FATAL_FAILURE(CreateControlOn(InPort(adsr, port)));
  TStructWnd::DeselectEverything(Top());
  says("Hold Z: C2 (130.8 Hz) sounds until the key is let go");
  EXPECT_NEAR(capture::RisingCrossingHz(heard({Qt::Key_Z}, capture::kRight)), kC2, kC2 * 0.01);
  says("Z and C held together play one note");
  {
    const std::vector<float> v = heard({Qt::Key_Z, Qt::Key_C}, capture::kRight);
    EXPECT_GT(capture::LevelAt(v, kE2), 10 * capture::LevelAt(v, kC2)) << "the later key, E2, alone";
  }

  // Two voices, from the Instrument Control Box's up arrow.
  says("Click the up arrow beside the 1 in the Instrument Control Box (its hint reads \"Number of Voices\") to make "
       "it ");
  const int voices = std::atoi(text.c_str() + read);
  ASSERT_EQ(voices, 2);
  auto* field = dapp->MainFrame()->findChild<QWidget*>(QStringLiteral("ctl%1").arg(boxid::kVoices));
  auto* arrows = dapp->MainFrame()->findChild<QWidget*>(QStringLiteral("ctl%1").arg(boxid::kVoicesSpin));
  ASSERT_TRUE(field && arrows);
  auto* shows = qobject_cast<QLabel*>(field);
  ASSERT_NE(shows, nullptr);
  EXPECT_EQ(shows->text(), "1");
  EXPECT_TRUE(field->toolTip().contains("Number of Voices") && arrows->toolTip().contains("Number of Voices"))
      << field->toolTip().toStdString();
  auto* up = arrows->findChild<QToolButton*>(QStringLiteral("up"));
  ASSERT_NE(up, nullptr);
  for (int clicks = 0; clicks < 64 && shows->text() != QString::number(voices); ++clicks) {
    QTest::mouseClick(up, Qt::LeftButton);
    Settle();
  }
  EXPECT_EQ(shows->text(), QString::number(voices));
  EXPECT_EQ(Top()->GetOwnInstr()->GetVoices(), voices);

  says("Everything falls silent, and the mark in the corner of every box but the Audio Out's shows \"-\" (not "
       "running)");
  EXPECT_LT(capture::Rms(heard({}, capture::kLeft)), 0.001) << "the Sawtooth on L is silent";
  EXPECT_LT(capture::Rms(heard({Qt::Key_Z}, capture::kRight)), 0.001) << "Z plays nothing";
  {
    int marked = 0;
    for (int32_t i = 0; i < Top()->GetChildCount(); ++i) {
      auto* box = dynamic_cast<TModView*>(Top()->GetChild(i)->GetBoxView());
      if (!box || box->GetIndicatorArea().IsEmpty() || Top()->GetChild(i) == out) continue;
      EXPECT_TRUE(ShowsMark(Top()->GetChild(i), picture::kBoxInactive))
          << "the box of " << Top()->GetChild(i)->GetLabel().Std() << " shows \"-\"";
      ++marked;
    }
    EXPECT_GE(marked, 5);
  }

  says("Choose Insert > Auxiliary > Audio Voice Combiner (its box reads \"}\"");
  KSModul* combiner = inserted("Insert > Auxiliary > Audio Voice Combiner");
  ASSERT_NE(combiner, nullptr);
  EXPECT_EQ(combiner->GetLabel().Std(), "}");
  says(", with no room to write its In and Out: the In is the handle on its left, the Out the one on its right, as "
       "their hints say)");
  {
    TPortView* in = AsPortView(combiner->GetInPort(0)->GetView());
    TPortView* outHandle = AsPortView(combiner->GetOutPort(0)->GetView());
    ASSERT_TRUE(in && outHandle);
    EXPECT_EQ(in->GetArea().Left(), 0) << "the In is on the box's left edge";
    EXPECT_EQ(outHandle->GetArea().Right(), outHandle->GetParent()->GetArea().Width()) << "the Out on its right";
    for (TPortView* handle : {in, outHandle}) {
      EXPECT_EQ(handle->ShownLabel().text.Std(), "") << "no room to write it";
      TStr hint;
      TArea area;
      handle->GetHint(hint, area);
      const std::string label = handle == in ? "In" : "Out";
      EXPECT_EQ(hint.Std().substr(0, hint.Std().find('\n')), label) << "the hint names it: " << hint.Std();
    }
  }
  says("then drag from the second Sawtooth's Out to the combiner's In and from the combiner's Out to the Audio "
       "Out's R");
  ASSERT_NO_FATAL_FAILURE(Connect(voice->GetOutPort(0), InPort(combiner, "In")));
  ASSERT_EQ(combiner->GetOutPort(0)->GetLabel().Std(), "Out");
  ASSERT_NO_FATAL_FAILURE(Connect(combiner->GetOutPort(0), InPort(out, "R")));
  TStructWnd::DeselectEverything(Top());
  says("Hold Z and C together: C2 and E2 (164.8 Hz) sound");
  {
    const std::vector<float> v = heard({Qt::Key_Z, Qt::Key_C}, capture::kRight);
    EXPECT_GT(capture::LevelAt(v, kC2), 0.02) << "C2 sounds";
    EXPECT_GT(capture::LevelAt(v, kE2), 0.02) << "E2 sounds";
    EXPECT_GT(capture::LevelAt(v, kC2), 10 * capture::LevelAt(v, kD2));
    EXPECT_GT(capture::LevelAt(v, kE2), 10 * capture::LevelAt(v, kD2));
  }
  says("but where the envelopes peak the two voices add up past full scale and clip");
  EXPECT_GT(capture::AtFullScale(fromThePress({Qt::Key_Z, Qt::Key_C}, capture::kRight)), 0u);
  says("choose Insert > Mixer > Amp and drag from the second Sawtooth's Out to the Amp's In and from the Amp's Out "
       "to the combiner's In (the Sawtooth's wire there goes)");
  KSModul* amp = inserted("Insert > Mixer > Amp");
  ASSERT_NE(amp, nullptr);
  ASSERT_NO_FATAL_FAILURE(Connect(voice->GetOutPort(0), InPort(amp, "In")));
  ASSERT_NO_FATAL_FAILURE(Connect(amp->GetOutPort(0), InPort(combiner, "In")));
  EXPECT_EQ(InPort(combiner, "In")->GetWireCount(), 1) << "the Sawtooth's wire to the combiner goes";
  says("Right-click the Amp's Lvl handle and choose Create Control: a Level fader at 0 dB, which passes the sound "
       "as it is");
  ASSERT_NO_FATAL_FAILURE(CreateControlOn(InPort(amp, "Lvl")));
  KSModul* level = InPort(amp, "Lvl")->GetSource(0)->GetOwner();
  ASSERT_TRUE(level->IsType(kTypeFader));
  EXPECT_EQ(level->GetLabel().Std(), "Level");
  EXPECT_EQ(level->GetControlValue(), 0.0f);
  TStructWnd::DeselectEverything(Top());
  EXPECT_GT(capture::AtFullScale(fromThePress({Qt::Key_Z, Qt::Key_C}, capture::kRight)), 0u)
      << "at 0 dB the chord clips as before";
  says("The first Sawtooth, which no key plays, needs no voices: right-click it and choose Mono, and it sounds "
       "again");
  EXPECT_LT(capture::Rms(heard({}, capture::kLeft)), 0.001) << "the first Sawtooth is silent still";
  ASSERT_NO_FATAL_FAILURE(ClickModule(drone));
  ASSERT_NO_FATAL_FAILURE(BoxCommand(drone, cmd::kBoxMono));
  EXPECT_TRUE(drone->IsMono());
  const std::vector<float> again = heard({}, capture::kLeft);
  EXPECT_GT(capture::Rms(again), 0.3) << "a full sawtooth, once";
  EXPECT_NEAR(capture::RisingCrossingHz(again), kC3, kC3 * 0.01);

  says("Edit > Goto Panel (Ctrl+B) shows the knobs and the Level fader");
  Walk("Edit > Goto Panel", std::string());
  auto* panel = dynamic_cast<TPanelWnd*>(Top()->GetPanelWnd());
  ASSERT_NE(panel, nullptr) << "Goto Panel shows the panel";
  auto* fader = dynamic_cast<TFaderView*>(level->GetEnsCtrlView());
  ASSERT_NE(fader, nullptr) << "the panel shows the Level fader";
  says("Drag the Level fader down until it reads ");
  const float reads = std::strtof(text.c_str() + read, nullptr);
  ASSERT_EQ(reads, -12.0f);
  int32_t target = level->GetControlStep();
  while (target > level->GetMidiLower() && level->GetTableValue(target) > reads) --target;
  ASSERT_EQ(level->GetTableValue(target), reads) << "the fader has a step that reads so";
  {
    // One step a pixel.
    const TArea op = fader->GetOperatingArea();
    const QPoint grip(fader->GetOrigin().X() + op.Left() + 10, fader->GetOrigin().Y() + op.Top() + op.Height() / 2);
    apptest::Drag(panel->GetDWnd(), grip, grip + QPoint(0, level->GetControlStep() - target));
  }
  EXPECT_EQ(level->GetControlValue(), reads);
  says("Z and C held together stay below full scale");
  {
    const std::vector<float> v = fromThePress({Qt::Key_Z, Qt::Key_C}, capture::kRight);
    EXPECT_EQ(capture::AtFullScale(v), 0u);
    EXPECT_LT(capture::Peak(v), 0.5) << "at least 6 dB below full scale";
    EXPECT_GT(capture::LevelAt(v, kC2), 0.01) << "C2 sounds";
    EXPECT_GT(capture::LevelAt(v, kE2), 0.01) << "E2 sounds";
  }
  EXPECT_TRUE(gui.Boxes().empty()) << gui.Boxes().front().text;
}

// ---------------------------------------------------------------------------
// Sending MIDI out, as the README walks it

// A short message as a port carries it: the status in the low byte.
uint32_t ShortMessage(int status, int data1, int data2) {
  return uint32_t(status) | uint32_t(data1) << 8 | uint32_t(data2) << 16;
}

// Messages written out in hex, for a failure's message.
std::string Hex(const std::vector<uint32_t>& messages) {
  std::string out;
  for (uint32_t m : messages) {
    char bytes[16];
    std::snprintf(bytes, sizeof bytes, "%02X %02X %02X", unsigned(m & 0xFF), unsigned(m >> 8 & 0xFF),
                  unsigned(m >> 16 & 0xFF));
    out += (out.empty() ? "" : ", ") + std::string(bytes);
  }
  return out.empty() ? "nothing" : out;
}

// The numbered step of a walk, on one line; empty when there is none.
std::string Step(const std::string& text, int n) {
  // Appended: GCC 12 at -O2 takes "\n" + std::to_string() for an overlapping copy.
  const auto lead = [](int k) { return std::string(1, '\n').append(std::to_string(k)).append(". "); };
  const size_t at = text.find(lead(n));
  if (at == std::string::npos) return std::string();
  const size_t from = at + lead(n).size();
  const size_t end = std::min(text.find(lead(n + 1), from), text.find("\n\n", from));
  return OneLine(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
}

// The names of a list such as "the NotePitch, the Gate and the Note" that
// a reader stands before; empty when the words are no such list.
std::vector<std::string> TheNames(Reader& r) {
  std::vector<std::string> names;
  for (std::string name; r.Lit("the ") && r.Name(name);) {
    names.push_back(name);
    if (!r.Lit(", ") && !r.Lit(" and ")) return names;
  }
  return {};
}

class MidiOutWalk : public SoundFileWalk {
protected:
  void SetUp() override {
    SoundFileWalk::SetUp();
    // The machine's MIDI ports, as the sequencer lists them: a keyboard to
    // play into the program and two instruments to send to. No port is
    // chosen yet.
    keyboard = ports.AddInput("Keys:0");
    synth = ports.AddOutput("Synth:0");
    drums = ports.AddOutput("Drums:0");
    previousPorts = platform::SetMidiSystem(&ports);
    for (const char* name : {"Midi1", "MidiOut1"}) DeleteSetting(TStr(name));
    section = Section(Readme(), "Sending MIDI out");
  }
  void TearDown() override {
    SoundFileWalk::TearDown();
    platform::SetMidiSystem(previousPorts);
  }

  TMultiMediaMidi* Midi() { return dynamic_cast<TMultiMediaMidi*>(app->GetEnsemble()->GetMidi()); }
  // The MIDI thread has handled what came in and written what went out.
  void Synced() {
    ASSERT_NE(Midi(), nullptr);
    ASSERT_TRUE(Midi()->SyncMessages()) << "the MIDI thread answers";
  }
  std::vector<uint32_t> SentSince(int32_t port, size_t from) {
    const std::vector<uint32_t> all = ports.Sent(port);
    return from < all.size() ? std::vector<uint32_t>(all.begin() + long(from), all.end()) : std::vector<uint32_t>();
  }

  // A port chosen in the MIDI Port dialog: under the label named, the line
  // of the port clicked, then the Insert beside the list.
  struct Pick {
    std::string label;
    int32_t list, insert;
    std::string port;
  };
  // The MIDI Port dialog, as `bringUp` brings it up: each pick done by the
  // mouse, then OK. The lines of the installed lists as the dialog closes.
  std::map<int32_t, std::vector<std::string>> InMidiPort(const std::vector<Pick>& picks,
                                                        const std::function<void()>& bringUp) {
    std::map<int32_t, std::vector<std::string>> installed;
    bool shown = false;
    {
      skytest::ModalScript script([&](QDialog& d) {
        shown = true;
        dialogTitle = d.windowTitle().toStdString();
        for (const Pick& pick : picks) {
          SCOPED_TRACE(pick.label);
          auto* list = dlgscript::Ctl<QListWidget>(d, pick.list);
          auto* insert = dlgscript::Ctl<QAbstractButton>(d, pick.insert);
          ASSERT_TRUE(list && insert);
          // The label stands over the list, the Insert button beside it.
          QLabel* over = nullptr;
          for (QLabel* l : d.findChildren<QLabel*>())
            if (Plain(l->text()) == pick.label) over = l;
          ASSERT_NE(over, nullptr) << "the dialog shows " << pick.label;
          const QRect at = list->geometry();
          EXPECT_TRUE(over->geometry().bottom() <= at.top() && over->geometry().left() < at.right() &&
                      over->geometry().right() > at.left())
              << pick.label << " stands over its list";
          EXPECT_EQ(Plain(insert->text()), "Insert");
          EXPECT_TRUE(insert->geometry().left() >= at.right() && insert->geometry().center().y() > at.top() &&
                      insert->geometry().center().y() < at.bottom())
              << "the Insert beside " << pick.label;
          const QList<QListWidgetItem*> lines = list->findItems(QString::fromStdString(pick.port), Qt::MatchExactly);
          ASSERT_EQ(lines.size(), 1) << pick.port << " is listed";
          QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(lines.front()).center());
          QTest::mouseClick(insert, Qt::LeftButton);
        }
        for (int32_t id : {mmmidprp::kInstalledIn, mmmidprp::kInstalledOut}) {
          auto* list = dlgscript::Ctl<QListWidget>(d, id);
          ASSERT_NE(list, nullptr);
          for (int i = 0; i < list->count(); ++i) installed[id].push_back(list->item(i)->text().toStdString());
        }
        auto* ok = dlgscript::Ctl<QAbstractButton>(d, kIdOk);
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(Plain(ok->text()), "OK");
        QTest::mouseClick(ok, Qt::LeftButton);
      });
      bringUp();
    }
    EXPECT_TRUE(shown) << "the MIDI Port dialog opens";
    return installed;
  }

  // Step 1: the keyboard and Synth chosen as the README says.
  void ChoosePorts() {
    const std::string step = Step(section, 1);
    ASSERT_FALSE(step.empty());
    std::vector<Pick> picks;
    for (Reader r : Occurrences(step, "under \"")) {
      const size_t end = step.find('"', r.at);
      ASSERT_NE(end, std::string::npos);
      const std::string label = step.substr(r.at, end - r.at);
      r.at = end;
      EXPECT_TRUE(r.Lit("\" and press the Insert beside it")) << label;
      if (label == "Available Inports")
        picks.push_back({label, mmmidprp::kAvailableIn, mmmidprp::kInsertIn, "Keys:0"});
      else if (label == "Available Outports")
        picks.push_back({label, mmmidprp::kAvailableOut, mmmidprp::kInsertOut, "Synth:0"});
      else
        ADD_FAILURE() << "the dialog has no list " << label;
    }
    ASSERT_EQ(picks.size(), 2u) << "the README chooses a keyboard and a port to send to";
    EXPECT_NE(step.find("press OK"), std::string::npos);
    const auto installed = InMidiPort(picks, [&] { Walk(step, std::string()); });
    EXPECT_EQ(done, 1u) << "the README's step opens the dialog from the menu";
    EXPECT_NE(step.find("opens \"" + dialogTitle + "\""), std::string::npos)
        << "the README names the dialog " << dialogTitle;
    EXPECT_EQ(installed.at(mmmidprp::kInstalledIn), std::vector<std::string>{"Keys:0"});
    EXPECT_EQ(installed.at(mmmidprp::kInstalledOut), std::vector<std::string>{"Synth:0"});
    EXPECT_TRUE(ports.IsStarted(keyboard) && ports.IsOpen(false, synth)) << "Insert opens the ports";
  }
  void WalkStep(int n, size_t actions) {
    const std::string step = Step(section, n);
    ASSERT_FALSE(step.empty()) << "the README's step " << n;
    ASSERT_NO_FATAL_FAILURE(Walk(step, std::string()));
    EXPECT_EQ(done, actions) << "the inserts and the wires of step " << n;
    TStructWnd::DeselectEverything(Top());
    Settle();
  }
  // The README's MIDI thru up to its step `last`, on the program started
  // afresh.
  void WalkTheThru(int last) {
    ASSERT_FALSE(section.empty()) << "the README says how MIDI goes out";
    ASSERT_NO_FATAL_FAILURE(Start());
    if (auto* frame = qobject_cast<QMdiSubWindow*>(Wnd()->GetDWnd()->parentWidget())) frame->resize(900, 500);
    Settle();
    ASSERT_NO_FATAL_FAILURE(ChoosePorts());
    const size_t actions[] = {0, 1, 5, 3, 1};
    for (int n = 2; n <= last; ++n) ASSERT_NO_FATAL_FAILURE(WalkStep(n, actions[n]));
  }

  // A key on the MIDI keyboard, down or up, on a channel (0 ... 15).
  void MidiKey(int channel, int note, int velocity, bool down) {
    const std::vector<uint8_t> bytes{uint8_t((down ? 0x90 : 0x80) | channel), uint8_t(note), uint8_t(velocity)};
    ASSERT_TRUE(ports.Inject(keyboard, bytes)) << "the keyboard's port is open";
    Synced();
  }
  // A key of the computer keyboard, down or up, in the structure window;
  // the note it plays.
  int32_t ComputerKey(int key, bool down) {
    Activate(Wnd());
    QKeyEvent probe(QEvent::KeyPress, key, Qt::NoModifier);
    const int32_t note = down ? -1 : app->HeldNote(ScanCodeOf(&probe));
    if (down) QTest::keyPress(QApplication::focusWidget(), Qt::Key(key));
    else QTest::keyRelease(QApplication::focusWidget(), Qt::Key(key));
    Settle();
    Synced();
    return down ? app->HeldNote(ScanCodeOf(&probe)) : note;
  }

  platform::FakeMidis ports;
  int32_t keyboard = 0, synth = 0, drums = 0;
  platform::MidiSystem* previousPorts = nullptr;
  std::string dialogTitle;
};

// The README's MIDI thru, walked as it is written: fed by Note Pitch and
// Gate alone, the Note Pitch/Gate output sends nothing, whichever keyboard
// plays, and its box and theirs show "-"; once the Note Pitch also feeds a
// Sawtooth wired to the Audio Out, every key goes out with its note and
// velocity and ends with a note on of velocity 0, while the Sawtooth, its A
// open, is silent; wired from the Gate, it sounds the key's pitch.
TEST_F(MidiOutWalk, TheReadmesMidiThruSendsOnceItsSourcesAlsoFeedTheAudioOut) {
  const std::string text = OneLine(section);
  for (const char* words : {"A MIDI output sends only while something wired into it also feeds the Audio Out.",
                            "Fed by MIDI sources alone, a MIDI output sends nothing, and every box of that patch "
                            "shows \"-\" in its mark (not running)."})
    EXPECT_NE(text.find(words), std::string::npos) << "the README says: " << words;
  ASSERT_NO_FATAL_FAILURE(WalkTheThru(2));

  // Step 2: fed by MIDI sources alone.
  const std::string two = Step(section, 2);
  std::vector<std::string> idle;
  {
    const size_t at = two.find("nothing is sent, and ");
    ASSERT_NE(at, std::string::npos) << two;
    Reader r{two, at + std::string("nothing is sent, and ").size()};
    idle = TheNames(r);
    EXPECT_TRUE(r.Lit(" show \"-\" in their marks")) << two;
  }
  ASSERT_EQ(idle.size(), 3u) << two;
  std::vector<KSModul*> patch;
  for (const std::string& label : idle) patch.push_back(Module(label));
  ASSERT_TRUE(patch[0] && patch[1] && patch[2]);
  EXPECT_NE(two.find("Play a key (on the MIDI keyboard or the computer keyboard)"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(MidiKey(0, 60, 100, true));
  ASSERT_NO_FATAL_FAILURE(MidiKey(0, 60, 64, false));
  EXPECT_TRUE(ports.Sent(synth).empty()) << "a key on the MIDI keyboard sends " << Hex(ports.Sent(synth));
  EXPECT_NE(ComputerKey(Qt::Key_Q, true), -1) << "Q plays a note";
  ComputerKey(Qt::Key_Q, false);
  EXPECT_TRUE(ports.Sent(synth).empty()) << "a key on the computer keyboard sends " << Hex(ports.Sent(synth));
  for (KSModul* m : patch)
    EXPECT_TRUE(ShowsMark(m, picture::kBoxInactive)) << "the box of " << m->GetLabel().Std() << " shows \"-\"";

  // Step 3: the Note Pitch also feeds a Sawtooth wired to the Audio Out.
  ASSERT_NO_FATAL_FAILURE(WalkStep(3, 3));
  const std::string three = Step(section, 3);
  EXPECT_NE(three.find("The \"-\" leaves the three marks"), std::string::npos) << three;
  for (KSModul* m : patch) {
    EXPECT_FALSE(ShowsMark(m, picture::kBoxInactive)) << "the box of " << m->GetLabel().Std() << " shows \"-\"";
    EXPECT_TRUE(ShowsMark(m, picture::kBoxPoly) || ShowsMark(m, picture::kBoxMono))
        << "the box of " << m->GetLabel().Std() << " shows it running";
  }
  EXPECT_NE(three.find("every key played is sent on: a note on with its key and velocity as it goes down, and as "
                       "it comes up a note on of velocity 0, which ends the note"),
            std::string::npos)
      << three;
  // Keys across the range, at the softest, a middle and the hardest touch.
  struct Key {
    int note, velocity;
  };
  for (const Key k : {Key{60, 100}, Key{0, 1}, Key{127, 127}, Key{36, 64}}) {
    SCOPED_TRACE("key " + std::to_string(k.note) + " at velocity " + std::to_string(k.velocity));
    const size_t from = ports.Sent(synth).size();
    ASSERT_NO_FATAL_FAILURE(MidiKey(0, k.note, k.velocity, true));
    EXPECT_EQ(Hex(SentSince(synth, from)), Hex({ShortMessage(0x90, k.note, k.velocity)})) << "as the key goes down";
    ASSERT_NO_FATAL_FAILURE(MidiKey(0, k.note, 64, false));
    EXPECT_EQ(Hex(SentSince(synth, from)),
              Hex({ShortMessage(0x90, k.note, k.velocity), ShortMessage(0x90, k.note, 0)}))
        << "and as it comes up";
  }
  {
    const size_t from = ports.Sent(synth).size();
    const int32_t note = ComputerKey(Qt::Key_Q, true);
    const std::vector<uint32_t> down = SentSince(synth, from);
    ASSERT_EQ(down.size(), 1u) << "Q on the computer keyboard sends " << Hex(down);
    EXPECT_EQ(Hex({down[0] & 0xFFFF}), Hex({ShortMessage(0x90, note, 0)})) << "the note on of Q's note: " << Hex(down);
    EXPECT_GT(down[0] >> 16, 0u) << "with a velocity";
    ComputerKey(Qt::Key_Q, false);
    EXPECT_EQ(Hex(SentSince(synth, from)), Hex({down[0], ShortMessage(0x90, note, 0)})) << "Q let go";
  }
  EXPECT_TRUE(ports.Sent(drums).empty()) << "a port not chosen gets " << Hex(ports.Sent(drums));

  // The Sawtooth runs, silent, its A open.
  KSModul* saw = Module("Sawtooth");
  ASSERT_NE(saw, nullptr);
  EXPECT_NE(three.find("The Sawtooth's A is open, so it stays silent: the notes are sent, not heard."),
            std::string::npos)
      << three;
  EXPECT_EQ(InPort(saw, "A")->GetWireCount(), 0);
  capture::Capture capture(alsatest::Install().output);
  auto heard = [&] {
    MidiKey(0, 60, 100, true);
    if (HasFatalFailure()) return std::vector<float>();
    size_t from = capture.Frames() + capture::Frames(0.2);
    const std::vector<float> v = capture.Wait(from, capture::Frames(0.3), capture::kLeft);
    MidiKey(0, 60, 64, false);
    return v;
  };
  {
    const size_t from = ports.Sent(synth).size();
    const std::vector<float> quiet = heard();
    ASSERT_FALSE(quiet.empty());
    EXPECT_LT(capture::Rms(quiet), 0.001) << "the Sawtooth is silent";
    EXPECT_EQ(SentSince(synth, from).size(), 2u) << "the key is sent all the same";
  }

  // Step 4: the Gate to the Sawtooth's A, and the key sounds too.
  ASSERT_NO_FATAL_FAILURE(WalkStep(4, 1));
  {
    const size_t from = ports.Sent(synth).size();
    const std::vector<float> played = heard();
    ASSERT_FALSE(played.empty());
    EXPECT_GT(capture::Rms(played), 0.05) << "the key sounds";
    EXPECT_NEAR(capture::RisingCrossingHz(played), 261.63, 261.63 * 0.01) << "at key 60's pitch, C3";
    EXPECT_EQ(Hex(SentSince(synth, from)), Hex({ShortMessage(0x90, 60, 100), ShortMessage(0x90, 60, 0)}));
  }
  EXPECT_TRUE(gui.Boxes().empty()) << gui.Boxes().front().text;
}

// Where the README's MIDI thru sends, once it sends: the modules of
// Insert > MIDI > MIDI Out as it lists them, the instrument's MIDI channel
// as the Instrument Control Box sets it, every port installed in the MIDI
// Port dialog, and the ports chosen open again at the next start.
TEST_F(MidiOutWalk, AMidiOutputSendsOnItsInstrumentsChannelToEveryInstalledPort) {
  const std::string intro = OneLine(Paragraph(section, "holds the modules that send MIDI"));
  ASSERT_FALSE(intro.empty()) << "the README says which modules send MIDI";
  ASSERT_NO_FATAL_FAILURE(WalkTheThru(3));

  // Insert > MIDI > MIDI Out, item by item as the README lists them.
  {
    std::string listed = intro.substr(intro.find(": ") + 2);
    listed = listed.substr(0, listed.find(". They send"));
    const std::string box = " (its box reads \"Note\")";
    ASSERT_NE(listed.find(box), std::string::npos) << listed;
    listed.erase(listed.find(box), box.size());
    std::vector<std::string> names;
    for (size_t at = 0; at < listed.size();) {
      const size_t comma = listed.find(", ", at), andAt = listed.find(" and ", at);
      const size_t end = std::min(comma, andAt);
      names.push_back(listed.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? listed.size() : end + (end == comma ? 2 : 5);
    }
    QMenu* menu = nullptr;
    for (const char* heading : {"Insert", "MIDI", "MIDI Out"}) {
      const QList<QAction*> items = menu ? menu->actions() : Bar()->actions();
      QMenu* next = nullptr;
      for (QAction* a : items)
        if (a->menu() && Plain(a->text()) == heading) next = a->menu();
      ASSERT_NE(next, nullptr) << heading;
      menu = next;
      emit menu->aboutToShow();
    }
    std::vector<std::string> items;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) items.push_back(Plain(a->text()));
    EXPECT_EQ(names, items) << "the README lists Insert > MIDI > MIDI Out: " << listed;
    EXPECT_EQ(Module("Note")->GetLabel().Std(), "Note") << "Note Pitch/Gate's box reads \"Note\"";
  }

  // The instrument's channel, as the control box shows and sets it.
  auto* field = qobject_cast<QLabel*>(dapp->MainFrame()->findChild<QWidget*>(QStringLiteral("ctl%1").arg(boxid::kChannel)));
  auto* arrows = dapp->MainFrame()->findChild<QWidget*>(QStringLiteral("ctl%1").arg(boxid::kChannelSpin));
  ASSERT_TRUE(field && arrows);
  auto* up = arrows->findChild<QToolButton*>(QStringLiteral("up"));
  ASSERT_NE(up, nullptr);
  EXPECT_NE(intro.find("(the Instrument Control Box's, 1 in a new ensemble)"), std::string::npos) << intro;
  EXPECT_EQ(field->text(), "1");
  struct Round {
    const char* what;
    int channel;  // as the box shows it
  };
  for (const Round round : {Round{"channel 1", 1}, Round{"channel 2", 2}}) {
    SCOPED_TRACE(round.what);
    for (int clicks = 0; clicks < 16 && field->text() != QString::number(round.channel); ++clicks) {
      QTest::mouseClick(up, Qt::LeftButton);
      Settle();
    }
    ASSERT_EQ(field->text(), QString::number(round.channel));
    const int status = 0x90 | (round.channel - 1);
    size_t from = ports.Sent(synth).size();
    ASSERT_NO_FATAL_FAILURE(MidiKey(round.channel - 1, 64, 90, true));
    ASSERT_NO_FATAL_FAILURE(MidiKey(round.channel - 1, 64, 0, false));
    EXPECT_EQ(Hex(SentSince(synth, from)), Hex({ShortMessage(status, 64, 90), ShortMessage(status, 64, 0)}))
        << "the MIDI keyboard on the instrument's channel";
    from = ports.Sent(synth).size();
    const int32_t note = ComputerKey(Qt::Key_Q, true);
    ComputerKey(Qt::Key_Q, false);
    const std::vector<uint32_t> sent = SentSince(synth, from);
    ASSERT_EQ(sent.size(), 2u) << Hex(sent);
    EXPECT_EQ(Hex({sent[0] & 0xFFFF}), Hex({ShortMessage(status, note, 0)})) << "the computer keyboard: " << Hex(sent);
    EXPECT_EQ(Hex({sent[1]}), Hex({ShortMessage(status, note, 0)}));
  }

  // A second port installed: both get every note.
  EXPECT_NE(intro.find("to every port that Settings > MIDI Settings... lists under \"Installed Outports\""),
            std::string::npos)
      << intro;
  EXPECT_TRUE(ports.Sent(drums).empty()) << "before it is installed: " << Hex(ports.Sent(drums));
  {
    const auto installed = InMidiPort({{"Available Outports", mmmidprp::kAvailableOut, mmmidprp::kInsertOut, "Drums:0"}},
                                      [&] { Menu(cmd::kMidiSettings); });
    EXPECT_EQ(installed.at(mmmidprp::kInstalledOut), (std::vector<std::string>{"Synth:0", "Drums:0"}));
  }
  const size_t fromSynth = ports.Sent(synth).size();
  ASSERT_NO_FATAL_FAILURE(MidiKey(1, 67, 50, true));
  ASSERT_NO_FATAL_FAILURE(MidiKey(1, 67, 0, false));
  const std::string both = Hex({ShortMessage(0x91, 67, 50), ShortMessage(0x91, 67, 0)});
  EXPECT_EQ(Hex(SentSince(synth, fromSynth)), both);
  EXPECT_EQ(Hex(ports.Sent(drums)), both);

  // The next start opens the ports chosen.
  EXPECT_NE(Step(section, 1).find("The choice is kept for the next start."), std::string::npos);
  Close();
  EXPECT_FALSE(ports.IsOpen(true, keyboard) || ports.IsOpen(false, synth) || ports.IsOpen(false, drums));
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(ports.IsStarted(keyboard));
  EXPECT_TRUE(ports.IsOpen(false, synth) && ports.IsOpen(false, drums));
  const auto kept = InMidiPort({}, [&] { Menu(cmd::kMidiSettings); });
  EXPECT_EQ(kept.at(mmmidprp::kInstalledIn), std::vector<std::string>{"Keys:0"});
  EXPECT_EQ(kept.at(mmmidprp::kInstalledOut), (std::vector<std::string>{"Synth:0", "Drums:0"}));
  EXPECT_TRUE(gui.Boxes().empty()) << gui.Boxes().front().text;
}

// ---------------------------------------------------------------------------
// A first ensemble that is no ensemble

// A FIFO that nobody writes to: a reader that waits for a writer in open()
// would hold the GUI thread for good. Should one wait after all, a writer
// comes by after a generous deadline, so that the test ends and says so.
class Fifo {
public:
  explicit Fifo(std::string path) : path_(std::move(path)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << path_;
    rescue_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (done_.wait_for(lock, std::chrono::seconds(30), [this] { return finished_; })) return;
      // A non-blocking writer opens only while a reader waits in open().
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        blocked_ = true;
        ::close(fd);
      }
    });
  }
  ~Fifo() {
    Finish();
    ::unlink(path_.c_str());
  }
  // The test is past every open: the rescue is not needed any more.
  void Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    if (rescue_.joinable()) rescue_.join();
  }
  // Whether a reader waited in open() until the rescue came.
  bool Blocked() const { return blocked_.load(); }
  const std::string& Path() const { return path_; }

private:
  std::string path_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::atomic<bool> blocked_{false};
  std::thread rescue_;
};

// What the user has in front of them once the program stands.
struct Standing {
  std::string caption;
  bool structure = false;
  bool instrument = false;
  bool zPlays = false;
  std::string lastEnsemble;
  std::vector<testkit::ScriptedHost::Box> boxes;
  // For each box, whether the start picture still stood.
  std::vector<bool> pictureUp;
};

// The program started by its main with these arguments, looked at once its
// event loop runs (or, `afterPicture`, once the start picture has gone and
// the start has said what it had to say then), then ended by File > Exit's
// quit.
Standing StartMain(const std::vector<std::string>& args, int answers, bool afterPicture = false) {
  std::vector<std::vector<char>> texts;
  texts.push_back({'Q', 'u', 'o', 'r', 'v', 'e', 'x', '\0'});
  for (const std::string& a : args) {
    texts.emplace_back(a.begin(), a.end());
    texts.back().push_back('\0');
  }
  std::vector<char*> argv;
  for (auto& t : texts) argv.push_back(t.data());
  Standing seen;
  std::unique_ptr<TimedBoxes> boxes;
  const int result = sky::RunMain(int(argv.size()), argv.data(), [&]() -> IApp* {
    // The program's main shows real boxes; this run answers them.
    boxes = std::make_unique<TimedBoxes>();
    for (int i = 0; i < answers; ++i) boxes->QueueAnswer(0);
    IApp* made = CreateApplication();
    auto* app = dynamic_cast<TVolteon*>(made);
    QTimer::singleShot(0, [&seen, app, afterPicture] {
      if (afterPicture) {
        QElapsedTimer patience;
        patience.start();
        while (GetStartDlg() && patience.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(GetStartDlg(), nullptr) << "the start picture goes";
        apptest::Settle();
      }
      // The later starts of this program name no file.
      app->GetCommandLineFile()->SetPath(TStr());
      QMainWindow* frame = GetDApp()->MainFrame();
      seen.caption = frame->windowTitle().toStdString();
      auto* w = AsStructWnd(app->GetEnsemble()->GetTopModule()->GetStructWnd());
      seen.structure = w != nullptr;
      seen.instrument = app->GetCurrentInstr() != nullptr;
      seen.lastEnsemble = ReadSettingStr(TStr(setting::LastEnsPath), TStr()).Std();
      if (w) {
        // Z, pressed in the structure window, plays a note.
        frame->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(frame)) << "the main window becomes the active window";
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w->GetDWnd()->parentWidget()))
          GetDApp()->Client()->setActiveSubWindow(sub);
        w->GetDWnd()->setFocus();
        apptest::Settle();
        QTest::keyPress(QApplication::focusWidget(), Qt::Key_Z);
        QKeyEvent z(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier);
        seen.zPlays = app->HeldNote(ScanCodeOf(&z)) != -1;
        QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Z);
      }
      app->Quit();
    });
    return made;
  });
  EXPECT_EQ(result, 0);
  seen.boxes = boxes->Boxes();
  seen.pictureUp = boxes->pictureUp;
  boxes.reset();
  return seen;
}

// A file named on the command line or kept as the last ensemble that is no
// ensemble (an empty file, text, a FIFO, a folder, a device): its message,
// then the untitled empty ensemble with its structure window, a current
// instrument the keyboard plays, and its caption; the last ensemble is the
// untitled one, so the next start is quiet.
TEST_F(FirstUse, AFirstEnsembleThatIsNoEnsembleGivesItsMessageThenTheUntitledEnsemble) {
  const std::string dir = testkit::TempDir("firstuse-bad");
  const std::string untitled = std::string(kProgramTitle) + " - Untitled.ens";
  struct Case {
    const char* what;
    std::function<std::string()> make;
    const char* message; // "$1" stands for the path
  };
  std::unique_ptr<Fifo> fifo;
  const Case cases[] = {
      {"an empty file", [&] { std::ofstream(dir + "/Empty.ens"); return dir + "/Empty.ens"; },
       "Not a valid Volteon file."},
      {"a text file", [&] { std::ofstream(dir + "/Notes.ens") << "not an ensemble at all\n"; return dir + "/Notes.ens"; },
       "Not a valid Volteon file."},
      {"a FIFO", [&] { fifo = std::make_unique<Fifo>(dir + "/Pipe.ens"); return fifo->Path(); },
       "Cannot open file $1."},
      {"a folder", [&] { fs::create_directories(dir + "/Folder.ens"); return dir + "/Folder.ens"; },
       "Cannot open file $1."},
      {"a device", [] { return std::string("/dev/null"); }, "Cannot open file $1."},
  };
  KSModul::SetReloadLastEns(1);
  // A plain start: the untitled ensemble, without a word; the last ensemble
  // it keeps is the one a bad file leaves behind too, so that the next start
  // is as quiet.
  const Standing plain = StartMain({}, 0);
  EXPECT_TRUE(plain.boxes.empty());
  EXPECT_EQ(plain.caption, untitled);
  EXPECT_TRUE(plain.structure);
  for (bool onCommandLine : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (onCommandLine ? " on the command line" : " as the last ensemble"));
      const std::string path = c.make();
      WriteSettingStr(TStr(setting::LastEnsPath), onCommandLine ? TStr() : TStr(path.c_str()));
      const Standing seen = StartMain(onCommandLine ? std::vector<std::string>{path} : std::vector<std::string>{}, 1);
      if (fifo) {
        fifo->Finish();
        EXPECT_FALSE(fifo->Blocked()) << "the start waited in open() for a writer";
        fifo.reset();
      }
      ASSERT_EQ(seen.boxes.size(), 1u);
      std::string message = c.message;
      if (const size_t at = message.find("$1"); at != std::string::npos) message.replace(at, 2, path);
      EXPECT_EQ(seen.boxes[0].text, message);
      EXPECT_EQ(seen.boxes[0].caption, "Error while reading ensemble file " + path + ":");
      EXPECT_EQ(seen.caption, untitled);
      EXPECT_TRUE(seen.structure) << "the top structure window is open";
      EXPECT_TRUE(seen.instrument) << "the control box shows the current instrument";
      EXPECT_TRUE(seen.zPlays) << "the computer keyboard plays";
      EXPECT_EQ(seen.lastEnsemble, plain.lastEnsemble) << "the last ensemble is the untitled one";
    }
  }
}

// A file named on the command line that is not there: the start names it by
// its full path and says why, in one message once its start picture has
// gone, and goes on as a start without a name does: the untitled work, which
// the computer keyboard plays, is the last ensemble. The same file kept as
// the last ensemble is passed over without a word.
TEST_F(FirstUse, AFileNamedOnTheCommandLineThatIsNotThereIsToldOnceTheStartPictureHasGone) {
  const std::string dir = testkit::TempDir("firstuse-missing");
  std::ofstream(dir + "/notes.txt") << "a file, not a folder\n";
  fs::create_symlink(dir + "/loop", dir + "/loop");
  const std::string untitled = std::string(kProgramTitle) + " - Untitled.ens";
  struct Case {
    const char* what;
    std::vector<std::string> typed; // the arguments, as a shell splits them
    std::string path;               // the file they name
    const char* why;
  };
  const Case cases[] = {
      {"a file that is not there", {dir + "/Missing.ens"}, dir + "/Missing.ens", "No such file or directory"},
      {"a relative name with a blank, typed in its folder", {"Missing", "Song.ens"}, dir + "/Missing Song.ens",
       "No such file or directory"},
      {"in a folder that is not there", {dir + "/gone/Song.ens"}, dir + "/gone/Song.ens",
       "No such file or directory"},
      {"a file on the way taken for a folder", {dir + "/notes.txt/Song.ens"}, dir + "/notes.txt/Song.ens",
       "Not a directory"},
      {"links in a loop on the way", {dir + "/loop/Song.ens"}, dir + "/loop/Song.ens",
       "Too many levels of symbolic links"},
      // Shown as typed, whatever it holds that the message's own words could
      // take for one of theirs.
      {"a name that holds $1 and $2", {dir + "/Take $1 of $2.ens"}, dir + "/Take $1 of $2.ens",
       "No such file or directory"},
  };
  KSModul::SetReloadLastEns(1);
  // The program started in the files' folder, as a terminal there starts it.
  struct InFolder {
    fs::path before = fs::current_path();
    explicit InFolder(const std::string& folder) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(before); }
  } startedIn(dir);
  const Standing plain = StartMain({}, 0, true);
  EXPECT_TRUE(plain.boxes.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteSetting(TStr(setting::LastEnsPath));
    const Standing seen = StartMain(c.typed, 1, true);
    ASSERT_EQ(seen.boxes.size(), 1u) << "one message";
    EXPECT_EQ(seen.boxes[0].text, "The file named on the command line, " + c.path + ", cannot be opened: " + c.why + ".");
    EXPECT_EQ(seen.boxes[0].caption, kProgramTitle);
    EXPECT_FALSE(seen.pictureUp[0]) << "told once the start picture has gone";
    EXPECT_EQ(seen.caption, untitled);
    EXPECT_TRUE(seen.structure && seen.instrument && seen.zPlays) << "the untitled work, played from the keyboard";
    EXPECT_EQ(seen.lastEnsemble, plain.lastEnsemble) << "the last ensemble is the untitled one";
  }
  // Kept as the last ensemble, with "Reload last ensemble at startup" on.
  WriteSettingStr(TStr(setting::LastEnsPath), TStr((dir + "/Missing.ens").c_str()));
  const Standing last = StartMain({}, 0, true);
  EXPECT_TRUE(last.boxes.empty()) << last.boxes.front().text;
  EXPECT_EQ(last.caption, untitled);
}

// File > Open on a FIFO, a folder or a device: the reader's message, and the
// open ensemble stays as it was; nothing waits.
TEST_F(FirstUse, FileOpenOnAFileThatIsNotRegularGivesTheReadersMessage) {
  const std::string dir = testkit::TempDir("firstuse-special");
  fs::create_directories(dir + "/Folder.ens");
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string caption = dapp->MainFrame()->windowTitle().toStdString();
  const int32_t children = Top()->GetChildCount();
  Fifo fifo(dir + "/Pipe.ens");
  for (const std::string& path : {fifo.Path(), dir + "/Folder.ens", std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    const size_t before = gui.Boxes().size();
    gui.QueueFileChoice(path);
    gui.QueueAnswer(0);
    Menu(cmd::kOpen);
    ASSERT_EQ(gui.Boxes().size(), before + 1);
    EXPECT_EQ(gui.Boxes().back().text, "Cannot open file " + path + ".");
    EXPECT_EQ(gui.Boxes().back().caption, "Error while reading ensemble file " + path + ":");
    EXPECT_EQ(dapp->MainFrame()->windowTitle().toStdString(), caption);
    EXPECT_EQ(Top()->GetChildCount(), children) << "the open ensemble stays";
  }
  fifo.Finish();
  EXPECT_FALSE(fifo.Blocked()) << "File > Open waited in open() for a writer";
}

} // namespace
