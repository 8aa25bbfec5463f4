// The MIDI port dialog on fake ports.
#include "src/volteon/drvprp/drvprp.h"
#include "src/volteon/drvprp/mmmidprp.h"
#include "platform/seq.h"
#include "src/base/settings.h"
#include "tests/common/renames.h"
#include "tests/common/stored.h"
#include "tests/common/unwritable.h"
#include "tests/drvprp/dlgscript.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace dlgscript;
using namespace mmmidprp;

namespace {

constexpr const char* kInUse = "Not Available, already in use by an other Application !";

// A minimal owner for the driver. It hands out no audio and no instrument, and any call to
// PostToGui fails the test, so the dialog work here must happen on the calling thread.
class Owner : public IMidiOwner {
public:
  IAudioInOut* GetAudio() const override { return nullptr; }
  KInstr* GetCurrentInstr() const override { return nullptr; }
  void PostViewRefresh() override {}
  void PostToGui(std::function<void()>) override { ADD_FAILURE() << "work was handed to a GUI thread this owner has not"; }
};

// Copies a list's items into strings in list order, so whole lists can be compared with EXPECT_EQ.
// An empty list gives an empty vector.
std::vector<std::string> Lines(ICtrlerList* list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list->GetCount(); ++i) lines.push_back(list->GetItem(i).CStr());
  return lines;
}

// One direction of the dialog and of the driver, so that inputs and
// outputs run through the same cases.
struct Side {
  const char* name;
  bool input;
  // The command ids that Execute and Click take to open or close a port in this direction.
  int32_t insert, remove;
  // Pointers to the dialog's list getters, called as (dlg.*s.available)().
  ICtrlerList* (TMultiMediaMidiPrp::*available)() const;
  ICtrlerList* (TMultiMediaMidiPrp::*installed)() const;
};
// Inputs come first, and the tests rely on that order by naming kSides[0] for inputs and kSides[1]
// for outputs.
const Side kSides[] = {
    {"inputs", true, kInsertIn, kDeleteIn, &TMultiMediaMidiPrp::AvailableIn, &TMultiMediaMidiPrp::InstalledIn},
    {"outputs", false, kInsertOut, kDeleteOut, &TMultiMediaMidiPrp::AvailableOut, &TMultiMediaMidiPrp::InstalledOut},
};

// Each test gets fresh settings, a fake MIDI system and a driver. The fake has three ports in each
// direction, and devices 0 and 2 are both named "Keys". So a test that opens the wrong one of the
// pair fails on the device numbers even though the names match.
class MidiPortDialog : public ::testing::Test {
protected:
  void SetUp() override {
    OpenSettings("MidiPortDialogTest");
    // Clears the remembered ports Midi1..4 and MidiOut1..4, so the driver opens nothing on its own
    // and each test starts with no open ports.
    for (int n = 1; n <= 4; ++n) {
      DeleteSetting(FormatStr("Midi%d", n));
      DeleteSetting(FormatStr("MidiOut%d", n));
    }
    // The previous system is kept so TearDown can put it back.
    previous_ = platform::SetMidiSystem(&ports);
    // Two ports of each direction share a name, as two alike interfaces would.
    for (const char* name : {"Keys", "Pads", "Keys"}) {
      ports.AddInput(name);
      ports.AddOutput(name);
    }
    // The driver is created only after the fake ports exist.
    driver = std::make_unique<TMultiMediaMidi>(&owner);
  }
  void TearDown() override {
    // The driver is destroyed while the fake system is still installed. Only then is the previous
    // system restored.
    driver.reset();
    platform::SetMidiSystem(previous_);
  }
  int32_t Open(const Side& s, int32_t device) { return s.input ? driver->OpenInPort(device) : driver->OpenOutPort(device); }
  // Lists the device numbers of the open ports of one direction, in the driver's order. For
  // example, opening output 2 and then output 0 gives {2, 0}.
  std::vector<int32_t> OpenDevices(const Side& s) {
    std::vector<int32_t> devices;
    const int32_t n = s.input ? driver->GetOpenInPortCount() : driver->GetOpenOutPortCount();
    for (int32_t i = 0; i < n; ++i) devices.push_back(s.input ? driver->GetOpenInPortDevice(i) : driver->GetOpenOutPortDevice(i));
    return devices;
  }

