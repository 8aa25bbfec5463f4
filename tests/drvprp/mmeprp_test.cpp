// The sound driver's settings dialog on fake devices.
#include "src/volteon/drvprp/drvprp.h"
#include "src/volteon/drvprp/mmeprp.h"
#include "tests/common/renames.h"
#include "tests/common/stored.h"
#include "tests/common/unwritable.h"
#include "tests/drivers/driver_rig.h"
#include "tests/drvprp/dlgscript.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSlider>

#include <string>
#include <vector>

using namespace driverrig;
using namespace dlgscript;
using namespace mmeprp;

namespace {

// Inputs: None, Mic, Line. Outputs: None, Speakers, USB, the ring.
struct SoundMachine : Machine {
  int32_t mic, line, speakers, usb;
  SoundMachine() {
    mic = waves.AddInput("Mic");
    line = waves.AddInput("Line");
    speakers = waves.AddOutput("Speakers");
    usb = waves.AddOutput("USB");
    ds.rings.AddDevice("Ring A");
    Install();
  }
};

// The driver, with a record of what the dialog asked of it.
class SpyDriver : public TMultiMedia {
public:
  using TMultiMedia::TMultiMedia;
  std::vector<std::string> calls;
  bool SetInPort(int32_t i) override {
    calls.push_back("in port " + std::to_string(i));
    return TMultiMedia::SetInPort(i);
  }
  bool SetOutPort(int32_t i) override {
    calls.push_back("out port " + std::to_string(i));
    return TMultiMedia::SetOutPort(i);
  }
  void SetInDelay(int32_t ms) override {
    calls.push_back("in delay " + std::to_string(ms));
    TMultiMedia::SetInDelay(ms);
  }
  void SetOutDelay(int32_t ms) override {
    calls.push_back("out delay " + std::to_string(ms));
    TMultiMedia::SetOutDelay(ms);
  }
  void SetInputForced(bool forced) override {
    calls.push_back(forced ? "forced on" : "forced off");
    TMultiMedia::SetInputForced(forced);
  }
};

class SoundDialog : public ::testing::Test {
protected:
  void SetUp() override {
    ClearDriverSettings();
    WriteSettingStr(setting::MmeInPort, "MME: Mic");
    WriteSettingInt(setting::MmeInDelay, 100);
    WriteSettingInt(setting::MmeOutDelay, 50);
    driver = std::make_unique<SpyDriver>(&host);
    driver->Start();
  }
  void TearDown() override {
    driver->Stop();
    driver.reset();
  }
  std::vector<std::string> NamesOf(ICtrlerMenu*, bool input) {
    std::vector<std::string> names;
    const int32_t n = input ? driver->GetInPortCount() : driver->GetOutPortCount();
    for (int32_t i = 0; i < n; ++i) names.push_back((input ? driver->GetInPortName(i) : driver->GetOutPortName(i)).CStr());
    return names;
  }

