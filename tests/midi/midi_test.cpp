// The MIDI in/out base: dispatch of raw messages to the listening
// instruments, learn, the senders, activity flags, injected notes and the
// external clock; remote control of panel controls through the dispatch.
#include "tests/mod/ensemble_fixture.h"
#include "src/engine/module_types.h"

#include "src/engine/audioio.h"
#include "src/engine/source_handlers.h"
#include "src/mod/ensfile.h"
#include "src/mod/undo.h"
#include "tests/common/savesafety.h"
#include "tests/common/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

using ensfix::TEnsembleFixture;
using namespace midi;

namespace {

// One raw message as Receive takes it. The channel here is zero-based: an instrument set to
// channel 2 hears messages on channel 1 and not those on channel 2, as the "other channel" case
// shows.
struct Msg {
  int32_t kind, channel, data1, data2;
};

// The fixture inserts instruments under Top, sends messages straight into the fixture's MIDI
// object, and reads back the sounding notes voice by voice.
class MidiIn : public ::testing::Test, public TEnsembleFixture {
protected:
  // Returns the instrument object owned by the new module, not the module itself, so callers
  // delete it through GetOwner. The channel is stored one above Msg's zero-based channel.
  KInstr* NewInstrument(int32_t channel) {
    KInstr* instr = Insert(Top(), kTypeInstrument)->GetOwnInstr();
    instr->SetMidiChannel(channel);
    return instr;
  }
  // Messages are delivered in order on the calling thread, so each case replays a sequence as one
  // stream.
  void Send(const std::vector<Msg>& msgs) {
    for (const Msg& m : msgs) Midi().Receive(m.kind, m.channel, m.data1, m.data2);
  }
  // Free voices hold KInstr::kFree and are skipped. The rest are sorted so that no expectation
  // depends on which voice took a note; a note held by two voices would show twice.
  static std::vector<int32_t> Playing(const KInstr* instr) {
    std::vector<int32_t> notes;
    for (int32_t v = 0; v < instr->GetVoices(); ++v)
      if (instr->GetVoiceNote(v) != KInstr::kFree) notes.push_back(instr->GetVoiceNote(v));
    std::sort(notes.begin(), notes.end());
    return notes;
  }

  testkit::ScriptedHost boxes;
};

} // namespace