  // Records each message box (text, caption, kind) and supplies the answers queued with
  // QueueAnswer.
  testkit::ScriptedHost gui;
  platform::FakeMidis ports;
  Owner owner;
  std::unique_ptr<TMultiMediaMidi> driver;

private:
  platform::MidiSystem* previous_ = nullptr;
};

TEST_F(MidiPortDialog, TheCheckedCastFindsTheDialogAndNothingElse) {
  // The custom deleter disposes of the dialog through its own Delete().
  std::unique_ptr<IMultiMediaMidiPrp, void (*)(IMultiMediaMidiPrp*)> dlg(CreateMultiMediaMidiPrp(driver.get()),
                                                                        [](IMultiMediaMidiPrp* d) { d->Delete(); });
  EXPECT_EQ(CastToMultiMediaMidiPrp(static_cast<IView*>(dlg.get())), dlg.get());
  // A plain dialog built with the same dialog id must still not pass the cast.
  TDlg plain(mmmidprp::kDialog);
  EXPECT_EQ(CastToMultiMediaMidiPrp(static_cast<IDlg*>(&plain)), nullptr) << "a dialog of another kind";
  EXPECT_EQ(CastToMultiMediaMidiPrp(nullptr), nullptr);
}

TEST_F(MidiPortDialog, ListsTheAvailableAndTheOpenPorts) {
  driver->OpenInPort(1);
  driver->OpenOutPort(2);
  driver->OpenOutPort(0);
  TMultiMediaMidiPrp dlg(driver.get());
  const std::vector<std::string> all = {"Keys", "Pads", "Keys"};
  EXPECT_EQ(Lines(dlg.AvailableIn()), all);
  EXPECT_EQ(Lines(dlg.AvailableOut()), all);
  EXPECT_EQ(Lines(dlg.InstalledIn()), std::vector<std::string>{"Pads"});
  // Outputs 2 and 0 are both called "Keys", so the list shows the name twice, in the order they
  // were opened.
  EXPECT_EQ(Lines(dlg.InstalledOut()), (std::vector<std::string>{"Keys", "Keys"})) << "in opening order";
}

TEST_F(MidiPortDialog, InsertOpensTheChosenPortAndDeleteClosesIt) {
  for (const Side& s : kSides) {
    SCOPED_TRACE(s.name);
    TMultiMediaMidiPrp dlg(driver.get());
    ICtrlerList* available = (dlg.*s.available)();
    ICtrlerList* installed = (dlg.*s.installed)();
    // Neither list has a selection yet, so these two commands must leave everything unchanged.
    dlg.Execute(s.insert);
    dlg.Execute(s.remove);
    EXPECT_TRUE(installed->GetCount() == 0 && OpenDevices(s).empty()) << "nothing chosen, nothing done";
    // Row 1 of the available list is device 1, "Pads".
    available->Select(1);
    dlg.Execute(s.insert);
    EXPECT_EQ(Lines(installed), std::vector<std::string>{"Pads"});
    EXPECT_EQ(OpenDevices(s), std::vector<int32_t>{1});
    EXPECT_TRUE(ports.IsOpen(s.input, 1));
    // The selection is still row 1, so this is a second insert of a port that is already open.
    dlg.Execute(s.insert);
    EXPECT_EQ(installed->GetCount(), 1) << "an open port is not listed twice";
    installed->Select(0);
    dlg.Execute(s.remove);
    EXPECT_EQ(installed->GetCount(), 0);
    EXPECT_TRUE(OpenDevices(s).empty());
    EXPECT_FALSE(ports.IsOpen(s.input, 1));
  }
  // No box was shown during any of the rounds above.
  EXPECT_TRUE(gui.Boxes().empty());
}