  testkit::ScriptedHost gui;
  SoundMachine machine;
  Host host;
  std::unique_ptr<SpyDriver> driver;
};

TEST_F(SoundDialog, OpensOnTheDriversPortsAndDelaysWithTheInputKeptOpen) {
  ASSERT_EQ(driver->GetInPort(), 1);
  ASSERT_FALSE(driver->IsInputActive()) << "no Audio In module uses the input";
  {
    TMultiMediaPrp dlg(driver.get());
    EXPECT_TRUE(driver->IsInputActive()) << "the dialog keeps the input open";
    EXPECT_EQ(dlg.InPortMenu()->GetSelection(), 1);
    EXPECT_EQ(dlg.OutPortMenu()->GetSelection(), 1);
    EXPECT_EQ(dlg.InDelaySlider()->GetValue(), 100);
    EXPECT_EQ(dlg.OutDelaySlider()->GetValue(), 50);
    EXPECT_EQ(dlg.InDelayText()->GetText(), TStr("100 ms"));
    EXPECT_EQ(dlg.OutDelayText()->GetText(), TStr("50 ms"));
    EXPECT_EQ(dlg.InDelaySlider()->IsEnabled(), 1);
    EXPECT_EQ(dlg.OutDelaySlider()->IsEnabled(), 1);
    EXPECT_EQ(dlg.InDelayText()->IsEnabled(), 0) << "the texts take no typing";
  }
  EXPECT_FALSE(driver->IsInputActive()) << "closed again with the dialog";
  EXPECT_EQ(driver->calls.front(), "forced on");
  EXPECT_EQ(driver->calls.back(), "forced off");
  EXPECT_TRUE(gui.Boxes().empty());
}

TEST_F(SoundDialog, NoneDisablesItsDelaySliderAndARealPortEnablesIt) {
  TMultiMediaPrp dlg(driver.get());
  dlg.InPortMenu()->SetSelection(0);
  dlg.Execute(kInPortMenu);
  EXPECT_EQ(driver->GetInPort(), 0);
  EXPECT_EQ(driver->GetInputCount(), 0);
  EXPECT_EQ(dlg.InDelaySlider()->IsEnabled(), 0);
  dlg.InPortMenu()->SetSelection(2);
  dlg.Execute(kInPortMenu);
  EXPECT_EQ(driver->GetInPort(), 2);
  EXPECT_EQ(dlg.InDelaySlider()->IsEnabled(), 1);
  dlg.OutPortMenu()->SetSelection(0);
  dlg.Execute(kOutPortMenu);
  EXPECT_EQ(driver->GetOutPort(), 0);
  EXPECT_EQ(dlg.OutDelaySlider()->IsEnabled(), 0);
  EXPECT_EQ(dlg.InDelaySlider()->IsEnabled(), 1) << "each port has its own slider";
}

TEST_F(SoundDialog, APortThatFailsShowsTheDriversMessageAndTheDriversPortAgain) {
  machine.waves.SetBusy(false, machine.usb, true);
  machine.waves.SetBusy(true, machine.line, true);
  gui.QueueAnswer(0);
  gui.QueueAnswer(0);
  TMultiMediaPrp dlg(driver.get());
  dlg.OutPortMenu()->SetSelection(2);
  dlg.Execute(kOutPortMenu);
  EXPECT_EQ(driver->GetOutPort(), 1);
  EXPECT_EQ(dlg.OutPortMenu()->GetSelection(), 1) << "the menu shows the port the driver went back to";
  EXPECT_EQ(dlg.OutDelaySlider()->IsEnabled(), 1);
  dlg.InPortMenu()->SetSelection(2);
  dlg.Execute(kInPortMenu);
  EXPECT_EQ(driver->GetInPort(), 1);
  EXPECT_EQ(dlg.InPortMenu()->GetSelection(), 1);
  ASSERT_EQ(gui.Boxes().size(), 2u);
  EXPECT_EQ(gui.Boxes()[0].text, "Audio outport is in use by another application.");
  EXPECT_EQ(gui.Boxes()[1].text, "Audio inport is in use by another application.");
}

TEST_F(SoundDialog, AMovedSliderSetsItsDelayAndText) {
  TMultiMediaPrp dlg(driver.get());
  dlg.InDelaySlider()->SetValue(35);
  dlg.Execute(kInDelaySlider);
  EXPECT_EQ(driver->GetInDelay(), 35);
  EXPECT_EQ(dlg.InDelayText()->GetText(), TStr("35 ms"));
  dlg.OutDelaySlider()->SetValue(400);
  dlg.Execute(kOutDelaySlider);
  EXPECT_EQ(driver->GetOutDelay(), 400);
  EXPECT_EQ(dlg.OutDelayText()->GetText(), TStr("400 ms"));
  EXPECT_EQ(driver->GetInDelay(), 35) << "each slider has its own delay";
}

TEST_F(SoundDialog, ClosingWithoutOkRestoresPortsThenDelaysInThatOrder) {
  const std::string before = stored::File();
  {
    TMultiMediaPrp dlg(driver.get());
    dlg.InPortMenu()->SetSelection(2);
    dlg.Execute(kInPortMenu);
    dlg.OutPortMenu()->SetSelection(3);
    dlg.Execute(kOutPortMenu);
    dlg.InDelaySlider()->SetValue(20);
    dlg.Execute(kInDelaySlider);
    dlg.OutDelaySlider()->SetValue(300);
    dlg.Execute(kOutDelaySlider);
    EXPECT_EQ(driver->GetOutPort(), 3);
    driver->calls.clear();
  }
  EXPECT_EQ(driver->calls, (std::vector<std::string>{"in port 1", "out port 1", "in delay 100", "out delay 50",
                                                     "forced off"}));
  EXPECT_EQ(driver->GetInPort(), 1);
  EXPECT_EQ(driver->GetOutPort(), 1);
  EXPECT_EQ(driver->GetInDelay(), 100);
  EXPECT_EQ(driver->GetOutDelay(), 50);
  EXPECT_EQ(stored::File(), before) << "without OK the settings file is left as it was";
}

// The dialog on the screen: the driver's own entry opens it, the person
// picks ports and drags the sliders, OK keeps what was chosen: in the
// driver, and on the disk at once, while the driver runs on.
TEST_F(SoundDialog, OkKeepsWhatWasChosenOnTheScreen) {
  InstallDriverDialogs();
  ASSERT_TRUE(driver->HasSettingsDialog());
  // Read by the driver as it started; what the disk holds after OK, the OK wrote.
  for (const char* name : {setting::MmeInPort, setting::MmeOutPort, setting::MmeInDelay, setting::MmeOutDelay})
    DeleteSetting(TStr(name));
  renames::SettingsWrites writes;
  std::vector<std::string> shownIns, texts;
  ModalScript script([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Soundcard Properties");
    auto* ins = Ctl<QComboBox>(d, kInPortMenu);
    auto* outs = Ctl<QComboBox>(d, kOutPortMenu);
    ASSERT_TRUE(ins && outs);
    for (int i = 0; i < ins->count(); ++i) shownIns.push_back(ins->itemText(i).toStdString());
    EXPECT_EQ(outs->currentText(), "MME: Speakers");
    outs->setCurrentIndex(2);
    emit outs->activated(2);
    auto* in = Ctl<QSlider>(d, kInDelaySlider);
    auto* out = Ctl<QSlider>(d, kOutDelaySlider);
    in->triggerAction(QAbstractSlider::SliderToMinimum);
    texts.push_back(Ctl<QLineEdit>(d, kInDelayText)->text().toStdString());
    in->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    texts.push_back(Ctl<QLineEdit>(d, kInDelayText)->text().toStdString());
    out->triggerAction(QAbstractSlider::SliderToMaximum);
    texts.push_back(Ctl<QLineEdit>(d, kOutDelayText)->text().toStdString());
    EXPECT_TRUE(Ctl<QLineEdit>(d, kInDelayText)->isReadOnly());
    Shot(d, "soundcard_properties.png");
    Click(d, kIdOk);
  });
  driver->ShowSettingsDialog();
  SetMultiMediaDialog(nullptr);
  EXPECT_EQ(shownIns, NamesOf(nullptr, true));
  EXPECT_EQ(texts, (std::vector<std::string>{"10 ms", "15 ms", "400 ms"}));
  EXPECT_EQ(driver->GetOutPort(), 2);
  EXPECT_EQ(driver->GetInDelay(), 15);
  EXPECT_EQ(driver->GetOutDelay(), 400);
  EXPECT_EQ(driver->calls.back(), "forced off");
  EXPECT_EQ(stored::Shown(setting::MmeInPort), "MME: Mic");
  EXPECT_EQ(stored::Shown(setting::MmeOutPort), driver->GetOutPortName(2).Std());
  EXPECT_EQ(stored::Shown(setting::MmeInDelay), "15");
  EXPECT_EQ(stored::Shown(setting::MmeOutDelay), "400");
  EXPECT_EQ(writes.Taken(), 1) << "the OK is one write of the settings file";
  EXPECT_FALSE(driver->HasSettingsDialog()) << "without the windows there is no dialog to offer";
}

// A device that is listed but will not open (another program holds it, or
// it refuses its parameters) is the stored choice, and another output plays
// in its place. Tried in the dialog it says why, and the list goes back to
// what played before; neither OK nor Cancel makes the failed try a choice,
// nor does Cancel keep a port chosen meanwhile. The end keeps what was
// stored, and each start says why again until the device works.
TEST_F(SoundDialog, ATriedDeviceThatWillNotOpenIsNoChoiceOnOkOrCancel) {
  InstallDriverDialogs();
  const std::string refusedReason = "cannot be set to 44.1 kHz 16-bit stereo: ALSA says \"Invalid argument\"";
  struct Case {
    const char* name;
    bool busy;      // else it refuses its parameters
    int32_t tried;  // the Out Port item chosen
    bool ok;        // else Cancel
    bool told;      // choosing it says why it will not open
    int32_t shown;  // the Out Port item shown afterwards
  };
  const Case cases[] = {
      {"in use, tried, OK", true, 2, true, true, 1},
      {"in use, tried, Cancel", true, 2, false, true, 1},
      {"refused, tried, OK", false, 2, true, true, 1},
      {"refused, tried, Cancel", false, 2, false, true, 1},
      {"None chosen, then Cancel", false, 0, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string why = c.busy ? "is in use by another application" : refusedReason;
    const std::string started =
        "The sound device \"MME: USB\" " + why + ". Sound plays through \"MME: Speakers\" instead.";
    // A start with USB chosen and failing: Speakers plays in its place.
    driver->Stop();
    driver.reset();
    WriteSettingStr(setting::MmeInPort, "MME: Mic");
    WriteSettingStr(setting::MmeOutPort, "MME: USB");
    machine.waves.SetBusy(false, machine.usb, c.busy);
    machine.waves.SetOpenFailure(false, machine.usb, c.busy ? "" : refusedReason);
    size_t boxes = gui.Boxes().size();
    gui.QueueAnswer(0);
    driver = std::make_unique<SpyDriver>(&host);
    driver->Start();
    ASSERT_EQ(gui.Boxes().size(), boxes + 1);
    EXPECT_EQ(gui.Boxes().back().text, started);
    ASSERT_EQ(driver->GetOutPort(), 1);

    const std::string before = stored::File();
    boxes = gui.Boxes().size();
    if (c.told) gui.QueueAnswer(0);
    int shown = -1;
    bool delayOn = false;
    ModalScript script([&](QDialog& d) {
      auto* outs = Ctl<QComboBox>(d, kOutPortMenu);
      EXPECT_EQ(outs->currentText(), "MME: Speakers") << "what plays";
      outs->setCurrentIndex(c.tried);
      emit outs->activated(c.tried);
      shown = outs->currentIndex();
      delayOn = Ctl<QSlider>(d, kOutDelaySlider)->isEnabled();
      Click(d, c.ok ? kIdOk : kIdCancel);
    });
    driver->ShowSettingsDialog();
    ASSERT_EQ(gui.Boxes().size(), boxes + (c.told ? 1 : 0));
    if (c.told) {
      EXPECT_EQ(gui.Boxes().back().text,
                c.busy ? std::string("Audio outport is in use by another application.")
                       : "The sound device \"MME: USB\" " + refusedReason + ".");
    }
    EXPECT_EQ(shown, c.shown) << "the list shows the port in use";
    EXPECT_EQ(delayOn, c.shown != 0) << "its delay is set only for a port in use";
    if (c.ok) {
      EXPECT_EQ(stored::Shown(setting::MmeOutPort), "MME: USB") << "OK keeps the choice as it was";
    } else {
      EXPECT_EQ(stored::File(), before) << "Cancel writes nothing";
    }
    // The end keeps the choice.
    driver->Stop();
    driver.reset();
    EXPECT_EQ(ReadSettingStr(setting::MmeOutPort, "").Std(), "MME: USB");
    EXPECT_EQ(ReadSettingStr(setting::MmeInPort, "").Std(), "MME: Mic");

    // The next start says why again.
    boxes = gui.Boxes().size();
    gui.QueueAnswer(0);
    driver = std::make_unique<SpyDriver>(&host);
    driver->Start();
    ASSERT_EQ(gui.Boxes().size(), boxes + 1);
    EXPECT_EQ(gui.Boxes().back().text, started);
    // Once the device works, the start plays through it without a word.
    driver->Stop();
    driver.reset();
    machine.waves.SetBusy(false, machine.usb, false);
    machine.waves.SetOpenFailure(false, machine.usb, "");
    driver = std::make_unique<SpyDriver>(&host);
    driver->Start();
    EXPECT_EQ(gui.Boxes().size(), boxes + 1);
    EXPECT_EQ(driver->GetOutPort(), 2);
    EXPECT_TRUE(machine.waves.IsOpen(false, machine.usb));
  }
  SetMultiMediaDialog(nullptr);
}

// A machine without a sound device at the start keeps no output port. A
// device plugged in since is listed when the dialog opens; chosen there it
// plays, and Cancel leaves it unchosen: the end writes no port, which would
// keep the next start on "None".
TEST(SoundDialogWithoutADevice, ADevicePluggedInChosenAndCancelledIsNotKept) {
  testkit::ScriptedHost gui;
  ClearDriverSettings();
  Machine machine;
  machine.Install();
  InstallDriverDialogs();
  {
    Host host;
    TMultiMedia& driver = host.MakeDriver();
    gui.QueueAnswer(0); // no sound device was found
    driver.Start();
    ASSERT_EQ(gui.Boxes().size(), 1u);
    const int32_t headset = machine.waves.AddOutput("USB Headset");
    std::vector<std::string> listed;
    ModalScript script([&](QDialog& d) {
      auto* outs = Ctl<QComboBox>(d, kOutPortMenu);
      for (int i = 0; i < outs->count(); ++i) listed.push_back(outs->itemText(i).toStdString());
      outs->setCurrentIndex(1);
      emit outs->activated(1);
      EXPECT_TRUE(machine.waves.IsOpen(false, headset)) << "it plays while the dialog is open";
      Click(d, kIdCancel);
    });
    driver.ShowSettingsDialog();
    EXPECT_EQ(listed, (std::vector<std::string>{"None", "MME: USB Headset"}));
    EXPECT_EQ(driver.GetOutPort(), 0);
    EXPECT_EQ(gui.Boxes().size(), 1u);
    driver.Stop();
    host.DeleteDriver();
  }
  EXPECT_EQ(ReadSettingStr(setting::MmeOutPort, "").Std(), "") << "no port written";
  SetMultiMediaDialog(nullptr);
}

// The settings folder unwritable: OK says once that the sound settings
// could not be kept, the driver plays on as chosen, and the next OK once
// the folder is back keeps them; Cancel says nothing and writes nothing.
TEST_F(SoundDialog, AnOkWhoseSettingsCannotBeKeptSaysSoAndTheyStayInEffect) {
  InstallDriverDialogs();
  for (const unwritable::Way* row : unwritable::Ways()) {
    const unwritable::Way& way = *row;
    for (bool ok : {false, true}) {
      SCOPED_TRACE(std::string(ok ? "OK, " : "Cancel, ") + way.name);
      ASSERT_TRUE(driver->SetOutPort(1));
      driver->SetInDelay(100);
      for (const char* name : {setting::MmeInPort, setting::MmeOutPort, setting::MmeInDelay, setting::MmeOutDelay})
        DeleteSetting(TStr(name));
      const std::string before = stored::File();
      renames::SettingsWrites writes;
      unwritable::Spoiled spoiled(way.how);
      const size_t boxes = gui.Boxes().size();
      if (ok) gui.QueueAnswer(0);
      ModalScript script([&](QDialog& d) {
        auto* outs = Ctl<QComboBox>(d, kOutPortMenu);
        outs->setCurrentIndex(2);
        emit outs->activated(2);
        Ctl<QSlider>(d, kInDelaySlider)->triggerAction(QAbstractSlider::SliderToMinimum);
        Click(d, ok ? kIdOk : kIdCancel);
      });
      driver->ShowSettingsDialog();
      if (!ok) {
        EXPECT_EQ(gui.Boxes().size(), boxes);
        EXPECT_EQ(driver->GetOutPort(), 1);
        spoiled.Mend();
        EXPECT_EQ(stored::File(), before);
        EXPECT_EQ(writes.Taken(), 0);
        continue;
      }
      ASSERT_EQ(gui.Boxes().size(), boxes + 1);
      EXPECT_TRUE(unwritable::Tells(gui.Boxes().back().text, "the sound settings", way)) << gui.Boxes().back().text;
      EXPECT_EQ(driver->GetOutPort(), 2) << "in effect all the same";
      EXPECT_EQ(driver->GetInDelay(), 10);
      spoiled.Mend();
      EXPECT_EQ(stored::File(), before) << "the file as it was";
      ModalScript again([&](QDialog& d) { Click(d, kIdOk); });
      driver->ShowSettingsDialog();
      EXPECT_EQ(gui.Boxes().size(), boxes + 1);
      EXPECT_EQ(stored::Shown(setting::MmeOutPort), driver->GetOutPortName(2).Std());
      EXPECT_EQ(stored::Shown(setting::MmeInDelay), "10");
      EXPECT_EQ(writes.Taken(), 1) << "the next OK is one write of the settings file";
    }
  }
  SetMultiMediaDialog(nullptr);
}

} // namespace