TEST_F(MidiIn, RawMessagesReachTheInstrumentsOfTheirChannel) {
  struct Case {
    const char* name;
    // lower and upper bound the key range inclusively and are tested on the received key. shift is
    // added afterwards and the result is clamped to 0 ... 127: shift 30 takes 100 to 127 and 20 to
    // 50, and shift -70 takes 60 to 0.
    int32_t lower, upper, shift;
    std::vector<Msg> msgs;
    std::vector<int32_t> playing;
    bool sustain;
  };
  // Further traced cases: range 0 ... 64 with shift 12 lets 64 through as 76 and drops 65. Range
  // 48 ... 72 drops 47 and 73 but plays 48 at velocity 1. A sustain value of 64 counts as down and
  // 63 as up. The data bytes 188 and 356 arrive as 60 and 100 because only their low seven bits
  // are kept.
  const Case cases[] = {
      {"note on", 0, 127, 0, {{kNoteOn, 1, 60, 100}}, {60}, false},
      {"other channel", 0, 127, 0, {{kNoteOn, 2, 60, 100}}, {}, false},
      {"note off", 0, 127, 0, {{kNoteOn, 1, 60, 100}, {kNoteOff, 1, 60, 40}}, {}, false},
      {"velocity 0 is a note off", 0, 127, 0, {{kNoteOn, 1, 60, 100}, {kNoteOn, 1, 60, 0}}, {}, false},
      {"outside the key range", 48, 72, 0, {{kNoteOn, 1, 47, 100}, {kNoteOn, 1, 73, 100}, {kNoteOn, 1, 48, 1}}, {48},
       false},
      {"release outside the key range", 0, 127, 0, {{kNoteOn, 1, 100, 100}}, {100}, false},
      {"transpose up, clamped", 0, 127, 30, {{kNoteOn, 1, 100, 100}, {kNoteOn, 1, 20, 100}}, {50, 127}, false},
      {"transpose down, clamped", 0, 127, -70, {{kNoteOn, 1, 60, 100}}, {0}, false},
      {"the key range tests the key before transposing", 0, 64, 12, {{kNoteOn, 1, 64, 100}, {kNoteOn, 1, 65, 100}},
       {76}, false},
      {"sustain holds", 0, 127, 0,
       {{kControlChange, 1, kSustainPedal, 127}, {kNoteOn, 1, 60, 100}, {kNoteOff, 1, 60, 0}}, {60}, true},
      {"sustain released", 0, 127, 0,
       {{kControlChange, 1, kSustainPedal, 64}, {kNoteOn, 1, 60, 100}, {kNoteOff, 1, 60, 0},
        {kControlChange, 1, kSustainPedal, 63}},
       {}, false},
      {"sostenuto holds", 0, 127, 0,
       {{kNoteOn, 1, 60, 100}, {kControlChange, 1, kSostenutoPedal, 100}, {kNoteOff, 1, 60, 0}, {kNoteOn, 1, 62, 9},
        {kNoteOff, 1, 62, 0}},
       {60}, false},
      {"sostenuto released", 0, 127, 0,
       {{kNoteOn, 1, 60, 100}, {kControlChange, 1, kSostenutoPedal, 100}, {kNoteOff, 1, 60, 0},
        {kControlChange, 1, kSostenutoPedal, 0}},
       {}, false},
      {"data bytes are masked", 0, 127, 0, {{kNoteOn, 1, 60 + 128, 100 + 256}}, {60}, false},
  };
  // Each case gets its own instrument on channel 2, that is message channel 1, and deletes it at
  // the end, so notes and pedals held by one case never reach the next.
  for (const Case& c : cases) {
    KInstr* instr = NewInstrument(2);
    instr->SetKeyRange(c.lower, c.upper);
    instr->SetNoteShift(c.shift);
    Send(c.msgs);
    EXPECT_EQ(Playing(instr), c.playing) << c.name;
    EXPECT_EQ(instr->IsSustainDown(), c.sustain) << c.name;
    Top()->DeleteChild(instr->GetOwner());
  }
}

TEST_F(MidiIn, AReleaseOutsideTheKeyRangeStillEndsTheNote) {
  KInstr* instr = NewInstrument(1);
  Send({{kNoteOn, 0, 60, 100}});
  // The range is narrowed after the note has started, so the release at 60 lies outside it; the
  // note must still end.
  instr->SetKeyRange(0, 10);
  Send({{kNoteOn, 0, 60, 0}});
  EXPECT_TRUE(Playing(instr).empty());
}

TEST_F(MidiIn, ControllersReachTheControllerSourcesAfterThePedals) {
  KInstr* instr = TopInstr();
  KSModul* ctl = Insert(Top(), kTypeController);
  ctl->SetControllerNo(64);
  FeedScope(ctl, Top());
  ensfix::TEventRecorder recorder;
  // Rebuild so the route uses the recorder.
  { TStructureChange rebuild(Top()); }
  // The rebuild restarts the scope's input and the recorder sees that restart too. Clearing here
  // leaves only what the two messages cause.
  recorder.Events().clear(); // the restart of the scope's input
  // Controller 64 is the sustain pedal: it sets the instrument's sustain and also reaches the
  // source listening on 64, while controller 7 reaches nothing. The value 127 arrives as 127 / 127
  // = 1.
  Send({{kControlChange, 0, kSustainPedal, 127}, {kControlChange, 0, 7, 127}});
  EXPECT_TRUE(instr->IsSustainDown());
  EXPECT_EQ(recorder.ValuesFor(0), std::vector<float>{1.0f}) << "only controller 64 passes its source";
}

