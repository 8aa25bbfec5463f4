// The card's settings dialog on the driver of the simulated card.
#include "src/volteon/drvprp/aw8prp.h"
#include "src/volteon/drvprp/drvprp.h"
#include "src/base/settings.h"
#include "tests/common/renames.h"
#include "tests/common/stored.h"
#include "tests/common/unwritable.h"
#include "tests/drivers/cardrig.h"
#include "tests/drvprp/dlgscript.h"
#include "tests/mod/ensemble_fixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QRadioButton>
#include <QSlider>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace dlgscript;
using namespace aw8prp;

namespace {

// Restarts() turns the scheduler's slept total into a count by dividing by this pause, so 1200
// slept since the last call counts as two restarts and 599 as none.
constexpr uint32_t kRestartPause = 600; // every restart of the card waits this long first
// The exact text of the box that choosing Fast raises before anything changes, compared whole in
// FastModeAsksFirstAndCancelStaysSafe.
constexpr const char* kCaution =
    "Caution! The Fast mode uses the interrupt of the Audiowerk8.\n"
    "If the same interrupt is used by another PCI card, the system can hangup.\n"
    "Please save all open files before trying Fast mode!";

// Each test starts on a running card in safe mode with a 256-frame buffer and the analog input,
// read from settings written before the drivers start.
class CardDialog : public cardrig::CardTest {
protected:
  void SetUp() override {
    cardrig::CardTest::SetUp();
    // The settings must be written before StartDrivers, because the driver reads them as it
    // starts; later tests expect slider position 1, kSafe and kAnalog from these three values.
    OpenSettings("CardDialogTest");
    WriteSettingInt("AWMode", 1);
    WriteSettingInt("AWBufSize", 256);
    WriteSettingInt("AWInAnalog", 1);
    // The factory ignores its int32_t argument and makes a TAudioWerk, which Driver() later casts
    // back to.
    ens_ = std::make_unique<KEnsemble>([](int32_t, IAudioOwner* owner) -> IAudioInOut* { return new TAudioWerk(owner); });
    ens_->SetOwner(&app_);
    ens_->StartDrivers();
    ASSERT_TRUE(Driver().IsCardRunning());
  }
  void TearDown() override {
    // Releasing the ensemble ends the driver, which stores its settings as it goes (the last test
    // relies on this), so it must happen before the rig underneath is torn down.
    ens_.reset();
    cardrig::CardTest::TearDown();
  }
  TAudioWerk& Driver() { return *dynamic_cast<TAudioWerk*>(ens_->GetAudio()); }
  // Restarts of the card since the last call.
  uint32_t Restarts() {
    const uint32_t slept = sched_.Slept();
    // Unsigned difference over the pause, floored: going from 600 to 1900 slept gives (1300)/600 =
    // 1 restart, and lastSlept_ moves to 1900 so the next call starts from there.
    const uint32_t n = (slept - lastSlept_) / kRestartPause;
    lastSlept_ = slept;
    return n;
  }