TEST_F(MidiPortDialog, APortInUseSaysSoUnderItsName) {
  for (const Side& s : kSides) {
    SCOPED_TRACE(s.name);
    // Makes device 1 fail to open. The queued answer 0 closes the box it causes.
    ports.SetOpenFails(s.input, 1, true);
    gui.QueueAnswer(0);
    TMultiMediaMidiPrp dlg(driver.get());
    (dlg.*s.available)()->Select(1);
    dlg.Execute(s.insert);
    ASSERT_FALSE(gui.Boxes().empty());
    EXPECT_EQ(gui.Boxes().back().text, kInUse);
    EXPECT_EQ(gui.Boxes().back().caption, "Pads");
    EXPECT_EQ(gui.Boxes().back().kind, 0);
    EXPECT_EQ((dlg.*s.installed)()->GetCount(), 0);
    EXPECT_TRUE(OpenDevices(s).empty());
  }
  // One box per side, so two in all.
  EXPECT_EQ(gui.Boxes().size(), 2u);
}

TEST_F(MidiPortDialog, PortsNamedAlikeAreTheOnesChosen) {
  for (const Side& s : kSides) {
    SCOPED_TRACE(s.name);
    TMultiMediaMidiPrp dlg(driver.get());
    ICtrlerList* installed = (dlg.*s.installed)();
    (dlg.*s.available)()->Select(2); // the second "Keys"
    dlg.Execute(s.insert);
    EXPECT_EQ(OpenDevices(s), std::vector<int32_t>{2});
    EXPECT_FALSE(ports.IsOpen(s.input, 0));
    (dlg.*s.available)()->Select(0);
    dlg.Execute(s.insert);
    EXPECT_EQ(OpenDevices(s), (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(Lines(installed), (std::vector<std::string>{"Keys", "Keys"}));
    // The installed list runs in opening order {2, 0}, so row 1 is device 0, and closing it leaves
    // device 2 open.
    installed->Select(1); // the first "Keys", opened second
    dlg.Execute(s.remove);
    EXPECT_EQ(OpenDevices(s), std::vector<int32_t>{2});
    EXPECT_TRUE(ports.IsOpen(s.input, 2));
    EXPECT_FALSE(ports.IsOpen(s.input, 0));
  }
  // Deleting in a dialog opened later finds the port by its own line too.
  TMultiMediaMidiPrp again(driver.get());
  // A dialog built afterwards reads the driver's state, so its row 0 is the remaining input,
  // device 2.
  again.InstalledIn()->Select(0);
  again.Execute(kDeleteIn);
  EXPECT_TRUE(OpenDevices(kSides[0]).empty());
  EXPECT_FALSE(ports.IsOpen(true, 2));
}

// On the screen, opened through the driver's own entry: OK keeps the ports.
// With ports listed, no line says why there are none.
TEST_F(MidiPortDialog, TheDialogOnTheScreen) {
  // Registers the dialog so the driver reports a settings dialog and ShowSettingsDialog opens it.
  InstallDriverDialogs();
  ASSERT_TRUE(driver->HasSettingsDialog());
  driver->OpenOutPort(1);
  // The script runs against the modal dialog once it is shown. It picks input row 2, picks output
  // row 0 next to the already open output 1, and confirms with OK.
  ModalScript script([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "MIDI Port");
    auto* available = Ctl<QListWidget>(d, kAvailableIn);
    ASSERT_TRUE(available);
    EXPECT_EQ(available->count(), 3);
    ASSERT_NE(Ctl<QLabel>(d, kNoPortsWhy), nullptr);
    EXPECT_TRUE(Ctl<QLabel>(d, kNoPortsWhy)->text().isEmpty());
    available->setCurrentRow(2);
    Click(d, kInsertIn);
    EXPECT_EQ(Ctl<QListWidget>(d, kInstalledIn)->count(), 1);
    Ctl<QListWidget>(d, kAvailableOut)->setCurrentRow(0);
    Click(d, kInsertOut);
    Shot(d, "midi_port.png");
    Click(d, kIdOk);
  });
  driver->ShowSettingsDialog();
  // Unregistering the dialog makes HasSettingsDialog false again.
  SetMultiMediaMidiDialog(nullptr);
  EXPECT_EQ(OpenDevices(kSides[0]), std::vector<int32_t>{2});
  EXPECT_EQ(OpenDevices(kSides[1]), (std::vector<int32_t>{1, 0}));
  EXPECT_FALSE(driver->HasSettingsDialog());
}

// The ports OK keeps reach the disk at once, while the driver runs on, in
// the order the next start opens them; the close box leaves the file as it
// was (the driver keeps them open all the same, and writes them as it
// stops). With the settings folder unwritable the OK says so once, the
// ports stay open, and the next OK once the folder is back keeps them.
TEST_F(MidiPortDialog, OkWritesTheOpenPortsAtOnceAndTheCloseBoxNothing) {
  InstallDriverDialogs();
  // A null entry stands for a writable folder. Each unwritable way then follows, and every disk is
  // tried with both the close box and OK.
  std::vector<const unwritable::Way*> disks{nullptr};
  for (const unwritable::Way* way : unwritable::Ways()) disks.push_back(way);
  for (const unwritable::Way* disk : disks) {
    for (bool ok : {false, true}) {
      SCOPED_TRACE(std::string(ok ? "OK" : "close box") + ", " + (disk ? disk->name : "a sound disk"));
      for (int n = 1; n <= 4; ++n) {
        DeleteSetting(FormatStr("Midi%d", n));
        DeleteSetting(FormatStr("MidiOut%d", n));
      }
      // Output 1 is open before the dialog, so the outputs afterwards are {1, 0} and get stored as
      // MidiOut1 "Pads" and MidiOut2 "Keys".
      driver->OpenOutPort(1);
      // A snapshot of the file for the rounds where nothing may be written.
      const std::string before = stored::File();
      renames::SettingsWrites writes;
      std::optional<unwritable::Spoiled> spoiled;
      if (disk) spoiled.emplace(disk->how);
      const size_t boxes = gui.Boxes().size();
      // A box is expected only when OK meets an unwritable folder, and answer 0 dismisses it.
      if (disk && ok) gui.QueueAnswer(0);
      ModalScript script([&](QDialog& d) {
        Ctl<QListWidget>(d, kAvailableIn)->setCurrentRow(2);
        Click(d, kInsertIn);
        Ctl<QListWidget>(d, kAvailableOut)->setCurrentRow(0);
        Click(d, kInsertOut);
        if (ok) Click(d, kIdOk);
        else d.close();
      });
      driver->ShowSettingsDialog();
      EXPECT_EQ(OpenDevices(kSides[0]), std::vector<int32_t>{2});
      EXPECT_EQ(OpenDevices(kSides[1]), (std::vector<int32_t>{1, 0}));
      // After the single box, the folder is mended and the file is checked to be unchanged. A
      // second OK then stores the ports, and that is the one write counted below.
      if (ok && disk) {
        ASSERT_EQ(gui.Boxes().size(), boxes + 1);
        EXPECT_TRUE(unwritable::Tells(gui.Boxes().back().text, "the MIDI ports", *disk)) << gui.Boxes().back().text;
        spoiled->Mend();
        EXPECT_EQ(stored::File(), before) << "the file as it was";
        ModalScript again([&](QDialog& d) { Click(d, kIdOk); });
        driver->ShowSettingsDialog();
      }
      // In close-box rounds with an unwritable folder, it is mended here.
      if (spoiled) spoiled->Mend();
      EXPECT_EQ(gui.Boxes().size(), boxes + (ok && disk ? 1 : 0));
      EXPECT_EQ(writes.Taken(), ok ? 1 : 0) << "an OK is one write of the settings file";
      if (ok) {
        // Input device 2 is the only open input, so Midi2 holds "(none)".
        EXPECT_EQ(stored::Shown("Midi1"), "Keys");
        EXPECT_EQ(stored::Shown("Midi2"), "(none)");
        EXPECT_EQ(stored::Shown("MidiOut1"), "Pads");
        EXPECT_EQ(stored::Shown("MidiOut2"), "Keys");
      } else {
        EXPECT_EQ(stored::File(), before);
      }
      // Closes this round's ports so the next round again starts with none open.
      driver->CloseInPort(2);
      driver->CloseOutPort(0);
      driver->CloseOutPort(1);
    }
  }
  SetMultiMediaMidiDialog(nullptr);
}

} // namespace