TEST_F(MidiIn, PickUpWaitsUntilTheKnobCrossesTheStoredPosition) {
  KSModul* ctl = Insert(Top(), kTypeController);
  ctl->SetControllerNo(7);
  ctl->SetSoftTakeover(true);
  ensfix::TEventRecorder recorder;
  FeedScope(ctl, Top());
  TEngineRecord* r = ctl->GetEngineRecord();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->params[kSourcePickUpParam].i, 1) << "the module's word goes into processing";
  // The stored position is written straight into the first source word of the engine record. The
  // steps then trace pick-up: 30 lies below 64 and waits, 64 itself sends nothing, 70 has crossed
  // and sends, 71 and 60 follow, and a repeated 60 is not sent.
  r->sources[0].i = 64; // the stored position
  struct Step {
    int32_t value;
    bool sends;
  };
  const Step steps[] = {{30, false}, {64, false}, {70, true}, {71, true}, {60, true}, {60, false}};
  for (const Step& s : steps) {
    recorder.Events().clear();
    Send({{kControlChange, 0, 7, s.value}});
    EXPECT_EQ(recorder.Events().size(), s.sends ? 1u : 0u) << s.value;
    if (s.sends) {
      // A sent value is the raw controller value over 127, and the control's step becomes the raw
      // value: 70 sends 70 / 127 and sets step 70.
      EXPECT_FLOAT_EQ(recorder.Events()[0].value, float(s.value) / 127.0f);
      EXPECT_EQ(ctl->GetControlStep(), s.value);
    }
  }
  // The third source word holds the last value received, here the repeated 60 that was not sent.
  EXPECT_EQ(r->sources[2].i, 60) << "the last received value is always kept";
  // Switched off while running: the next value goes through at once.
  ctl->SetSoftTakeover(false);
  EXPECT_FALSE(ctl->IsSoftTakeover());
  recorder.Events().clear();
  Send({{kControlChange, 0, 7, 20}});
  EXPECT_EQ(recorder.Events().size(), 1u);
}

TEST_F(MidiIn, ProgramChangeRecallsTheSnapshotWhenAsked) {
  KInstr* instr = TopInstr();
  KSModul* fader = Insert(Top(), kTypeFader);
  KSModul* prog = Insert(Top(), kTypeProgramChange);
  ensfix::TEventRecorder recorder;
  FeedScope(prog, Top());
  // Snapshot 5 stores the fader at 20, and the fader then moves to 90, so a recall shows as a
  // return to 20.
  fader->SetControlStep(20);
  instr->StoreSnap(5, TStr());
  fader->SetControlStep(90);
  recorder.Events().clear(); // the restart of the scope's input

  // With recall by MIDI off, the program change leaves the panel alone but still reaches the
  // program-change source as 5 / 127.
  Send({{kProgramChange, 0, 5, 0}});
  EXPECT_EQ(fader->GetControlStep(), 90) << "recall by program change is off";
  EXPECT_EQ(recorder.ValuesFor(0), std::vector<float>{5.0f / 127.0f}) << "the program source got it";

  instr->SetSnapRecallByMidi(true);
  Send({{kProgramChange, 0, 5, 0}});
  // After SetSnapRecallByMidi the same program 5 recalls the snapshot. The source is not sent 5
  // again, so it still holds one value.
  EXPECT_EQ(fader->GetControlStep(), 20);
  EXPECT_EQ(instr->GetCurrentSnap(), 5);
  EXPECT_EQ(recorder.ValuesFor(0).size(), 1u) << "the same program is not sent twice";
  // The recall's view refresh happens on the idle step, exactly once.
  ens.RunIdle();
  EXPECT_EQ(app.viewRefreshes, 1);
}