  testkit::ScriptedHost gui_;
  ensfix::TMidiMakerScope maker_;
  ensfix::TApp app_;
  std::unique_ptr<KEnsemble> ens_;
  // Baseline for Restarts(); tests call Restarts() once after building the dialog so that earlier
  // sleeps are not counted.
  uint32_t lastSlept_ = 0;
};

// Slider stops are doublings from 128 frames (128 → 0, 256 → 1, 512 → 2), so 4408 and 1000 match
// no stop and give kNoCnt. The text is frames over 44.1 per ms to one decimal, e.g. 1024 / 44.1 =
// 23.2 ms.
TEST_F(CardDialog, OpensOnTheDriversValues) {
  struct Case {
    int32_t frames;
    int32_t position;
    const char* text;
  } cases[] = {{128, 0, "2.9 ms"}, {256, 1, "5.8 ms"}, {1024, 3, "23.2 ms"}, {4096, 5, "92.9 ms"},
               {4408, kNoCnt, "100.0 ms"}, {1000, kNoCnt, "22.7 ms"}};
  for (const Case& c : cases) {
    Driver().SetBufferLength(c.frames);
    // A new dialog is built for each case because it reads the driver's values only when it is
    // constructed.
    TAudioWerkPrp dlg(&Driver());
    EXPECT_EQ(dlg.BufferSlider()->GetValue(), c.position) << c.frames;
    EXPECT_EQ(dlg.LatencyText()->GetText(), TStr(c.text)) << c.frames;
  }
  TAudioWerkPrp safeAnalog(&Driver());
  EXPECT_EQ(safeAnalog.InputSwitch()->GetPosition(), kAnalog);
  EXPECT_EQ(safeAnalog.ModeSwitch()->GetPosition(), kSafe);
  // Zero means digital input and fast mode; the fixture's 1s gave analog and safe above.
  Driver().SetInput(0);
  Driver().SetMode(0);
  TAudioWerkPrp fastDigital(&Driver());
  EXPECT_EQ(fastDigital.InputSwitch()->GetPosition(), kDigital);
  EXPECT_EQ(fastDigital.ModeSwitch()->GetPosition(), kFast);
}

TEST_F(CardDialog, TheSliderRestartsTheCardOnlyForANewLength) {
  TAudioWerkPrp dlg(&Driver());
  Restarts();
  dlg.BufferSlider()->SetValue(1);
  // Execute runs the dialog's handler as if the control had fired. Position 1 is the 256 frames
  // already in use, so nothing restarts.
  dlg.Execute(kBufferSlider);
  EXPECT_EQ(Restarts(), 0u) << "the length in use";
  dlg.BufferSlider()->SetValue(3);
  dlg.Execute(kBufferSlider);
  EXPECT_EQ(Restarts(), 1u);
  EXPECT_EQ(Driver().GetBufferLength(), 1024);
  EXPECT_EQ(dlg.LatencyText()->GetText(), TStr("23.2 ms"));
  EXPECT_TRUE(Driver().IsCardRunning());
  dlg.BufferSlider()->SetValue(0);
  dlg.Execute(kBufferSlider);
  EXPECT_EQ(Driver().GetBufferLength(), 128);
  EXPECT_EQ(dlg.LatencyText()->GetText(), TStr("2.9 ms"));
}

TEST_F(CardDialog, TheInputSwitchChoosesTheCardsInput) {
  TAudioWerkPrp dlg(&Driver());
  Restarts();
  dlg.InputSwitch()->SetPosition(kDigital);
  // A radio button's id is the switch base plus its position, so one handler id is chosen per
  // button.
  dlg.Execute(kInputSwitch + kDigital);
  EXPECT_EQ(Driver().GetInput(), 0);
  EXPECT_EQ(Restarts(), 1u);
  dlg.Execute(kInputSwitch + kDigital);
  EXPECT_EQ(Restarts(), 0u) << "the input in use again";
  dlg.InputSwitch()->SetPosition(kAnalog);
  dlg.Execute(kInputSwitch + kAnalog);
  EXPECT_EQ(Driver().GetInput(), 1);
}

TEST_F(CardDialog, FastModeAsksFirstAndCancelStaysSafe) {
  TAudioWerkPrp dlg(&Driver());
  Restarts();
  // Answers are used in queue order; index 1 on this OK/Cancel box is Cancel, which must leave the
  // mode and the switch on Safe with no restart.
  gui_.QueueAnswer(1); // Cancel
  dlg.ModeSwitch()->SetPosition(kFast);
  dlg.Execute(kModeSwitch + kFast);
  ASSERT_EQ(gui_.Boxes().size(), 1u);
  EXPECT_EQ(gui_.Boxes()[0].text, kCaution);
  EXPECT_EQ(gui_.Boxes()[0].caption, "AudioWerk 8");
  EXPECT_EQ(gui_.Boxes()[0].kind, 1) << "OK and Cancel";
  EXPECT_EQ(Driver().GetMode(), 1);
  EXPECT_EQ(dlg.ModeSwitch()->GetPosition(), kSafe);
  EXPECT_EQ(Restarts(), 0u);

  gui_.QueueAnswer(0); // OK
  dlg.ModeSwitch()->SetPosition(kFast);
  dlg.Execute(kModeSwitch + kFast);
  EXPECT_EQ(Driver().GetMode(), 0);
  EXPECT_EQ(dlg.ModeSwitch()->GetPosition(), kFast);
  EXPECT_EQ(Restarts(), 1u);

  dlg.ModeSwitch()->SetPosition(kSafe);
  dlg.Execute(kModeSwitch + kSafe);
  EXPECT_EQ(Driver().GetMode(), 1);
  EXPECT_EQ(gui_.Boxes().size(), 2u) << "Safe asks nothing";
}

// On the screen, opened through the driver's own entry.
TEST_F(CardDialog, TheDialogOnTheScreen) {
  InstallDriverDialogs();
  ASSERT_TRUE(Driver().HasSettingsDialog());
  std::string latency;
  // Consumed by the Fast caution at the Click below, cancelling it, so the mode stays 1.
  gui_.QueueAnswer(1);
  ModalScript script([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "AudioWerk 8 Properties");
    EXPECT_TRUE(Ctl<QRadioButton>(d, kInputSwitch + kAnalog)->isChecked());
    EXPECT_TRUE(Ctl<QRadioButton>(d, kModeSwitch + kSafe)->isChecked());
    auto* slider = Ctl<QSlider>(d, kBufferSlider);
    EXPECT_EQ(slider->value(), 1);
    // One step up from position 1 gives position 2, that is 512 frames, shown as 11.6 ms.
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    latency = Ctl<QLabel>(d, kLatencyText)->text().toStdString();
    Click(d, kInputSwitch + kDigital);
    Click(d, kModeSwitch + kFast); // cancelled
    EXPECT_TRUE(Ctl<QRadioButton>(d, kModeSwitch + kSafe)->isChecked());
    Shot(d, "audiowerk_properties.png");
    Click(d, kIdOk);
  });
  Driver().ShowSettingsDialog();
  SetAudioWerkDialog(nullptr);
  EXPECT_EQ(latency, "11.6 ms");
  EXPECT_EQ(Driver().GetBufferLength(), 512);
  EXPECT_EQ(Driver().GetInput(), 0);
  EXPECT_EQ(Driver().GetMode(), 1);
}

