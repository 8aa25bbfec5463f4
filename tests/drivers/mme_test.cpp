// The sound driver on fake devices and a manual timer.
#include "tests/drivers/driver_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

using namespace driverrig;
using platform::FakeWaves;
using mme::kLongFrames;

namespace {

constexpr int kFramesPerSecond = 44100;
// Device frames per 5 ms tick alternate so that two ticks are 441 frames.
uint32_t TickFrames(int tick) { return tick % 2 == 0 ? 220 : 221; }

// One tick of the machine: the timer fires, the devices play, the driver's
// thread hears of every finished buffer.
void Step(Machine& m, TMultiMedia& driver, int tick) {
  m.timer.Fire();
  m.waves.Advance(TickFrames(tick));
  ASSERT_TRUE(driver.SyncMessages());
}

struct StandardMachine : Machine {
  int32_t speakers, legacy, usb, mic;
  StandardMachine() {
    mic = waves.AddInput("Mic");
    waves.AddInput("Old line in", false);
    speakers = waves.AddOutput("Speakers");
    legacy = waves.AddOutput("Legacy", false);
    usb = waves.AddOutput("USB");
    ds.rings.AddDevice("Ring A");
    Install();
  }
};

// Why a listed device fails at every open, as ALSA gives it for a device
// that refuses its parameters.
constexpr char kRefused[] = "cannot be set to 44.1 kHz 16-bit stereo: ALSA says \"Invalid argument\"";

class DriverTest : public ::testing::Test {
protected:
  void SetUp() override { ClearDriverSettings(); }
  testkit::ScriptedHost gui;
};

TEST_F(DriverTest, PortListsOfferTheUsableDevicesAfterNone) {
  StandardMachine m;
  ASSERT_TRUE(IsMultiMediaAvailable());
  Host host;
  TMultiMedia& d = host.MakeDriver();
  std::vector<std::string> ins, outs;
  for (int i = 0; i < d.GetInPortCount(); ++i) ins.push_back(d.GetInPortName(i).CStr());
  for (int i = 0; i < d.GetOutPortCount(); ++i) outs.push_back(d.GetOutPortName(i).CStr());
  EXPECT_EQ(ins, (std::vector<std::string>{"None", "MME: Mic"}));
  EXPECT_EQ(outs, (std::vector<std::string>{"None", "MME: Speakers", "MME: USB", "DirectSound: Ring A"}));
  // Defaults: the first real output, no input, a 20 ms play-ahead and a
  // 400 ms input delay.
  EXPECT_EQ(d.GetOutPort(), 1);
  EXPECT_EQ(d.GetInPort(), 0);
  EXPECT_EQ(d.GetOutDelay(), 20);
  EXPECT_EQ(d.GetInDelay(), 400);
  EXPECT_EQ(d.GetInputCount(), 0);
  EXPECT_EQ(d.GetOutputCount(), 2);
  EXPECT_EQ(d.GetType(), kAudioMultiMedia);
  EXPECT_TRUE(gui.Boxes().empty());
}

TEST_F(DriverTest, StoredPortNamesAreFoundWithOrWithoutThePrefix) {
  struct Case {
    const char* storedOut;
    const char* storedIn;
    int32_t out, in;
  } cases[] = {
      {"MME: USB", "MME: Mic", 2, 1},
      {"USB", "Mic", 2, 1},                       // written without the prefix
      {"DirectSound: Ring A", "None", 3, 0},
      {"Gone device", "Gone too", 1, 1},          // no longer listed: the first real port
      {"None", "None", 0, 0},
  };
  StandardMachine m;
  for (const Case& c : cases) {
    WriteSettingStr(setting::MmeOutPort, c.storedOut);
    WriteSettingStr(setting::MmeInPort, c.storedIn);
    Host host;
    TMultiMedia& d = host.MakeDriver();
    EXPECT_EQ(d.GetOutPort(), c.out) << c.storedOut;
    EXPECT_EQ(d.GetInPort(), c.in) << c.storedIn;
  }
}

TEST_F(DriverTest, SettingsAreWrittenBackAndDelaysKeptInRange) {
  struct Case {
    uint32_t stored;
    int32_t used;
  } cases[] = {{80, 80}, {83, 80}, {0, 10}, {5, 10}, {4000, 400}, {0xFFFFFFFFu, 10}, {400, 400}};
  StandardMachine m;
  for (const Case& c : cases) {
    WriteSettingInt(setting::MmeOutDelay, c.stored);
    WriteSettingInt(setting::MmeInDelay, c.stored);
    {
      Host host;
      TMultiMedia& d = host.MakeDriver();
      EXPECT_EQ(d.GetOutDelay(), c.used) << c.stored;
      EXPECT_EQ(d.GetInDelay(), c.used) << c.stored;
      d.SetOutDelay(100000);
      EXPECT_EQ(d.GetOutDelay(), 400);
      d.SetOutDelay(c.used);
    }
    EXPECT_EQ(ReadSettingInt(setting::MmeOutDelay, 0), uint32_t(c.used));
    EXPECT_EQ(ReadSettingInt(setting::MmeInDelay, 0), uint32_t(c.used));
  }
  EXPECT_EQ(ReadSettingStr(setting::MmeOutPort, ""), TStr("MME: Speakers"));
  EXPECT_EQ(ReadSettingStr(setting::MmeInPort, ""), TStr("None"));
}

// Every way an open can fail at the start, in both orders, and what is left
// running: an output that fails has another play in its place, an input
// that fails stays off while the output plays, and the ports chosen stay
// stored for the next start.
TEST_F(DriverTest, OpenFailuresRevertThePortsWithTheirMessage) {
  struct Case {
    const char* name;
    bool inputFirst;
    bool inBusy, outBusy, halfDuplex;
    bool inRefused, outRefused; // fail at their parameters
    const char* message;        // null: no message
    int32_t in, out;
  } cases[] = {
      {"both free", false, false, false, false, false, false, nullptr, 1, 1},
      {"both free, input first", true, false, false, false, false, false, nullptr, 1, 1},
      // At the start the next output that opens plays instead of a busy one.
      {"output busy", false, false, true, false, false, false,
       "The sound device \"MME: Speakers\" is in use by another application. Sound plays through \"MME: USB\" "
       "instead.",
       1, 2},
      {"input busy", false, true, false, false, false, false,
       "The sound device \"MME: Mic\" is in use by another application. Recording stays off until you choose "
       "another audio port.",
       0, 1},
      {"half duplex", false, false, false, true, false, false,
       "Soundcard doesn't support full duplex mode. Recording stays off until you choose another audio port.", 0, 1},
      {"output busy, input first", true, false, true, false, false, false,
       "The sound device \"MME: Speakers\" is in use by another application. Sound plays through \"MME: USB\" "
       "instead.",
       1, 2},
      {"input busy, input first", true, true, false, false, false, false,
       "The sound device \"MME: Mic\" is in use by another application. Recording stays off until you choose "
       "another audio port.",
       0, 1},
      {"half duplex, input first", true, false, false, true, false, false,
       "Soundcard doesn't support full duplex mode. Recording stays off until you choose another audio port.", 0, 1},
      {"output refused", false, false, false, false, false, true,
       "The sound device \"MME: Speakers\" cannot be set to 44.1 kHz 16-bit stereo: ALSA says \"Invalid "
       "argument\". Sound plays through \"MME: USB\" instead.",
       1, 2},
      {"input refused, input first", true, false, false, false, true, false,
       "The sound device \"MME: Mic\" cannot be set to 44.1 kHz 16-bit stereo: ALSA says \"Invalid argument\". "
       "Recording stays off until you choose another audio port.",
       0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDriverSettings();
    StandardMachine m;
    RampPatch ramp;
    WriteSettingStr(setting::MmeInPort, "MME: Mic");
    if (c.inputFirst) WriteSettingStr(setting::MmeInputFirst, "1");
    m.waves.SetBusy(true, m.mic, c.inBusy);
    m.waves.SetBusy(false, m.speakers, c.outBusy);
    m.waves.SetHalfDuplex(c.halfDuplex);
    if (c.inRefused) m.waves.SetOpenFailure(true, m.mic, kRefused);
    if (c.outRefused) m.waves.SetOpenFailure(false, m.speakers, kRefused);
    testkit::ScriptedHost boxes;
    if (c.message) boxes.QueueAnswer(0);
    {
      Host host;
      TMultiMedia& d = host.MakeDriver();
      host.AddAudioIn();
      d.Start();
      ASSERT_EQ(boxes.Boxes().size(), c.message ? 1u : 0u);
      if (c.message) {
        EXPECT_EQ(boxes.Boxes()[0].text, c.message);
      }
      EXPECT_EQ(d.GetInPort(), c.in);
      EXPECT_EQ(d.GetOutPort(), c.out);
      EXPECT_EQ(m.waves.IsOpen(true, m.mic), c.in == 1);
      EXPECT_EQ(m.waves.IsOpen(false, m.speakers), c.out == 1);
      EXPECT_EQ(m.timer.IsRunning(), c.out != 0) << "no output, no timer";
      d.Stop();
      EXPECT_FALSE(m.waves.IsOpen(true, m.mic));
      EXPECT_FALSE(m.waves.IsOpen(false, m.speakers));
    }
    EXPECT_EQ(ReadSettingStr(setting::MmeInPort, "").Std(), "MME: Mic") << "the ports chosen stay stored";
    EXPECT_EQ(ReadSettingStr(setting::MmeOutPort, "").Std(), "MME: Speakers");
  }
}

TEST_F(DriverTest, APortThatFailsToOpenGivesBackThePreviousOne) {
  StandardMachine m;
  RampPatch ramp;
  testkit::ScriptedHost boxes;
  Host host;
  TMultiMedia& d = host.MakeDriver();
  d.Start();
  ASSERT_TRUE(m.waves.IsOpen(false, m.speakers));
  m.waves.SetBusy(false, m.usb, true);
  boxes.QueueAnswer(0);
  EXPECT_FALSE(d.SetOutPort(2));
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "Audio outport is in use by another application.");
  EXPECT_EQ(d.GetOutPort(), 1);
  EXPECT_TRUE(m.waves.IsOpen(false, m.speakers));
  EXPECT_TRUE(m.timer.IsRunning());
  // Any other failure names the device and says what the machine said.
  m.waves.SetBusy(false, m.usb, false);
  m.waves.SetOpenFailure(false, m.usb, kRefused);
  boxes.QueueAnswer(0);
  EXPECT_FALSE(d.SetOutPort(2));
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(boxes.Boxes()[1].text,
            "The sound device \"MME: USB\" cannot be set to 44.1 kHz 16-bit stereo: ALSA says \"Invalid argument\".");
  EXPECT_EQ(d.GetOutPort(), 1);
  EXPECT_TRUE(m.waves.IsOpen(false, m.speakers));
  m.waves.SetOpenFailure(false, m.usb, "");
  EXPECT_TRUE(d.SetOutPort(2));
  EXPECT_TRUE(m.waves.IsOpen(false, m.usb));
  EXPECT_FALSE(m.waves.IsOpen(false, m.speakers));
  EXPECT_FALSE(d.SetOutPort(9)) << "no such port";
  // Output "None": the engine is not driven at all.
  EXPECT_TRUE(d.SetOutPort(0));
  EXPECT_FALSE(m.timer.IsRunning());
  EXPECT_EQ(d.GetOutputCount(), 0);
  d.Stop();
}

// 80 ms of delay over ten virtual seconds: the queue stays at the delay and
// the device plays the engine's ramp without a gap or a repeated frame.
TEST_F(DriverTest, DelaySoakKeepsTheDepthAndEveryFrame) {
  WriteSettingInt(setting::MmeOutDelay, 80);
  StandardMachine m;
  RampPatch ramp;
  Host host;
  TMultiMedia& d = host.MakeDriver();
  host.AddRampOut();
  d.Start();
  constexpr int kDelayBlocks = 16;
  constexpr int kTicks = 10 * 200;
  int64_t frames = 0;
  for (int t = 0; t < kTicks; ++t) {
    Step(m, d, t);
    frames += TickFrames(t);
    // Buffers with the device, the one being played included.
    size_t queued = m.waves.Queued(false, m.speakers);
    ASSERT_GE(queued, size_t(kDelayBlocks - 1)) << t;
    ASSERT_LE(queued, size_t(kDelayBlocks + 2)) << t;
    if (t % 200 == 199) {
      // The depth right after a block is made: the delay and at most one block more.
      int32_t latency = d.TakeOutLatency();
      EXPECT_GE(latency, 80) << "second " << t / 200;
      EXPECT_LE(latency, 85) << "second " << t / 200;
    }
  }
  EXPECT_EQ(d.TakeOutLatency(), 0) << "no tick since the last figure";
  d.Stop();
  const std::vector<int16_t>& played = m.waves.Played(m.speakers);
  ASSERT_EQ(int64_t(played.size()), frames * 2);
  EXPECT_EQ(m.waves.Underrun(m.speakers), 0u);
  // The delay's worth of silence first, then the ramp frame by frame.
  size_t prefill = size_t(kDelayBlocks) * kLongFrames * 2;
  for (size_t i = 0; i < prefill; ++i) ASSERT_EQ(played[i], 0) << i;
  for (size_t i = prefill; i < played.size(); ++i) {
    int64_t n = int64_t(i - prefill) / 2;
    ASSERT_EQ(played[i], RampSample(n)) << "frame " << n;
  }
  EXPECT_EQ(TAudioInOut::GetSkippedBlocks(), 0u);
}

TEST_F(DriverTest, ChangingTheDelaySkipsOrInsertsBlocks) {
  WriteSettingInt(setting::MmeOutDelay, 80);
  StandardMachine m;
  RampPatch ramp;
  Host host;
  TMultiMedia& d = host.MakeDriver();
  host.AddRampOut();
  d.Start();
  for (int t = 0; t < 400; ++t) Step(m, d, t);
  size_t before = m.waves.Played(m.speakers).size();
  int64_t rampBefore = Host::RampCounter().load();
  // 20 ms less: the next four ticks make nothing.
  d.SetOutDelay(60);
  for (int t = 0; t < 4; ++t) {
    m.timer.Fire();
    EXPECT_EQ(Host::RampCounter().load(), rampBefore) << t;
  }
  // 40 ms more: one tick makes eight silent blocks and one of sound.
  d.SetOutDelay(100);
  size_t queued = m.waves.Queued(false, m.speakers);
  m.timer.Fire();
  EXPECT_EQ(Host::RampCounter().load(), rampBefore + mme::kShortFrames) << "the queue is deep now: a short block";
  EXPECT_EQ(m.waves.Queued(false, m.speakers), queued + 9);
  (void)before;
  d.Stop();
}

// Not a structure change but another thread holds the engine (far longer
// than a MIDI message would): each tick waits only a bounded while and,
// with the queue deep, owes its block instead of writing silence.
TEST_F(DriverTest, ABusyEngineDelaysBlocksAndTheTickWaitsOnlyBriefly) {
  StandardMachine m;
  RampPatch ramp;
  Host host;
  TMultiMedia& d = host.MakeDriver();
  host.AddRampOut();
  d.Start();
  uint32_t skipped = TAudioInOut::GetSkippedBlocks();
  // Another thread holds the lock while the timer ticks.
  std::mutex gate;
  std::condition_variable cv;
  bool held = false, release = false;
  std::thread holder([&] {
    EngineCriticalSection().Enter();
    {
      std::unique_lock<std::mutex> lock(gate);
      held = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    EngineCriticalSection().Leave();
  });
  {
    std::unique_lock<std::mutex> lock(gate);
    cv.wait(lock, [&] { return held; });
  }
  const uint32_t deferred = d.GetDeferredBlocks();
  for (int t = 0; t < 3; ++t) m.timer.Fire();
  EXPECT_EQ(TAudioInOut::GetSkippedBlocks(), skipped) << "the queue is deep: no silent block";
  EXPECT_EQ(d.GetDeferredBlocks(), deferred + 3);
  EXPECT_EQ(Host::RampCounter().load(), 0) << "no block ran";
  {
    std::lock_guard<std::mutex> lock(gate);
    release = true;
  }
  cv.notify_all();
  holder.join();
  m.timer.Fire();
  EXPECT_EQ(Host::RampCounter().load(), mme::kShortFrames) << "the queue is deep: a short block";
  d.Stop();
}

TEST_F(DriverTest, RecordedSoundReachesTheAudioInOneInputDelayLater) {
  WriteSettingStr(setting::MmeInPort, "MME: Mic");
  WriteSettingInt(setting::MmeInDelay, 20);
  WriteSettingInt(setting::MmeOutDelay, 20);
  StandardMachine m;
  m.waves.SetInputSource([](uint64_t n) { return int16_t(1000 + (n / 2) % 20000); });
  RampPatch ramp;
  Host host;
  TMultiMedia& d = host.MakeDriver();
  host.AddRampOut();
  host.AddAudioIn();
  host.RouteInToOut();
  d.Start();
  ASSERT_TRUE(d.IsInputActive());
  for (int t = 0; t < 400; ++t) Step(m, d, t);
  d.Stop();
  const std::vector<int16_t>& played = m.waves.Played(m.speakers);
  // Find the first recorded frame and check that the rest follows it.
  size_t first = 0;
  while (first < played.size() && played[first] != 1000) ++first;
  ASSERT_LT(first, played.size());
  size_t checked = 0;
  for (size_t i = first; i + 1 < played.size() && checked < 20000; i += 2, ++checked)
    ASSERT_EQ(played[i], int16_t(1000 + checked)) << checked;
  EXPECT_GT(checked, 10000u);
  EXPECT_NE(d.TakeInLatency(), 0);
}

// The device's thread falls behind while its clock runs on (a loaded
// machine keeps it waiting), then hands back what it recorded meanwhile.
// The ticks reach recording buffers it still holds: those hold what they
// recorded a ring's length ago, and the device may be writing into them.
// Such a block reads as silence and counts among the device's xruns; the
// recording goes on at its own time once the device has caught up, and no
// earlier sound is ever heard again.
TEST_F(DriverTest, ARecordingTheDeviceStillHoldsReadsAsSilenceAndIsCounted) {
  WriteSettingStr(setting::MmeInPort, "MME: Mic");
  WriteSettingInt(setting::MmeInDelay, 20);
  WriteSettingInt(setting::MmeOutDelay, 20);
  StandardMachine m;
  // Rises slowly and never wraps within the test: earlier sound is lower.
  m.waves.SetInputSource([](uint64_t n) { return int16_t(1 + (n / 2) / 64); });
  RampPatch ramp;
  Host host;
  TMultiMedia& d = host.MakeDriver();
  host.AddRampOut();
  host.AddAudioIn();
  host.RouteInToOut();
  d.Start();
  ASSERT_TRUE(d.IsInputActive());
  // Every recording buffer of both lengths has been filled at least once.
  int t = 0;
  for (; t < 3 * mme::kRingSize; ++t) Step(m, d, t);
  ASSERT_EQ(d.GetDeviceXruns(), 0u);
  ASSERT_NE(host.AudioInLeft(), 0.0f);

  constexpr int kStalledTicks = 12;
  uint32_t stalledFrames = 0;
  for (int i = 0; i < kStalledTicks; ++i, ++t) {
    m.timer.Fire();
    stalledFrames += TickFrames(t);
  }
  EXPECT_EQ(host.AudioInLeft(), 0.0f) << "the last block reached past what the device had recorded";
  const uint32_t late = d.GetDeviceXruns();
  EXPECT_GT(late, 0u);
  // The device catches up at once: it played and recorded all along.
  m.waves.Advance(stalledFrames);
  ASSERT_TRUE(d.SyncMessages());
  for (const int end = t + 100; t < end; ++t) Step(m, d, t);
  d.Stop();
  EXPECT_EQ(d.GetDeviceXruns(), late) << "in time again once the device caught up";

  // What was heard: the recording, never going back, with one silent
  // stretch of exactly the blocks counted.
  const std::vector<int16_t>& played = m.waves.Played(m.speakers);
  size_t first = 0;
  while (first < played.size() && played[first] == 0) ++first;
  ASSERT_LT(first, played.size());
  int16_t last = 0;
  size_t silent = 0, stretches = 0;
  for (size_t i = first; i < played.size(); i += 2) {
    if (played[i] == 0) {
      if (i == first || played[i - 2] != 0) ++stretches;
      ++silent;
      continue;
    }
    ASSERT_GE(played[i], last) << "frame " << (i - first) / 2 << " is earlier sound";
    last = played[i];
  }
  EXPECT_EQ(stretches, 1u);
  EXPECT_GE(silent, size_t(late) * mme::kShortFrames);
  EXPECT_LE(silent, size_t(late) * kLongFrames);
}

// An Audio In module while no input port is chosen reads silence.
TEST_F(DriverTest, AnAudioInWithoutAnInputPortReadsSilence) {
  StandardMachine m;
  RampPatch ramp;
  Host host;
  TMultiMedia& d = host.MakeDriver();
  host.AddRampOut();
  host.AddAudioIn();
  d.Start();
  EXPECT_FALSE(d.IsInputActive());
  for (int t = 0; t < 10; ++t) {
    Step(m, d, t);
    EXPECT_EQ(host.AudioInLeft(), 0.0f);
  }
  EXPECT_EQ(d.TakeInLatency(), 0);
  d.Stop();
}

TEST_F(DriverTest, AnUnpluggedDeviceEndsItsUseWithAMessageAndTheProgramGoesOn) {
  StandardMachine m;
  RampPatch ramp;
  Host host;
  TMultiMedia& d = host.MakeDriver();
  host.AddRampOut();
  d.Start();
  for (int t = 0; t < 50; ++t) Step(m, d, t);
  m.waves.Unplug(false, m.speakers);
  m.waves.Advance(10);
  ASSERT_TRUE(d.SyncMessages());
  // The timer thread goes on without a device that takes its blocks.
  for (int t = 0; t < 50; ++t) m.timer.Fire();
  gui.QueueAnswer(0);
  EXPECT_EQ(host.RunGuiTasks(), 1);
  ASSERT_EQ(gui.Boxes().size(), 1u);
  EXPECT_NE(gui.Boxes()[0].text.find("MME: Speakers"), std::string::npos) << gui.Boxes()[0].text;
  EXPECT_EQ(d.GetOutPort(), 0);
  EXPECT_FALSE(m.timer.IsRunning());
  EXPECT_FALSE(m.timer.Fire());
  // The user picks another port.
  EXPECT_TRUE(d.SetOutPort(2));
  EXPECT_TRUE(m.timer.IsRunning());
  d.Stop();
  host.DeleteDriver();
  EXPECT_EQ(ReadSettingStr(setting::MmeOutPort, ""), TStr("MME: USB"));
}

TEST_F(DriverTest, AnUnderrunIsCountedAndTheQueueGoesOn) {
  WriteSettingInt(setting::MmeOutDelay, 80);
  StandardMachine m;
  RampPatch ramp;
  Host host;
  TMultiMedia& d = host.MakeDriver();
  host.AddRampOut();
  d.Start();
  for (int t = 0; t < 100; ++t) Step(m, d, t);
  m.waves.InjectXrun(false, m.speakers, 100);
  for (int t = 100; t < 400; ++t) Step(m, d, t);
  EXPECT_EQ(d.GetDeviceXruns(), 1u);
  // Nothing the engine made is lost: the device only fell behind by the gap.
  const std::vector<int16_t>& played = m.waves.Played(m.speakers);
  size_t prefill = size_t(16) * kLongFrames * 2;
  int64_t n = 0;
  size_t gap = 0;
  for (size_t i = prefill; i < played.size(); i += 2) {
    if (played[i] == RampSample(n)) ++n;
    else ++gap;
  }
  EXPECT_EQ(gap, 100u);
  EXPECT_GT(n, 80000);
  d.Stop();
  EXPECT_EQ(d.GetDeviceXruns(), 1u) << "kept after the device closed";
}

TEST_F(DriverTest, ALostPortStaysTheStoredChoice) {
  StandardMachine m;
  Host host;
  TMultiMedia& d = host.MakeDriver();
  d.Start();
  m.waves.Unplug(false, m.speakers);
  m.waves.Advance(10);
  ASSERT_TRUE(d.SyncMessages());
  gui.QueueAnswer(0);
  host.RunGuiTasks();
  d.Stop();
  host.DeleteDriver();
  EXPECT_EQ(ReadSettingStr(setting::MmeOutPort, ""), TStr("MME: Speakers")) << "plugged in again, it is used again";
}

// What the user chose stays stored for the next start, whatever this start
// finds: a stored input that is not listed (another one stands in), an input
// that will not open once an Audio In in use wants it (it stays off and the
// output plays on), a stand-in for a missing output that goes away in its
// turn. Each failure names the device and says why.
TEST_F(DriverTest, AStoredChoiceStaysWhileItsDeviceIsMissingOrFailsOrWhatStandsInGoes) {
  struct Case {
    const char* name;
    const char* storedIn;
    const char* storedOut;
    bool micBusy, micRefused, unplugSpeakers;
    std::vector<std::string> told;
    int32_t in, out; // in use at the end
  };
  const Case cases[] = {
      {"a stored input not listed", "MME: USB Mic", "MME: Speakers", false, false, false, {}, 1, 1},
      {"a stored input another program holds", "MME: Mic", "MME: Speakers", true, false, false,
       {"The sound device \"MME: Mic\" is in use by another application. Recording stays off until you choose "
        "another audio port."},
       0, 1},
      {"a stored input that fails at its parameters", "MME: Mic", "MME: Speakers", false, true, false,
       {"The sound device \"MME: Mic\" cannot be set to 44.1 kHz 16-bit stereo: ALSA says \"Invalid argument\". "
        "Recording stays off until you choose another audio port."},
       0, 1},
      {"what stands in for a missing output goes away", "None", "MME: Gone", false, false, true,
       {"The sound device \"MME: Gone\" was not found. Sound plays through \"MME: Speakers\" instead.",
        "The sound device \"MME: Speakers\" is no longer available. Sound stays off until you choose another audio "
        "port."},
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDriverSettings();
    WriteSettingStr(setting::MmeInPort, c.storedIn);
    WriteSettingStr(setting::MmeOutPort, c.storedOut);
    StandardMachine m;
    m.waves.SetBusy(true, m.mic, c.micBusy);
    if (c.micRefused) m.waves.SetOpenFailure(true, m.mic, kRefused);
    testkit::ScriptedHost boxes;
    for (size_t i = 0; i < c.told.size(); ++i) boxes.QueueAnswer(0);
    {
      Host host;
      TMultiMedia& d = host.MakeDriver();
      d.Start();
      // An Audio In comes into use once the driver runs: the input opens.
      host.AddAudioIn();
      if (c.unplugSpeakers) {
        m.waves.Unplug(false, m.speakers);
        m.waves.Advance(10);
        ASSERT_TRUE(d.SyncMessages());
        host.RunGuiTasks();
      }
      EXPECT_EQ(d.GetInPort(), c.in);
      EXPECT_EQ(d.GetOutPort(), c.out);
      EXPECT_EQ(m.timer.IsRunning(), c.out != 0) << "the output plays on";
      d.Stop();
      host.DeleteDriver();
    }
    std::vector<std::string> told;
    for (const testkit::ScriptedHost::Box& b : boxes.Boxes()) told.push_back(b.text);
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(ReadSettingStr(setting::MmeInPort, "").Std(), c.storedIn);
    EXPECT_EQ(ReadSettingStr(setting::MmeOutPort, "").Std(), c.storedOut);
  }
}

// A lost output is closed and told (through the task the driver posts to
// the GUI thread); choosing it again once it is back brings the sound back.
TEST_F(DriverTest, ALostOutputChosenAgainOnceBackPlaysAgain) {
  StandardMachine m;
  RampPatch ramp;
  Host host;
  TMultiMedia& d = host.MakeDriver();
  host.AddRampOut();
  d.Start();
  for (int t = 0; t < 10; ++t) Step(m, d, t);
  m.waves.Unplug(false, m.speakers);
  m.waves.Advance(10);
  ASSERT_TRUE(d.SyncMessages());
  EXPECT_TRUE(gui.Boxes().empty()) << "the GUI thread tells, not the device's thread";
  gui.QueueAnswer(0);
  EXPECT_EQ(host.RunGuiTasks(), 1);
  ASSERT_EQ(gui.Boxes().size(), 1u);
  EXPECT_EQ(gui.Boxes()[0].text, "The sound device \"MME: Speakers\" is no longer available. Sound stays off until "
                                 "you choose another audio port.");
  EXPECT_FALSE(m.waves.IsOpen(false, m.speakers)) << "the lost device is closed";
  EXPECT_EQ(d.GetOutPort(), 0);

  m.waves.Plug(false, m.speakers);
  const size_t before = m.waves.Played(m.speakers).size();
  ASSERT_TRUE(d.SetOutPort(1)) << "chosen again in the settings";
  EXPECT_TRUE(m.waves.IsOpen(false, m.speakers));
  for (int t = 0; t < 40; ++t) Step(m, d, t);
  const std::vector<int16_t>& played = m.waves.Played(m.speakers);
  ASSERT_GT(played.size(), before + 20u * 220u * 2u);
  bool sounds = false;
  for (size_t i = before; i < played.size() && !sounds; ++i) sounds = played[i] != 0;
  EXPECT_TRUE(sounds) << "the engine plays into the device again";
  d.Stop();
  host.DeleteDriver();
  EXPECT_EQ(ReadSettingStr(setting::MmeOutPort, ""), TStr("MME: Speakers"));
}

// The start says what happened when the chosen output cannot be used, or
// when the machine lists none at all, and what plays instead; the choice
// stays stored for the next start, and the settings dialog opens on what
// there is. The driver is the one the factory chooses, as at the program's
// start: on a machine without a device, the sound driver on "None".
TEST_F(DriverTest, AStartThatCannotUseTheChosenOutputSaysWhatPlaysInstead) {
  struct Case {
    const char* name;
    bool devices;       // the standard machine's devices; else none at all
    const char* reason; // why there are none, as the machine's system says
    const char* stored;
    bool speakersBusy, usbBusy;
    bool speakersRefused; // fails at its parameters
    const char* text;
    int32_t playing;
    const char* kept; // the output stored after the run
  };
  const char* const kNoneListed =
      " Sound stays off until a sound device is there and you choose it in Settings > Audio Settings...";
  const Case cases[] = {
      {"stored device not listed", true, "", "MME: Gone", false, false, false,
       "The sound device \"MME: Gone\" was not found. Sound plays through \"MME: Speakers\" instead.", 1, "MME: Gone"},
      {"stored device will not open", true, "", "MME: Speakers", true, false, false,
       "The sound device \"MME: Speakers\" is in use by another application. Sound plays through \"MME: USB\" "
       "instead.",
       2, "MME: Speakers"},
      {"stored device fails at its parameters", true, "", "MME: Speakers", false, false, true,
       "The sound device \"MME: Speakers\" cannot be set to 44.1 kHz 16-bit stereo: ALSA says \"Invalid "
       "argument\". Sound plays through \"MME: USB\" instead.",
       2, "MME: Speakers"},
      {"default will not open", true, "", nullptr, true, false, false,
       "The sound device \"MME: Speakers\" is in use by another application. Sound plays through \"MME: USB\" "
       "instead.",
       2, "MME: Speakers"},
      {"nothing opens", true, "", nullptr, true, true, false,
       "The sound device \"MME: Speakers\" is in use by another application. Sound stays off until you choose "
       "another audio port.",
       0, "MME: Speakers"},
      {"stored device not listed and nothing opens", true, "", "MME: Gone", true, true, false,
       "The sound device \"MME: Gone\" was not found, and \"MME: Speakers\" is in use by another application. Sound "
       "stays off until you choose another audio port.",
       0, "MME: Gone"},
      {"no device listed", false, "", nullptr, false, false, false, "No sound device was found.", 0, nullptr},
      {"a default that names no card", false,
       "there is no sound card, and ALSA's \"default\" device names a card that is not there", nullptr, false, false,
       false,
       "No sound device was found: there is no sound card, and ALSA's \"default\" device names a card that is not "
       "there.",
       0, nullptr},
      {"the chosen port gone with nothing else", false, "there is no sound card", "MME: USB Headset", false, false,
       false, "The sound device \"MME: USB Headset\" was not found: there is no sound card.", 0, nullptr},
  };
  RegisterMultiMedia();
  // The settings dialog as the program installs it: it lists what the
  // driver offers.
  static std::vector<std::string> listed;
  SetMultiMediaDialog([](IMultiMedia* driver) {
    listed.clear();
    for (int32_t i = 0; i < driver->GetOutPortCount(); ++i) listed.push_back(driver->GetOutPortName(i).Std());
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearDriverSettings();
    if (c.stored) WriteSettingStr(setting::MmeOutPort, c.stored);
    std::optional<StandardMachine> standard;
    std::optional<Machine> bare;
    Machine* m = nullptr;
    if (c.devices) {
      m = &standard.emplace();
      m->waves.SetBusy(false, standard->speakers, c.speakersBusy);
      m->waves.SetBusy(false, standard->usb, c.usbBusy);
      if (c.speakersRefused) m->waves.SetOpenFailure(false, standard->speakers, kRefused);
    } else {
      m = &bare.emplace();
      m->waves.SetNoDeviceReason(c.reason);
      m->Install();
    }
    testkit::ScriptedHost boxes;
    {
      Host host;
      TMultiMedia* d = host.MakeChosenDriver();
      ASSERT_NE(d, nullptr) << "the factory chooses the sound driver";
      boxes.QueueAnswer(0);
      d->Start();
      ASSERT_EQ(boxes.Boxes().size(), 1u);
      const std::string text = c.devices ? c.text : std::string(c.text) + kNoneListed;
      EXPECT_EQ(boxes.Boxes()[0].text, text);
      EXPECT_EQ(d->GetOutPort(), c.playing);
      // Settings > Audio Settings... opens on what there is, "None" first.
      ASSERT_TRUE(d->HasSettingsDialog());
      listed.clear();
      d->ShowSettingsDialog();
      ASSERT_FALSE(listed.empty()) << "the dialog opens";
      EXPECT_EQ(listed.front(), "None");
      if (!c.devices) {
        // A device plugged in since is there the next time the dialog opens,
        // and the one chosen plays.
        const int32_t plugged = m->waves.AddOutput("USB Headset");
        d->ShowSettingsDialog();
        EXPECT_EQ(listed, (std::vector<std::string>{"None", "MME: USB Headset"}));
        EXPECT_TRUE(d->SetOutPort(1));
        EXPECT_TRUE(m->waves.IsOpen(false, plugged));
      }
      EXPECT_EQ(boxes.Boxes().size(), 1u) << "one message";
      d->Stop();
      host.DeleteDriver();
    }
    // Without a device, the one chosen in the dialog is the next start's.
    EXPECT_EQ(ReadSettingStr(setting::MmeOutPort, "").Std(), c.devices ? c.kept : "MME: USB Headset");
  }
  SetMultiMediaDialog(nullptr);
}

// A machine without a device: the start writes no "None" that would keep the
// next start silent once a device is there, and a dialog closed without a
// new choice keeps a stored port that went away.
TEST_F(DriverTest, WithoutADeviceNoPortIsWrittenButTheOneStored) {
  struct Case {
    const char* name;
    const char* stored;
  };
  RegisterMultiMedia();
  for (const Case& c : {Case{"nothing stored", nullptr}, Case{"a port stored", "MME: USB Headset"}}) {
    SCOPED_TRACE(c.name);
    ClearDriverSettings();
    if (c.stored) WriteSettingStr(setting::MmeOutPort, c.stored);
    Machine m;
    m.Install();
    {
      Host host;
      TMultiMedia* d = host.MakeChosenDriver();
      ASSERT_NE(d, nullptr);
      gui.QueueAnswer(0);
      d->Start();
      // The dialog closed without OK puts back the ports it opened on.
      EXPECT_TRUE(d->SetOutPort(d->GetOutPort()));
      d->SaveSettings(); // its OK
      d->Stop();
      host.DeleteDriver();
    }
    EXPECT_EQ(ReadSettingStr(setting::MmeOutPort, "").Std(), c.stored ? c.stored : "");
  }
}

TEST_F(DriverTest, AGuiTaskForADriverThatIsGoneDoesNothing) {
  StandardMachine m;
  Host host;
  TMultiMedia& d = host.MakeDriver();
  d.Start();
  m.waves.Unplug(false, m.speakers);
  m.waves.Advance(10);
  ASSERT_TRUE(d.SyncMessages());
  d.Stop();
  host.DeleteDriver();
  EXPECT_EQ(host.RunGuiTasks(), 1);
  EXPECT_TRUE(gui.Boxes().empty());
}

// The rate factor sets the engine's block: trunc(device frames x factor).
// The first tick after the prefill makes a short block (216 frames).
TEST_F(DriverTest, EngineBlocksFollowTheRateFactor) {
  struct Case {
    float factor;
    int64_t shortBlock;
  } cases[] = {{0.5f, 108}, {0.75f, 162}, {1.0f, 216}, {1.5f, 324}, {2.0f, 432}, {3.0f, 648}};
  for (const Case& c : cases) {
    StandardMachine m;
    RampPatch ramp;
    Host host(c.factor);
    TMultiMedia& d = host.MakeDriver();
    host.AddRampOut();
    d.Start();
    m.timer.Fire();
    EXPECT_EQ(Host::RampCounter().load(), c.shortBlock) << c.factor;
    d.Stop();
    host.DeleteDriver();
  }
}

// A generator that is silent until its gate opens, then plays the ramp.
std::atomic<bool> rampGate{false};
void GatedRamp() {
  if (rampGate.load()) return Host::RampRoutine();
  SlotStates()[0][QV_WORD_AT(OutState, out)].f = 0.0f;
}

// An engine with nothing to play lets the timer sleep several blocks at a
// time and make them together, as long as the queue keeps 10 ms of sound
// before each such tick; the first sound brings back one block a tick.
// The devices play exactly as long as the timer sleeps, and never run dry.
TEST_F(DriverTest, AnIdleEngineWakesEveryFewBlocksAndSoundBringsTheTickBack) {
  struct Case {
    int32_t delayMs;
    uint32_t idlePeriodMs;
  } cases[] = {{10, 5}, {15, 5}, {20, 10}, {40, 20}, {400, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delayMs);
    ClearDriverSettings();
    WriteSettingInt(setting::MmeOutDelay, c.delayMs);
    rampGate = false;
    StandardMachine m;
    RampPatch ramp(&GatedRamp);
    Host host;
    TMultiMedia& d = host.MakeDriver();
    host.AddRampOut();
    d.Start();
    const size_t delayBlocks = size_t(c.delayMs / mme::kTickMs);
    int64_t ms = 0, framesPlayed = 0;
    // One wake of the timer; the devices then play until the next one.
    auto wake = [&] {
      m.timer.Fire();
      ms += m.timer.Period();
      const int64_t frames = ms * kFramesPerSecond / 1000 - framesPlayed;
      m.waves.Advance(uint32_t(frames));
      framesPlayed += frames;
      ASSERT_TRUE(d.SyncMessages());
    };
    // Half a second of silence: from 200 ms on the timer sleeps longer.
    while (ms < 500) {
      wake();
      if (ms >= 300) {
        ASSERT_EQ(m.timer.Period(), c.idlePeriodMs) << ms;
      }
      ASSERT_GE(m.waves.Queued(false, m.speakers), std::min<size_t>(delayBlocks - 1, 2)) << ms;
    }
    // Sound: the tick that makes its first block is back at one block.
    rampGate = true;
    wake();
    EXPECT_EQ(m.timer.Period(), uint32_t(mme::kTickMs));
    EXPECT_GT(Host::RampCounter().load(), 0);
    const int64_t soundFrom = ms;
    while (ms < soundFrom + 500) {
      wake();
      ASSERT_EQ(m.timer.Period(), uint32_t(mme::kTickMs)) << ms;
      ASSERT_GE(m.waves.Queued(false, m.speakers), delayBlocks - 1) << ms;
    }
    d.Stop();
    EXPECT_EQ(m.waves.Underrun(m.speakers), 0u);
    // Silence, then the ramp frame by frame, none lost or repeated.
    const std::vector<int16_t>& played = m.waves.Played(m.speakers);
    size_t first = 0;
    while (first < played.size() && played[first] == 0) ++first;
    ASSERT_LT(first, played.size());
    // The ramp's first frame is -15000 (never 0), so the sound starts here.
    for (size_t i = first; i < played.size(); ++i) ASSERT_EQ(played[i], RampSample(int64_t(i - first) / 2)) << i;
    host.DeleteDriver();
  }
}

// ---------------------------------------------------------------------------
// The ring output

// The standard machine with the ring chosen as the output, 80 ms ahead, and
// a window for it; the ramp plays once a test adds its Audio Out.
class RingTest : public DriverTest {
protected:
  void SetUp() override {
    DriverTest::SetUp();
    platform::SetClientWindowHandle(&window_);
    WriteSettingStr(setting::MmeOutPort, "DirectSound: Ring A");
    WriteSettingInt(setting::MmeOutDelay, 80);
  }
  void TearDown() override { platform::SetClientWindowHandle(nullptr); }
  int window_ = 0;
  StandardMachine m;
  RampPatch ramp;
  Host host;
};

TEST_F(RingTest, BlocksGoIntoTheRingAheadOfThePlayCursorAcrossItsEnd) {
  TMultiMedia& d = host.MakeDriver();
  host.AddRampOut();
  d.Start();
  auto* ring = m.ds.rings.Current();
  ASSERT_NE(ring, nullptr);
  EXPECT_TRUE(ring->IsPlaying());
  constexpr uint32_t kRing = 256000;
  // Play on, 220 frames per tick, long past the ring's end.
  uint32_t cursor = 0;
  for (int t = 0; t < 600; ++t) {
    m.timer.Fire();
    cursor = (cursor + TickFrames(t) * 4) % kRing;
    ring->SetPlayCursor(cursor);
  }
  // The frames written so far: the delay's silence, then the ramp without a gap.
  int64_t made = Host::RampCounter().load();
  ASSERT_GT(made * 4, int64_t(kRing));
  uint32_t start = 16 * kLongFrames * 4;
  for (int64_t n = std::max<int64_t>(0, made - 50000); n < made; ++n) {
    uint32_t at = uint32_t((start + n * 4) % kRing);
    ASSERT_EQ(ring->SampleAt(at), RampSample(n)) << n;
    ASSERT_EQ(ring->SampleAt(at + 2), RampSample(n)) << n;
  }
  int32_t latency = d.TakeOutLatency();
  EXPECT_GE(latency, 75);
  EXPECT_LE(latency, 85);
  d.Stop();
  EXPECT_EQ(m.ds.rings.Current(), nullptr) << "closed";
}

TEST_F(RingTest, AStarvedRingGetsSilenceNotOldSound) {
  TMultiMedia& d = host.MakeDriver();
  host.AddRampOut();
  d.Start();
  auto* ring = m.ds.rings.Current();
  ASSERT_NE(ring, nullptr);
  for (int t = 0; t < 100; ++t) m.timer.Fire();
  // The cursor jumps past everything written (the timer was held up).
  uint32_t written = m.ds.bridge.WriteOffset();
  uint32_t cursor = written + 1000 * 4;
  ring->SetPlayCursor(cursor);
  int64_t before = Host::RampCounter().load();
  m.timer.Fire();
  EXPECT_EQ(Host::RampCounter().load(), before) << "this tick only silences";
  // Everything from the cursor to the delay ahead of it is silence now.
  for (uint32_t b = 0; b < 16 * kLongFrames * 4; b += 2) ASSERT_EQ(ring->SampleAt(cursor + b), 0) << b;
  EXPECT_EQ(m.ds.bridge.GetNumSamplesAhead(), 16 * kLongFrames);
  m.timer.Fire();
  EXPECT_EQ(Host::RampCounter().load(), before + kLongFrames) << "and then sound again";
  d.Stop();
}

TEST_F(RingTest, WithoutAWindowNothingIsOpenedAndNoTimerRuns) {
  platform::SetClientWindowHandle(nullptr);
  TMultiMedia& d = host.MakeDriver();
  d.Start();
  EXPECT_EQ(m.ds.rings.Current(), nullptr);
  EXPECT_FALSE(m.timer.IsRunning());
  d.Stop();
}

TEST_F(RingTest, ARingThatFailsToOpenIsAnOutputInUse) {
  m.ds.rings.SetOpenFails(true);
  gui.QueueAnswer(0);
  TMultiMedia& d = host.MakeDriver();
  d.Start();
  ASSERT_EQ(gui.Boxes().size(), 1u);
  EXPECT_EQ(gui.Boxes()[0].text, "The sound device \"DirectSound: Ring A\" is in use by another application. Sound "
                                 "plays through \"MME: Speakers\" instead.");
  EXPECT_EQ(d.GetOutPort(), 1) << "a wave output plays instead";
  d.Stop();
}

// ---------------------------------------------------------------------------
// The bridge library and the factory

TEST_F(DriverTest, AMissingBridgeLibraryIsReportedAndTheWavePortsStay) {
  Machine m(false);
  m.waves.AddOutput("Speakers");
  gui.QueueAnswer(0);
  m.Install();
  EXPECT_TRUE(IsMultiMediaAvailable());
  ASSERT_EQ(gui.Boxes().size(), 1u);
  EXPECT_EQ(gui.Boxes()[0].text, std::string(kPeldsFileName) +
                                     " is missing. Please install this version again. If problem persits contact us: "
                                     "https://quorvex.org/support");
  Host host;
  TMultiMedia& d = host.MakeDriver();
  EXPECT_EQ(d.GetOutPortCount(), 2);
  EXPECT_EQ(d.GetOutPortName(1), TStr("MME: Speakers"));
  EXPECT_TRUE(IsMultiMediaAvailable());
  EXPECT_EQ(gui.Boxes().size(), 1u) << "the lists are built once";
}

TEST_F(DriverTest, ALibraryWithoutTheEntryPointsOffersNoRingPortsAndSaysNothing) {
  Machine m(false);
  m.waves.AddOutput("Speakers");
  // The program's own folder holds the real bridge; a library that lacks the
  // entry points is any other, such as the sound library itself.
  m.install.bridgePath = "libasound.so.2";
  m.Install();
  EXPECT_TRUE(IsMultiMediaAvailable());
  EXPECT_TRUE(gui.Boxes().empty());
  Host host;
  EXPECT_EQ(host.MakeDriver().GetOutPortCount(), 2);
}

TEST_F(DriverTest, TheBridgeLibraryLoadsFromTheProgramsFolder) {
  Machine m(false);
  m.waves.AddOutput("Speakers");
  m.install.bridgePath.clear();
  m.Install();
  EXPECT_TRUE(IsMultiMediaAvailable());
  EXPECT_TRUE(gui.Boxes().empty()) << (gui.Boxes().empty() ? "" : gui.Boxes()[0].text);
}

TEST_F(DriverTest, TheFactoryChoosesTheDriverWhenADeviceIsThere) {
  RegisterMultiMedia();
  {
    StandardMachine m;
    WriteSettingStr(setting::AudioPort, "MultiMedia");
    Host host;
    IAudioInOut* driver = CreateAudioInOut(kAudioNone, &host);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetType(), kAudioMultiMedia);
    EXPECT_EQ(GetMaxAudioOutputs(), 2);
    driver->Delete();
  }
  {
    Machine m;
    m.Install();
    EXPECT_FALSE(IsMultiMediaAvailable());
    EXPECT_TRUE(IsAudioPortAvailable(kAudioMultiMedia)) << "the sound driver runs without a device too";
    Host host;
    TMultiMedia* driver = host.MakeChosenDriver();
    ASSERT_NE(driver, nullptr) << "no device: the sound driver on \"None\", whose dialog can choose one later";
    EXPECT_EQ(driver->GetOutPort(), 0);
    gui.QueueAnswer(0);
    driver->Start();
    EXPECT_FALSE(m.timer.IsRunning()) << "no block runs";
    driver->Stop();
    host.DeleteDriver();
  }
}

// ---------------------------------------------------------------------------
// The timer thread for real

TEST_F(DriverTest, StopWhileAStructureChangeHoldsTheLockReturns) {
  Machine m;
  int32_t out = m.waves.AddOutput("Speakers");
  m.install.timer = nullptr; // the real 5 ms timer
  m.Install();
  RampPatch ramp;
  Host host;
  TMultiMedia& d = host.MakeDriver();
  host.AddRampOut();
  // A structure change takes the lock on this (the GUI) thread and, within
  // it, the driver is started and stopped: the tick must never be waiting
  // for the lock when the timer is stopped.
  {
    TEngineLock structureChange;
    uint32_t skipped = TAudioInOut::GetSkippedBlocks();
    d.Start();
    // Wait (on an event, not the clock) until a tick has met the held lock
    // (with the queue deep it owes its block).
    const uint32_t deferred = d.GetDeferredBlocks();
    while (TAudioInOut::GetSkippedBlocks() == skipped && d.GetDeferredBlocks() == deferred)
      std::this_thread::yield();
    d.Stop();
  }
  EXPECT_FALSE(m.waves.IsOpen(false, out));
}

} // namespace