TEST_F(MidiIn, LearnAssignsTheMarkedControlAbsoluteOrIncremental) {
  struct Case {
    int32_t first, second;
    bool incremental;
  };
  // Each case gives the first and second controller values of a learn and whether the learnt
  // control becomes incremental: for example, 63 then 65 is incremental, while 60 then 70 is not.
  const Case cases[] = {
      {100, 102, false}, {65, 65, true}, {63, 65, true}, {60, 70, false},
      {58, 60, true},    {50, 60, false}, {64, 64, false}, {70, 100, false},
  };
  for (const Case& c : cases) {
    KInstr* instr = NewInstrument(1);
    KSModul* other = Insert(instr->GetOwner(), kTypeFader);
    other->SetControllerNo(7);
    other->SetRemote(true);
    KSModul* fader = Insert(instr->GetOwner(), kTypeFader);
    fader->SetLearnMark(true);
    instr->SetControllerMode(true);
    // Controller 99 comes first, so a different controller before the pair is shown not to count.
    // Only one CC 7 has been seen at this point.
    Send({{kControlChange, 0, 99, 0}, {kControlChange, 0, 7, c.first}});
    EXPECT_FALSE(fader->IsRemote()) << "one message does not learn";
    Send({{kControlChange, 0, 7, c.second}});
    EXPECT_TRUE(fader->IsRemote()) << c.first << " " << c.second;
    EXPECT_EQ(fader->GetRemoteKind(), kRemoteByController);
    EXPECT_EQ(fader->GetControllerNo(), 7);
    EXPECT_EQ(fader->IsIncremental(), c.incremental) << c.first << " " << c.second;
    // Learning takes controller 7 away from the fader that held it as a remote, and the instrument
    // leaves controller mode after the one learn.
    EXPECT_FALSE(other->IsRemote()) << "the controller leaves the control that had it";
    EXPECT_FALSE(instr->GetControllerMode());
    Top()->DeleteChild(instr->GetOwner());
    // The instrument is deleted before the idle step, so the refresh counted is the one the learn
    // asked for.
    const int32_t before = app.viewRefreshes;
    ens.RunIdle();
    EXPECT_EQ(app.viewRefreshes, before + 1) << "the view shows the learnt control";
  }
}