// What the dialog keeps reaches the disk at its OK, while the card runs on,
// as a start after a crash is to find it: the fast mode (and its buffer)
// only once the driver goes, so that a hang ends in a safe start. The
// close box leaves the file as it was. With the settings folder unwritable
// the OK says so once and the card runs on as chosen; the next OK once the
// folder is back keeps what was chosen.
TEST_F(CardDialog, OkWritesTheSettingsAtOnceAndTheCloseBoxNothing) {
  struct Row {
    const char* what;
    bool fast, ok;
    // Strings expected on disk after the dialog; the close-box row leaves them null because it
    // only checks that the file is unchanged.
    const char *frames, *analog, *mode; // on the disk after the dialog
  };
  const Row rows[] = {
      {"safe, OK", false, true, "512", "0", "1"},
      {"fast, OK", true, true, "256", "0", "1"},
      {"safe, close box", false, false, nullptr, nullptr, nullptr},
  };
  // A null entry stands for a writable folder and runs before every way of making the settings
  // folder unwritable.
  std::vector<const unwritable::Way*> disks{nullptr};
  for (const unwritable::Way* way : unwritable::Ways()) disks.push_back(way);
  InstallDriverDialogs();
  for (const unwritable::Way* disk : disks) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + ", " + (disk ? disk->name : "a sound disk"));
      // A run in the safe mode on the start's values; what the disk holds
      // after OK, the OK wrote.
      Driver().SetMode(1);
      Driver().SetBufferLength(256);
      Driver().SetInput(1);
      // Only OK rows delete the stored values, so any value found after the dialog was written by
      // that OK.
      if (row.ok)
        for (const char* name : {setting::AWBufSize, setting::AWInAnalog, setting::AWMode}) DeleteSetting(TStr(name));
      const std::string before = stored::File();
      renames::SettingsWrites writes;
      std::optional<unwritable::Spoiled> spoiled;
      if (disk) spoiled.emplace(disk->how);
      const size_t boxes = gui_.Boxes().size();
      if (row.fast) gui_.QueueAnswer(0); // the caution, OK
      // Queued after the caution's answer, since the caution comes before the OK's notice that the
      // settings could not be written.
      if (disk && row.ok) gui_.QueueAnswer(0);
      ModalScript script([&](QDialog& d) {
        Ctl<QSlider>(d, kBufferSlider)->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        Click(d, kInputSwitch + kDigital);
        if (row.fast) Click(d, kModeSwitch + kFast);
        if (row.ok) Click(d, kIdOk);
        else d.close();
      });
      Driver().ShowSettingsDialog();
      EXPECT_EQ(Driver().GetBufferLength(), 512);
      EXPECT_EQ(Driver().GetInput(), 0);
      EXPECT_EQ(Driver().GetMode(), row.fast ? 0 : 1);
      EXPECT_TRUE(Driver().IsCardRunning());
      const size_t caution = row.fast ? 1 : 0;
      if (disk && row.ok) {
        ASSERT_EQ(gui_.Boxes().size(), boxes + caution + 1);
        EXPECT_TRUE(unwritable::Tells(gui_.Boxes().back().text, "the card's settings", *disk))
            << gui_.Boxes().back().text;
        spoiled->Mend();
        EXPECT_EQ(stored::File(), before) << "the file as it was";
        // After Mend, a second OK stores what was chosen; the earlier failed OK counts as no
        // write, so writes.Taken() still expects one.
        ModalScript again([&](QDialog& d) { Click(d, kIdOk); });
        Driver().ShowSettingsDialog();
      }
      if (spoiled) spoiled->Mend();
      EXPECT_EQ(gui_.Boxes().size(), boxes + caution + (disk && row.ok ? 1 : 0));
      EXPECT_EQ(writes.Taken(), row.ok ? 1 : 0) << "an OK is one write of the settings file";
      if (!row.ok) {
        EXPECT_EQ(stored::File(), before);
        continue;
      }
      EXPECT_EQ(stored::Shown(setting::AWBufSize), row.frames);
      EXPECT_EQ(stored::Shown(setting::AWInAnalog), row.analog);
      // The fast row still expects 256 and mode 1 on disk: the fast mode and its buffer are stored
      // only when the driver goes, while the digital input is stored at once.
      EXPECT_EQ(stored::Shown(setting::AWMode), row.mode);
    }
  }
  // The driver that goes keeps the fast mode it ran in, as it always has.
  Driver().SetMode(0);
  // The last row left 512 frames in the driver; with mode 0 set, ending the driver must store
  // both.
  ens_.reset();
  EXPECT_EQ(stored::Shown(setting::AWMode), "0");
  EXPECT_EQ(stored::Shown(setting::AWBufSize), "512");
  SetAudioWerkDialog(nullptr);
}

} // namespace