// A control that MIDI moves or learns changes what a Save writes without
// being a change to ask about: with unsaved changes already made, the crash
// restore keeps it as it keeps them; a clean ensemble stays with nothing to
// restore.
TEST_F(MidiIn, ControlsMovedOrLearntByMidiAreKeptWithUnsavedChanges) {
  KEnsembleFiles files(ens);
  KUndo& undo = files.GetUndo();
  int64_t now = 0;
  // The undo clock is driven by hand: each 50 ms step of tick adds 50,000,000 to now, so the clock
  // counts nanoseconds.
  undo.SetClock([&now] { return now; });
  undo.SetFolder(TStr(testkit::TempDir("midi-restore").c_str()));
  undo.SetUndoEnabled(1);
  KInstr* instr = NewInstrument(1);
  KSModul* moved = Insert(instr->GetOwner(), kTypeFader);
  KSModul* learnt = Insert(instr->GetOwner(), kTypeFader);
  // The first fader learns controller 7, as the user teaches it.
  moved->SetLearnMark(true);
  instr->SetControllerMode(true);
  // Two messages of the same controller on the same channel complete the learn, as
  // LearnNeedsTheSameControllerTwiceOnTheSameChannel requires.
  Send({{kControlChange, 0, 7, 10}, {kControlChange, 0, 7, 12}});
  ASSERT_TRUE(moved->IsRemote());
  moved->SetLearnMark(false);
  // The GUI's timer, and the panels' tick that shows what MIDI moved.
  auto tick = [&](int ms) {
    for (int t = 0; t < ms; t += 50) {
      now += 50'000'000;
      ens.ShowMarkedControls();
      ens.RunIdle();
    }
  };
  struct Row {
    const char* what;
    std::function<void()> midi;
  };
  // value grows by 10 on every row call. The first row sends controller 7 the values 30, 40 and so
  // on; the second row learns controller 20 + value, a number not used before.
  int32_t value = 20;
  const Row rows[] = {
      {"a controller moves a fader", [&] { Send({{kControlChange, 0, 7, value += 10}}); }},
      {"a controller is learnt", [&] {
         // Flips the second fader's learn mark and enters controller mode. The two equal messages
         // on the new controller then complete a learn.
         learnt->SetLearnMark(!learnt->IsLearnMarked());
         instr->SetControllerMode(true);
         Send({{kControlChange, 0, 20 + value, 5}, {kControlChange, 0, 20 + value, 5}});
         value += 10;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts clean, as after Save, with two seconds of ticks before and after the MIDI so
    // that any delayed write has had time to happen.
    ens.MarkClean(); // as after Save
    tick(2000);
    row.midi();
    tick(2000);
    EXPECT_FALSE(undo.IsStatePending()) << "a clean ensemble has nothing to restore";
    EXPECT_EQ(ens.IsClean(), 1) << "MIDI asks nothing to be saved";
    // An edit the user would save, as the Insert menu makes it.
    ASSERT_NE(Top()->InsertModule(kTypeConstant, kPlaceNext, true), nullptr);
    tick(2000);
    ASSERT_FALSE(undo.IsStatePending());
    const std::string state = undo.RunFolder().Std() + "/" + KUndo::kStateFile;
    // The state file is read before MIDI acts so that the later read can show its content changed.
    const std::string before = testkit::ReadAll(state);
    row.midi();
    bool noted = false;
    // The pending flag is read between ShowMarkedControls and RunIdle, for at most 40 steps. The
    // ticks above show it reads false once RunIdle has run, so it is read before RunIdle in each
    // step.
    for (int t = 0; t < 2000 && !noted; t += 50) {
      now += 50'000'000;
      ens.ShowMarkedControls();
      noted = undo.IsStatePending();
      ens.RunIdle();
    }
    EXPECT_TRUE(noted) << "kept with the unsaved changes";
    // Further ticks let the noted change reach the state file.
    tick(2000);
    EXPECT_TRUE(testkit::ReadAll(state) != before) << "the state holds it";
  }
}

TEST_F(MidiIn, LearnNeedsTheSameControllerTwiceOnTheSameChannel) {
  KInstr* instr = NewInstrument(1);
  KSModul* fader = Insert(instr->GetOwner(), kTypeFader);
  fader->SetLearnMark(true);
  instr->SetControllerMode(true);
  // The messages are controller 7 then 8 on channel 0, then 8 on channel 1. No two neighbours
  // match in both controller and channel, so nothing is learnt and controller mode stays on.
  Send({{kControlChange, 0, 7, 10}, {kControlChange, 0, 8, 10}, {kControlChange, 1, 8, 10}});
  EXPECT_FALSE(fader->IsRemote());
  EXPECT_TRUE(instr->GetControllerMode());
}

TEST_F(MidiIn, AThreeWaySwitchUnderRemoteSplitsTheRangeInThirds) {
  KSModul* sw = Insert(Top(), kTypeEventSwitch3); // three event inputs
  ASSERT_EQ(sw->GetInPortCount(), 3);
  sw->SetControllerNo(1);
  sw->SetRemote(true);
  struct Case {
    int32_t value, position;
  };
  // The cases run in order on one switch: 0 ... 42 gives position 0, 43 ... 85 position 1, 86 ...
  // 127 position 2, and the final 10 takes it back to 0. The selected input is 2 - position, so at
  // position 0 input 2 is the only one not deselected.
  for (Case c : {Case{0, 0}, Case{42, 0}, Case{43, 1}, Case{85, 1}, Case{86, 2}, Case{127, 2}, Case{10, 0}}) {
    Send({{kControlChange, 0, 1, c.value}});
    EXPECT_EQ(sw->GetControlStep(), c.position) << c.value;
    for (int32_t i = 0; i < 3; ++i)
      EXPECT_EQ(!sw->GetInPort(i)->IsDeselected(), i == 2 - c.position) << c.value << " input " << i;
  }
}

TEST_F(MidiIn, ARemoteSwitchOnTheMidiThreadRebuildsOnTheGuiThread) {
  KSModul* sw = Insert(Top(), kTypeEventSwitch3);
  sw->SetControllerNo(1);
  sw->SetRemote(true);
  sw->SetRemoteToMidiOut(true);
  // The new switch starts at step 2, so value 50 from the other thread moves it to step 1.
  ASSERT_EQ(sw->GetControlStep(), 2) << "a new switch follows its first input";
  // Receive runs on its own thread and is joined before the checks. The step change shows at once,
  // while the input selection waits for the idle step.
  std::thread midiThread([this] { Midi().Receive(kControlChange, 0, 1, 50); });
  midiThread.join();
  EXPECT_EQ(sw->GetControlStep(), 1) << "the position is taken at once";
  EXPECT_TRUE(sw->GetInPort(1)->IsDeselected()) << "the inputs wait for the GUI thread";
  // Position 1 echoes to MIDI out as controller 1 with value 42, which is 128 / 3 truncated. The
  // word packs status, data1 shifted by 8 and data2 shifted by 16.
  EXPECT_EQ(Sent(), std::vector<uint32_t>{0xB0u | (1u << 8) | (42u << 16)}) << "(128 / 3) x 1 to MIDI out";
  // The idle step applies the posted selection: input 1 becomes selected and input 0 deselected.
  ens.RunIdle();
  EXPECT_FALSE(sw->GetInPort(1)->IsDeselected());
  EXPECT_TRUE(sw->GetInPort(0)->IsDeselected());
  // A posted change for a module deleted meanwhile does nothing.
  std::thread again([this] { Midi().Receive(kControlChange, 0, 1, 0); });
  again.join();
  // The switch is deleted while a change for it is still posted, so the idle step afterwards meets
  // a change for a module that is gone.
  Top()->DeleteChild(sw);
  ens.RunIdle();
}

TEST_F(MidiIn, RemoteButtonsFollowTheirStyle) {
  struct Case {
    int32_t style;
    std::vector<int32_t> values;
    std::vector<float> sent;
    int32_t step;
  };
  // The row comments name styles 3, 4 and 5 as trigger, gate and toggle. Trigger sends only
  // presses, so 127 and 100 give two 1s; gate sends both edges; toggle gives 1 then 0 for two
  // presses with a release between.
  const Case cases[] = {
      {3, {127, 0, 100}, {1.0f, 1.0f}, 64}, // trigger: only "on" is sent
      {4, {127, 0}, {1.0f, 0.0f}, 0},       // gate
      {5, {127, 0, 127}, {1.0f, 0.0f}, 0},  // toggle: every press flips
  };
  for (const Case& c : cases) {
    KSModul* button = Insert(Top(), kTypeButton);
    button->SetCtrlStyle(c.style);
    button->SetControllerNo(20 + c.style); // the buttons of other cases keep listening
    button->SetRemote(true);
    ensfix::TEventRecorder recorder;
    FeedScope(button, Top());
    recorder.Events().clear(); // the restart of the scope's input
    for (int32_t v : c.values) Send({{kControlChange, 0, 20 + c.style, v}});
    EXPECT_EQ(recorder.ValuesFor(0), c.sent) << "style " << c.style;
    EXPECT_EQ(button->GetControlStep(), c.step) << "style " << c.style;
  }
}

TEST_F(MidiIn, AnIncrementalFaderMovesByTheRelativeCodes) {
  KSModul* fader = Insert(Top(), kTypeFader);
  fader->SetControllerNo(9);
  fader->SetIncremental(true);
  fader->SetRemote(true);
  fader->SetControlStep(64);
  struct Case {
    int32_t code, step;
  };
  // The cases are cumulative from step 64, each moving the step from where the previous one left
  // it: 0x41 gives 65 and 0x3F takes 65 back to 64. 0x7F and 0x00 end at the limits 127 and 0.
  for (Case c : {Case{0x41, 65}, Case{0x43, 70}, Case{0x3D, 65}, Case{0x3F, 64}, Case{0x7F, 127}, Case{0x00, 0}}) {
    Send({{kControlChange, 0, 9, c.code}});
    EXPECT_EQ(fader->GetControlStep(), c.step) << c.code;
  }
}

TEST_F(MidiIn, SendersPackStatusChannelAndMaskedData) {
  struct Case {
    std::function<void(TMidiInOut&)> send;
    uint32_t packed;
  };
  // Each expected word has the status with the channel in its low nibble, data1 shifted by 8 and
  // data2 by 16. Channel 17 with 200 and 300 gives 0x91, 72 and 44, because each value keeps only
  // its low bits. Program change and channel pressure carry no second data byte.
  const Case cases[] = {
      {[](TMidiInOut& m) { m.SendNoteOff(0, 0, 60, 64); }, 0x80u | (60u << 8) | (64u << 16)},
      {[](TMidiInOut& m) { m.SendNoteOn(0, 17, 200, 300); }, 0x91u | (72u << 8) | (44u << 16)},
      {[](TMidiInOut& m) { m.SendPolyPressure(0, 3, 1, 2); }, 0xA3u | (1u << 8) | (2u << 16)},
      {[](TMidiInOut& m) { m.SendControlChange(0, 15, 7, 127); }, 0xBFu | (7u << 8) | (127u << 16)},
      {[](TMidiInOut& m) { m.SendProgramChange(0, 2, 9); }, 0xC2u | (9u << 8)},
      {[](TMidiInOut& m) { m.SendChannelPressure(0, 4, 100); }, 0xD4u | (100u << 8)},
      {[](TMidiInOut& m) { m.SendPitchBend(0, 5, 0, 64); }, 0xE5u | (64u << 16)},
  };
  for (const Case& c : cases) {
    Midi().sent.clear();
    c.send(Midi());
    ASSERT_EQ(Midi().sent.size(), 1u);
    // Only the packed word of the single sent pair is checked; the first argument is 0 in every
    // call.
    EXPECT_EQ(Midi().sent[0].second, c.packed) << std::hex << c.packed;
  }
}

TEST_F(MidiIn, ActivityFlagsAreTakenOnce) {
  KInstr* instr = NewInstrument(1);
  Send({{kNoteOn, 0, 60, 100}});
  // Each Take call returns the flag and clears it, so it gives 1 and then 0.
  EXPECT_EQ(Midi().TakeInActivity(), 1);
  EXPECT_EQ(Midi().TakeInActivity(), 0);
  // Instrument activity counts only messages that reach app.current, which is still unset here.
  EXPECT_EQ(Midi().TakeInstrumentActivity(), 0) << "not the current instrument";
  app.current = instr;
  Send({{kNoteOn, 0, 61, 100}});
  EXPECT_EQ(Midi().TakeInstrumentActivity(), 1);
  EXPECT_EQ(Midi().TakeInstrumentActivity(), 0);
  // Clears the flag left by note 61 so that the system message is seen alone.
  Midi().TakeInActivity();
  Send({{kSystem, kClock, 0, 0}});
  EXPECT_EQ(Midi().TakeInActivity(), 0) << "system messages set no flag";
  Send({{kNoteOn, 9, 60, 100}});
  EXPECT_EQ(Midi().TakeInActivity(), 1) << "a channel without listeners still counts";
}

TEST_F(MidiIn, InjectedNotesPlayOnTheCurrentInstrument) {
  KInstr* instr = NewInstrument(4);
  // With no current instrument the injected note is dropped. InjectNote takes no channel, so the
  // instrument's channel 4 plays no part.
  Midi().InjectNote(60, 80);
  EXPECT_TRUE(Playing(instr).empty()) << "no current instrument";
  app.current = instr;
  Midi().InjectNote(60, 80);
  EXPECT_EQ(Playing(instr), std::vector<int32_t>{60});
  // Velocity 0 releases the injected note.
  Midi().InjectNote(60, 0);
  EXPECT_TRUE(Playing(instr).empty());
  Top()->DeleteChild(instr->GetOwner());
  EXPECT_EQ(app.current, nullptr) << "a destroyed instrument is forgotten";
  // After the delete there is no current instrument, so this injection has no instrument to play
  // on.
  Midi().InjectNote(60, 80);
}

TEST_F(MidiIn, TheExternalClockFollowsOnlyWhileSynced) {
  TOfflineAudio& audio = Driver();
  // The destructor turns external sync off when the test returns, whatever the expectations found,
  // so later tests start unsynced.
  struct Reset {
    ~Reset() { SetExternalSync(false); }
  } reset;
  SetExternalSync(false);
  Send({{kSystem, kStart, 0, 0}});
  EXPECT_FALSE(audio.IsClockRunning());
  SetExternalSync(true);
  Send({{kSystem, 9, 0, 0}});
  EXPECT_FALSE(audio.IsClockRunning()) << "other system messages are ignored";
  Send({{kSystem, kContinue, 0, 0}});
  EXPECT_TRUE(audio.IsClockRunning()) << "continue starts it";
  // The idle step records the running clock in app.clock as true. The stop without sync is ignored
  // and the one with sync stops the clock, so the next idle step adds false.
  ens.RunIdle();
  Send({{kSystem, kClock, 0, 0}});
  SetExternalSync(false);
  Send({{kSystem, kStop, 0, 0}});
  EXPECT_TRUE(audio.IsClockRunning()) << "stop is ignored without sync";
  SetExternalSync(true);
  Send({{kSystem, kStop, 0, 0}});
  EXPECT_FALSE(audio.IsClockRunning());
  ens.RunIdle();
  EXPECT_EQ(app.clock, (std::vector<bool>{true, false}));
  EXPECT_EQ(app.viewRefreshes, 2);
  // A start and a stop before the GUI's next idle step: it shows the clock
  // as it is by then, once.
  Send({{kSystem, kStart, 0, 0}, {kSystem, kStop, 0, 0}});
  // Start and stop both arrive before this idle step. It records only the state at that point,
  // false, and refreshes the view once.
  ens.RunIdle();
  EXPECT_EQ(app.clock, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(app.viewRefreshes, 3);
}

TEST_F(MidiIn, TheThirtySecondReceiverOfAChannelIsIgnored) {
  TMidiInOut& midi = Midi();
  // GetReceiverCount takes the zero-based channel, so 6 counts the instruments set to channel 7.
  int32_t before = midi.GetReceiverCount(6);
  std::vector<KInstr*> made;
  // Thirty-two instruments go onto one channel, and the count stops at kMaxReceivers.
  for (int32_t i = 0; i < 32; ++i) made.push_back(NewInstrument(7));
  EXPECT_EQ(midi.GetReceiverCount(6), TMidiInOut::kMaxReceivers);
  EXPECT_EQ(before, 0);
  // Removing nullptr changes nothing. Removing the first instrument shifts the rest down, so the
  // second becomes receiver 0 and the count drops by one.
  midi.RemoveReceiver(nullptr, 6);
  midi.RemoveReceiver(made[0], 6);
  EXPECT_EQ(midi.GetReceiverCount(6), TMidiInOut::kMaxReceivers - 1);
  EXPECT_EQ(midi.GetReceiver(6, 0), made[1]);
}
