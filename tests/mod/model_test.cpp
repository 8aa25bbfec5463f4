// The module tree, its structure-change bracket, ports, wires and their
// resolution into engine records, run through the offline driver.
#include "tests/engine/testhost.h"
#include "src/engine/module_types.h"

#include "src/engine/event_ids.h"
#include "src/engine/routine_registry.h"
#include "src/engine/tables.h"
#include "src/engine/voice_state.h"
#include "tests/common/testkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

using testhost::THost;
using testhost::TRoutinePatch;

namespace {

// Counts calls of LevelToGain; global, so a test that checks it resets it first.
int levelCalls = 0;
// The master level of the Audio Out: a level in dB into its gain word.
void LevelToGain(TEngineRecord* record, int32_t voice, float value) {
  ++levelCalls;
  record->state[voice][QV_WORD_AT(AudioOutState<2>, master)].f = DecibelsToGain(value);
}

KSModul* Insert(KSModul* parent, TModuleType type, int32_t mode = kPlaceNext) {
  return parent->InsertModule(type, mode);
}

// Returns Connect's result; these tests treat 0 as an accepted wire and 1 as a refused one.
int32_t Wire(KSModul* from, int32_t out, KSModul* to, int32_t in) {
  return to->GetInPort(in)->Connect(from->GetOutPort(out));
}

class Model : public ::testing::Test {
protected:
  // Every test installs LevelToGain as the evLevel1 routine, so the Audio Out's level event is
  // both counted and turned into gain.
  void SetUp() override { RoutineTables().event[evLevel1] = LevelToGain; }
  // Clears the host's audioIn and audioOut pointers, which AddAudioIn and AddAudioOut set.
  void TearDown() override {
    host.audioIn = host.audioOut = nullptr;
  }
  KSModul* AddAudioOut() {
    host.audioOut = Insert(host.Top(), kTypeAudioOut, kPlaceAudioOut);
    return host.audioOut;
  }
  KSModul* AddAudioIn() {
    host.audioIn = Insert(host.Top(), kTypeAudioIn, kPlaceAudioIn);
    return host.audioIn;
  }
  // Both a record and being inside processing are required: a module can keep a record while still
  // outside processing.
  static bool Processed(KSModul* m) { return m->GetEngineRecord() != nullptr && !m->IsOutsideProcessing(); }

  TRoutinePatch patch;
  testkit::ScriptedHost boxes;
  THost host;
};

} // namespace

// Nested brackets: the outer begin takes the lock at depth 1, the inner begin and end leave it
// there, and only the outer end rebuilds.
TEST_F(Model, NestedBracketsHoldTheLockFromTheOutermostBeginAndRebuildOnce) {
  KSModul* top = host.Top();
  // Reset because the counter is global and other tests raise it.
  levelCalls = 0;
  top->BeginStructureChange();
  EXPECT_EQ(EngineCriticalSection().HeldDepth(), 1);
  top->BeginStructureChange();
  // The Audio Out is inserted inside both brackets, so it stays outside processing until the
  // outermost end.
  KSModul* out = AddAudioOut();
  top->EndStructureChange();
  EXPECT_EQ(EngineCriticalSection().HeldDepth(), 1) << "an inner end keeps the lock";
  EXPECT_TRUE(out->IsOutsideProcessing()) << "an inner end rebuilds nothing";
  EXPECT_EQ(levelCalls, 0);
  top->EndStructureChange();
  EXPECT_EQ(EngineCriticalSection().HeldDepth(), 0);
  EXPECT_EQ(KSModul::GetBracketDepth(), 0);
  EXPECT_TRUE(Processed(out));
  // The rebuild at the outer end calls the level routine exactly once, and the master word reads
  // 1.0.
  EXPECT_EQ(levelCalls, 1) << "the Audio Out entered processing once";
  EXPECT_EQ(out->GetEngineRecord()->state[0][QV_WORD_AT(AudioOutState<2>, master)].f, 1.0f)
      << "its event inputs restarted from 0 dB";
}

// Both brackets are destroyed as the exception unwinds, inner first, and each depth counter is
// back at 0.
TEST_F(Model, AnExceptionInsideABracketLeavesItClosedAndTheLockFree) {
  KSModul* top = host.Top();
  try {
    TStructureChange outer(top);
    TStructureChange inner(top);
    throw std::runtime_error("edit failed");
  } catch (const std::exception&) {
  }
  EXPECT_EQ(KSModul::GetBracketDepth(), 0);
  EXPECT_EQ(EngineCriticalSection().HeldDepth(), 0);
  EXPECT_EQ(StructureChangeDepth.load(), 0);
}

TEST_F(Model, AMessageRaisedInsideABracketIsShownAfterItCloses) {
  KSModul* top = host.Top();
  // One fader and 21 event sums: a fader output takes 20 destinations, so the 21st wire is
  // refused.
  KSModul* fader = Insert(top, kTypeFader);
  std::vector<KSModul*> sums;
  for (int i = 0; i < 21; ++i) sums.push_back(Insert(top, kTypeEventSum3));
  // Supplies the answer for the one box the refusal raises.
  boxes.QueueAnswer(0);
  {
    // While the bracket holds the engine lock the message is only kept; it is shown when the
    // bracket closes.
    TStructureChange bracket(top);
    for (int i = 0; i < 21; ++i) Wire(fader, 0, sums[i], 0);
    EXPECT_TRUE(boxes.Boxes().empty()) << "no box while the engine is locked";
  }
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "Too many wires on the inport");
}

// A lamp alone does not pull its source into processing; it runs only once the oscillator has an
// Audio Out to feed.
TEST_F(Model, ADisplayRunsOnlyWhenWhatFeedsItRunsAnyway) {
  KSModul* top = host.Top();
  KSModul* out = AddAudioOut();
  KSModul* osc = Insert(top, kTypeSine);
  KSModul* lamp = Insert(top, kTypeLamp);
  ASSERT_EQ(Wire(osc, 0, lamp, 0), 0);
  EXPECT_FALSE(Processed(lamp)) << "a lamp fed only by an unused oscillator";
  EXPECT_FALSE(Processed(osc));
  EXPECT_TRUE(Processed(out));
  // Audio Out in-port 2 is the one these tests wire sound into, and the oscillator and the lamp
  // both enter processing.
  ASSERT_EQ(Wire(osc, 0, out, 2), 0);
  EXPECT_TRUE(Processed(osc));
  EXPECT_TRUE(Processed(lamp));
  // Taking the oscillator away from the Audio Out stops both again.
  {
    // The removal happens in a bracket, so the rebuild at its end drops both modules again.
    TStructureChange bracket(top);
    out->GetInPort(2)->RemoveWire(osc->GetOutPort(0));
  }
  EXPECT_FALSE(Processed(osc));
  EXPECT_FALSE(Processed(lamp));
}

// Scopes, tape decks, faders, buttons and switches are processed with no wires; an unwired audio
// sum is not.
TEST_F(Model, SinksAndControlsAreProcessedWithoutFeeds) {
  KSModul* top = host.Top();
  struct Case {
    TModuleType type;
    bool processed;
  } const cases[] = {{kTypeScope, true},        {kTypeTapedeck1, true},    {kTypeFader, true},
                     {kTypeButton, true},       {kTypeAudioSwitch2, true}, {kTypeAudioSum2, false}};
  for (const Case& c : cases) {
    KSModul* m = Insert(top, c.type);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Processed(m), c.processed) << c.type.category << ":" << c.type.type;
  }
}

TEST_F(Model, AMutedModuleLeavesProcessingAndComesBack) {
  KSModul* top = host.Top();
  KSModul* out = AddAudioOut();
  KSModul* osc = Insert(top, kTypeSine);
  Wire(osc, 0, out, 2);
  // A muted module loses its record, and the Audio Out's first input slot, fed by in-port 2, reads
  // EngineZeroCell.
  osc->Mute();
  EXPECT_TRUE(osc->IsMuted());
  EXPECT_EQ(osc->GetEngineRecord(), nullptr);
  EXPECT_EQ(out->GetEngineRecord()->inputs[0][0], &EngineZeroCell);
  osc->Unmute();
  ASSERT_TRUE(Processed(osc));
  // Unmuting restores the record and points the slot at the oscillator's voice-0 output value.
  EXPECT_EQ(out->GetEngineRecord()->inputs[0][0], osc->GetOutPort(0)->ValueFor(0));
}

// Each kind of terminal takes 19 inserts; the 20th is refused with a box, nothing is added, and
// the bracket and lock are left closed.
TEST_F(Model, TheTwentiethTerminalIsRefusedAndProcessingGoesOn) {
  KSModul* top = host.Top();
  KSModul* out = AddAudioOut();
  KSModul* macro = Insert(top, kTypeMacro);
  struct Case {
    TModuleType terminal;
    const char* message;
    size_t boxesShown;
  } const cases[] = {{kTypeAudioMonoInTerminal, "No more In-Terminals in this module allowed.", 1},
                     {kTypeAudioMonoOutTerminal, "Too many ports.", 2}};
  for (const Case& c : cases) {
    for (int i = 0; i < 19; ++i) ASSERT_NE(Insert(macro, c.terminal), nullptr);
    int32_t children = macro->GetChildCount();
    // Supplies the answer for the box the refused insert raises.
    boxes.QueueAnswer(0);
    EXPECT_EQ(Insert(macro, c.terminal), nullptr);
    // Boxes accumulate over the loop, so the count is 1 after the in-terminal case and 2 after the
    // out-terminal case.
    ASSERT_EQ(boxes.Boxes().size(), c.boxesShown);
    EXPECT_EQ(boxes.Boxes().back().text, c.message);
    EXPECT_EQ(macro->GetChildCount(), children);
    EXPECT_EQ(macro->GetNewChild(), nullptr);
  }
  EXPECT_EQ(macro->GetInPortCount(), 19);
  EXPECT_EQ(macro->GetOutPortCount(), 19);
  EXPECT_EQ(KSModul::GetBracketDepth(), 0);
  EXPECT_EQ(EngineCriticalSection().HeldDepth(), 0);
  // A refused insert leaves the rest of processing running.
  EXPECT_TRUE(Processed(out));
}

TEST_F(Model, DeletingTheFirstOfThreeOutTerminalsRenumbersAndKeepsTheWires) {
  KSModul* top = host.Top();
  KSModul* macro = Insert(top, kTypeMacro);
  KSModul* t[3];
  for (auto& terminal : t) terminal = Insert(macro, kTypeAudioMonoOutTerminal);
  KSModul* a = Insert(top, kTypeAudioSum2);
  KSModul* b = Insert(top, kTypeAudioSum2);
  // The port objects are kept to show that the same KOutPort objects survive the deletion and move
  // down.
  KOutPort* second = macro->GetOutPort(1);
  KOutPort* third = macro->GetOutPort(2);
  Wire(macro, 1, a, 0);
  Wire(macro, 2, b, 1);
  // Deleting terminal 0 renumbers terminals 1 and 2 to 0 and 1, and the macro's out-ports follow,
  // so second and third now sit at 0 and 1.
  macro->DeleteChild(t[0]);
  ASSERT_EQ(macro->GetOutPortCount(), 2);
  EXPECT_EQ(t[1]->GetTerminalNo(), 0);
  EXPECT_EQ(t[2]->GetTerminalNo(), 1);
  EXPECT_EQ(macro->GetOutPort(0), second);
  EXPECT_EQ(macro->GetOutPort(1), third);
  // Wires keep their port objects, and the source port numbers they record drop from 1 and 2 to 0
  // and 1.
  EXPECT_EQ(a->GetInPort(0)->GetSource(0), second);
  EXPECT_EQ(a->GetInPort(0)->GetSourcePort(0), 0);
  EXPECT_EQ(b->GetInPort(1)->GetSource(0), third);
  EXPECT_EQ(b->GetInPort(1)->GetSourcePort(0), 1);
  // Deleting a module before its siblings lowers the child numbers the wires keep.
  EXPECT_EQ(a->GetInPort(0)->GetSourceChild(0), 0);
  KSModul* c = Insert(top, kTypeAudioSum2);
  Wire(b, 0, c, 0);
  // b is child 2 of top (macro 0, a 1, b 2); deleting a lowers it to 1, and the wire still
  // resolves to b's out-port.
  EXPECT_EQ(c->GetInPort(0)->GetSourceChild(0), 2);
  top->DeleteChild(a);
  EXPECT_EQ(c->GetInPort(0)->GetSourceChild(0), 1);
  EXPECT_EQ(c->GetInPort(0)->GetSource(0), b->GetOutPort(0));
}

TEST_F(Model, TheTwentyFirstWireAndDestinationAreRefusedOnBothSides) {
  KSModul* top = host.Top();
  KSModul* sum = Insert(top, kTypeEventSum3); // event "+": its inputs gather wires
  std::vector<KSModul*> faders;
  for (int i = 0; i < 21; ++i) faders.push_back(Insert(top, kTypeFader));
  // Input 0 of the event sum takes 20 wires; the 21st returns 1 and leaves no destination behind
  // on the refused fader.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Wire(faders[i], 0, sum, 0), 0);
  boxes.QueueAnswer(0);
  EXPECT_EQ(Wire(faders[20], 0, sum, 0), 1);
  EXPECT_EQ(sum->GetInPort(0)->GetWireCount(), 20);
  EXPECT_EQ(faders[20]->GetOutPort(0)->GetDestinationCount(), 0);
  ASSERT_EQ(boxes.Boxes().size(), 1u);

  // faders[0] already feeds the sum, so 19 more wires bring its destinations to 20 and the next
  // one is refused.
  KSModul* fader = faders[0];
  std::vector<KSModul*> sums;
  for (int i = 0; i < 20; ++i) sums.push_back(Insert(top, kTypeEventSum3));
  for (int i = 0; i < 19; ++i) ASSERT_EQ(Wire(fader, 0, sums[i], 1), 0);
  ASSERT_EQ(fader->GetOutPort(0)->GetDestinationCount(), 20);
  boxes.QueueAnswer(0);
  EXPECT_EQ(Wire(fader, 0, sums[19], 1), 1);
  // A refused destination also adds no wire on the receiving input.
  EXPECT_EQ(sums[19]->GetInPort(1)->GetWireCount(), 0);
  EXPECT_EQ(fader->GetOutPort(0)->GetDestinationCount(), 20);
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(boxes.Boxes()[1].text, "Too many wires on the inport");
}

TEST_F(Model, ConnectionRules) {
  KSModul* top = host.Top();
  KSModul* osc = Insert(top, kTypeSine);
  KSModul* other = Insert(top, kTypeSine);
  KSModul* fader = Insert(top, kTypeFader);
  KSModul* sum = Insert(top, kTypeAudioSum2);
  // A sine's input is an event input and refuses audio.
  EXPECT_EQ(Wire(osc, 0, other, 0), 1) << "audio into an event input";
  EXPECT_EQ(Wire(fader, 0, sum, 0), 0) << "an event may feed an audio input";
  // Refused even from one port of the sum into another of its own ports.
  EXPECT_EQ(Wire(sum, 0, sum, 1), 1) << "a module never feeds itself";
  // A second wire to an audio input replaces the first.
  ASSERT_EQ(Wire(osc, 0, sum, 0), 0);
  EXPECT_EQ(sum->GetInPort(0)->GetWireCount(), 1);
  EXPECT_EQ(sum->GetInPort(0)->GetSource(0), osc->GetOutPort(0));
  EXPECT_EQ(fader->GetOutPort(0)->GetDestinationCount(), 0);
}

TEST_F(Model, InputPointersPerVoice) {
  KSModul* top = host.Top();
  // Four voices in the top instrument make unflagged modules polyphonic; the mono flags below are
  // set in a bracket so a single rebuild sees them.
  top->GetOwnInstr()->SetVoiceCount(4);
  KSModul* out = AddAudioOut();
  KSModul* polySource = Insert(top, kTypeSine);
  KSModul* monoSource = Insert(top, kTypeSine);
  KSModul* polySink = Insert(top, kTypeAudioSum2);
  KSModul* monoSink = Insert(top, kTypeAudioSum2);
  // The Audio Out is mono: voices reach it summed.
  KSModul* sumL = Insert(top, kTypeAudioVoiceCombiner);
  KSModul* sumR = Insert(top, kTypeAudioVoiceCombiner);
  {
    TStructureChange bracket(top);
    monoSource->SetMonoFlag(true);
    monoSink->SetMonoFlag(true);
    Wire(polySource, 0, polySink, 0);
    Wire(monoSource, 0, polySink, 1);
    Wire(polySource, 0, monoSink, 0);
    Wire(polySink, 0, sumL, 0);
    Wire(monoSink, 0, sumR, 0);
    Wire(sumL, 0, out, 2);
    Wire(sumR, 0, out, 3);
  }
  EXPECT_FALSE(sumL->GetInPort(0)->HasPolyConflict());
  EXPECT_FALSE(out->GetInPort(2)->HasPolyConflict());
  TEngineRecord* r = polySink->GetEngineRecord();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->voices, 4);
  // Poly into poly pairs voice v with voice v; a mono source gives its single voice-0 value to
  // every voice of the poly sink.
  for (int v = 0; v < 4; ++v) {
    EXPECT_EQ(r->inputs[v][0], polySource->GetOutPort(0)->ValueFor(v)) << "poly into poly pairs voice " << v;
    EXPECT_EQ(r->inputs[v][1], monoSource->GetOutPort(0)->ValueFor(0)) << "mono into poly feeds voice 0 to " << v;
  }
  EXPECT_EQ(monoSource->GetEngineRecord()->voices, 1);
  // A poly source into a mono module of the same instrument is flagged and reads EngineZeroCell in
  // place of a voice.
  EXPECT_TRUE(monoSink->GetInPort(0)->HasPolyConflict()) << "poly into a mono module of the same instrument";
  EXPECT_EQ(monoSink->GetEngineRecord()->inputs[0][0], &EngineZeroCell);
  EXPECT_FALSE(polySink->GetInPort(0)->HasPolyConflict());
  // Removing the last wire clears the conflict.
  {
    TStructureChange bracket(top);
    monoSink->GetInPort(0)->RemoveWire(polySource->GetOutPort(0));
  }
  EXPECT_FALSE(monoSink->GetInPort(0)->HasPolyConflict());
}

// One fader wire into the macro fans out through the in-terminal to three sums, but the fader
// routes only to modules that are processed.
TEST_F(Model, EventRoutesThroughAMacroFanOut) {
  KSModul* top = host.Top();
  KSModul* fader = Insert(top, kTypeFader);
  KSModul* macro = Insert(top, kTypeMacro);
  KSModul* in = Insert(macro, kTypeEventMonoInTerminal);
  KSModul* sums[3];
  for (auto& s : sums) {
    s = Insert(macro, kTypeEventSum3);
    Wire(in, 0, s, 0);
  }
  Wire(fader, 0, macro, 0);
  TEngineRecord* r = fader->GetEngineRecord();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->routeCounts[0], 0) << "the sums feed nothing and are not processed";
  // A sink behind each sum brings it in.
  for (auto& s : sums) Wire(s, 0, Insert(macro, kTypeScope), 5);
  EXPECT_TRUE(Processed(sums[0]));
  ASSERT_EQ(r->routeCounts[0], 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r->routeTargets[0][i], sums[i]->GetEngineRecord());
}

TEST_F(Model, PlacementOfInsertedModules) {
  KSModul* top = host.Top();
  KSModul* a = Insert(top, kTypeAudioSum2);
  KSModul* b = Insert(top, kTypeAudioSum2);
  // Each insert is placed 16 further along both axes than the previous one.
  EXPECT_EQ(b->GetPos().X() - a->GetPos().X(), 16);
  EXPECT_EQ(b->GetPos().Y() - a->GetPos().Y(), 16);
  // The Audio In and Audio Out take fixed places through their own placement modes, and the Audio
  // Out has four in-ports.
  KSModul* in = AddAudioIn();
  EXPECT_EQ(in->GetPos(), TPnt(8, 96));
  KSModul* out = AddAudioOut();
  EXPECT_EQ(out->GetInPortCount(), 4);
  EXPECT_EQ(out->GetPos(), TPnt(336, 80));
}

// Inside an instrument every poly terminal is turned into its mono form, and mono terminals stay
// as they are.
TEST_F(Model, ATerminalInsideAnInstrumentIsMono) {
  KSModul* top = host.Top();
  KSModul* instrument = Insert(top, kTypeInstrument);
  struct Case {
    TModuleType inserted, expected;
  } const cases[] = {{kTypeAudioPolyInTerminal, kTypeAudioMonoInTerminal},
                     {kTypeEventPolyInTerminal, kTypeEventMonoInTerminal},
                     {kTypeAudioPolyOutTerminal, kTypeAudioMonoOutTerminal},
                     {kTypeEventPolyOutTerminal, kTypeEventMonoOutTerminal},
                     {kTypeAudioMonoInTerminal, kTypeAudioMonoInTerminal},
                     {kTypeEventMonoInTerminal, kTypeEventMonoInTerminal},
                     {kTypeEventMonoOutTerminal, kTypeEventMonoOutTerminal}};
  for (const Case& c : cases) {
    KSModul* t = Insert(instrument, c.inserted);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->IsType(c.expected));
    EXPECT_TRUE(t->IsMono());
    // A terminal's type index is the signal kind of the port it makes.
    if (t->IsCategory(kCatInTerminal))
      EXPECT_EQ(instrument->GetInPort(t->GetTerminalNo())->GetKind(), c.expected.type);
    else
      EXPECT_EQ(instrument->GetOutPort(t->GetTerminalNo())->GetKind(), c.expected.type);
  }
}

namespace {
// Rate factor set on the host and frames rendered per block.
struct RenderCase {
  float factor;
  int32_t frames;
};
} // namespace

// The Model fixture run once per RenderCase.
class Render : public Model, public ::testing::WithParamInterface<RenderCase> {};

// The Audio In wired to the Audio Out through a macro: the sound passes
// unchanged in the frame it arrives, at the rate factor's resolution.
TEST_P(Render, TheInputComesOutThroughAMacro) {
  const RenderCase c = GetParam();
  KSModul* top = host.Top();
  KSModul* in = AddAudioIn();
  KSModul* out = AddAudioOut();
  KSModul* macro = Insert(top, kTypeMacro);
  // One in and one out terminal per channel; inserted in order, the pair for channel ch makes
  // macro ports ch, which carry that channel from Audio In to Audio Out ports 2 and 3.
  for (int ch = 0; ch < 2; ++ch) {
    KSModul* inTerminal = Insert(macro, kTypeAudioMonoInTerminal);
    KSModul* outTerminal = Insert(macro, kTypeAudioMonoOutTerminal);
    ASSERT_EQ(Wire(inTerminal, 0, outTerminal, 0), 0);
    ASSERT_EQ(Wire(in, ch, macro, ch), 0);
    ASSERT_EQ(Wire(macro, ch, out, 2 + ch), 0);
  }
  host.SetRateFactor(c.factor);
  ASSERT_TRUE(Processed(in));
  ASSERT_TRUE(Processed(out));
  // Interleaved stereo: left is 0.001 times frame plus one, right is -0.002 times frame plus one,
  // so each sample differs and a frame out of place is caught.
  std::vector<float> input(size_t(c.frames) * 2), output(input.size());
  for (int32_t f = 0; f < c.frames; ++f) {
    input[2 * f] = 0.001f * float(f + 1);
    input[2 * f + 1] = -0.002f * float(f + 1);
  }
  // Two blocks: the second shows nothing carried over from the first delays the signal.
  for (int block = 0; block < 2; ++block) {
    host.Driver().Render(input.data(), output.data(), c.frames);
    for (int32_t f = 0; f < c.frames; ++f) {
      // At half rate every engine sample stands for two device frames: the first.
      int32_t source = c.factor < 1.0f ? f / 2 * 2 : f;
      ASSERT_EQ(output[2 * f], input[2 * source]) << "factor " << c.factor << " frame " << f;
      ASSERT_EQ(output[2 * f + 1], input[2 * source + 1]) << "factor " << c.factor << " frame " << f;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Factors, Render,
                         ::testing::Values(RenderCase{0.5f, 64}, RenderCase{1.0f, 64}, RenderCase{3.0f, 64}));

// Blocks run on another thread while the GUI thread takes a wire out and puts
// it back inside brackets: the engine lock keeps them apart (TSan build).
TEST_F(Model, EditingWhileBlocksRunOnAnotherThread) {
  KSModul* top = host.Top();
  KSModul* in = AddAudioIn();
  KSModul* out = AddAudioOut();
  KSModul* macro = Insert(top, kTypeMacro);
  KSModul* inTerminal = Insert(macro, kTypeAudioMonoInTerminal);
  KSModul* outTerminal = Insert(macro, kTypeAudioMonoOutTerminal);
  Wire(inTerminal, 0, outTerminal, 0);
  Wire(in, 0, macro, 0);
  Wire(macro, 0, out, 2);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  // Renders 128-frame stereo blocks of 0.5; an output of 0 with the wire out or 0.5 with it in is
  // accepted, and any other value aborts the whole run, since an assertion here would only end
  // this thread.
  std::thread audio([&] {
    std::vector<float> input(256, 0.5f), output(256);
    while (!stop.load()) {
      host.Driver().Render(input.data(), output.data(), 128);
      for (int32_t f = 0; f < 128; ++f)
        if (output[2 * f] != 0.0f && output[2 * f] != 0.5f) std::abort();
      blocks.fetch_add(1);
    }
  });
  // Each removal happens in a bracket, and each re-wire rebuilds on its own.
  for (int i = 0; i < 100; ++i) {
    {
      TStructureChange bracket(top);
      out->GetInPort(2)->RemoveWire(macro->GetOutPort(0));
    }
    Wire(macro, 0, out, 2);
  }
  while (blocks.load() < 10) std::this_thread::yield();
  stop.store(true);
  audio.join();
  // After the last re-wire the Audio Out reads the Audio In's voice-0 value through the macro's
  // terminals.
  EXPECT_EQ(out->GetEngineRecord()->inputs[0][0], in->GetOutPort(0)->ValueFor(0));
}

TEST_F(Model, SourcesAreCollectedThroughSwitchesTerminalsAndMacros) {
  KSModul* top = host.Top();
  KSModul* a = Insert(top, kTypeSine);
  KSModul* b = Insert(top, kTypeSine);
  KSModul* sink = Insert(top, kTypeAudioSum2);
  KSModul* sw = Insert(top, kTypeAudioSwitch2); // two inputs, the first followed
  Wire(a, 0, sw, 0);
  Wire(b, 0, sw, 1);
  Wire(sw, 0, sink, 0);
  KInPort* port = sink->GetInPort(0);
  // Runs CollectSources again on every call, so the result follows the current selection and
  // mutes, listed by owning module in collection order.
  auto collected = [&] {
    port->CollectSources(port);
    std::vector<KSModul*> owners;
    for (int32_t i = 0; i < port->GetCollectedCount(); ++i) owners.push_back(port->GetCollected(i)->GetOwner());
    return owners;
  };
  EXPECT_EQ(collected(), (std::vector<KSModul*>{a}));
  // With input 0 deselected and input 1 selected, the switch now passes b.
  sw->GetInPort(0)->SetDeselected();
  sw->GetInPort(1)->ClearDeselected();
  EXPECT_EQ(collected(), (std::vector<KSModul*>{b}));

  // Sw. 2x2: each output follows the first of its pair unless that is deselected.
  KSModul* x = Insert(top, kTypeSwitch2x2);
  KSModul* c = Insert(top, kTypeSine);
  KSModul* d = Insert(top, kTypeSine);
  Wire(a, 0, x, 0);
  Wire(b, 0, x, 1);
  Wire(c, 0, x, 2);
  Wire(d, 0, x, 3);
  // Out-port 1 of the Sw. 2x2 belongs to the pair of inputs 2 and 3; this wire replaces the
  // switch's wire into the sink's audio input.
  Wire(x, 1, sink, 0);
  x->GetInPort(2)->ClearDeselected();
  EXPECT_EQ(collected(), (std::vector<KSModul*>{c}));
  x->GetInPort(2)->SetDeselected();
  EXPECT_EQ(collected(), (std::vector<KSModul*>{d}));

  // Through a macro: out terminal, its wire, the in terminal, the macro's input.
  KSModul* macro = Insert(top, kTypeMacro);
  KSModul* in = Insert(macro, kTypeAudioMonoInTerminal);
  KSModul* out = Insert(macro, kTypeAudioMonoOutTerminal);
  Wire(in, 0, out, 0);
  Wire(c, 0, macro, 0);
  // Replaces the wire from the Sw. 2x2; the collected source is c, reached through out-terminal,
  // inner wire, in-terminal and macro input.
  Wire(macro, 0, sink, 0);
  EXPECT_EQ(collected(), (std::vector<KSModul*>{c}));
  out->Mute();
  EXPECT_TRUE(collected().empty()) << "a muted terminal gives no source";
  out->Unmute();
  macro->Mute();
  EXPECT_TRUE(collected().empty()) << "nor does a muted macro";
}

TEST_F(Model, TooManyCollectedSourcesAreReportedOnceAfterTheRebuild) {
  KSModul* top = host.Top();
  KSModul* sum = Insert(top, kTypeEventSum3);
  // Feeding a scope keeps the sum in processing, so its sources are collected at the rebuild.
  Wire(sum, 0, Insert(top, kTypeScope), 5);
  std::vector<KSModul*> switches;
  for (int i = 0; i < 4; ++i) {
    // Four switches of six selected faders give 24 sources, four more than the 20 a port collects.
    KSModul* sw = Insert(top, kTypeEventSwitch6); // six event inputs
    for (int k = 0; k < 6; ++k) {
      Wire(Insert(top, kTypeFader), 0, sw, k);
      sw->GetInPort(k)->ClearDeselected(); // follow every input: six sources each
    }
    switches.push_back(sw);
  }
  // Supplies the answer for the one box the overflow raises.
  boxes.QueueAnswer(0);
  {
    TStructureChange bracket(top);
    for (KSModul* sw : switches) Wire(sw, 0, sum, 0);
    EXPECT_TRUE(boxes.Boxes().empty());
  }
  ASSERT_EQ(boxes.Boxes().size(), 1u) << "one box, however often the rebuild met the full list";
  EXPECT_EQ(boxes.Boxes()[0].text, "Too many wires on the inport.");
  // The collection stops at 20, and the box appears only once the bracket has closed.
  EXPECT_EQ(sum->GetInPort(0)->GetCollectedCount(), 20);
  EXPECT_EQ(KSModul::GetBracketDepth(), 0);
  EXPECT_EQ(EngineCriticalSection().HeldDepth(), 0);
}

TEST_F(Model, MuteTravelsThroughTerminals) {
  KSModul* top = host.Top();
  KSModul* macro = Insert(top, kTypeMacro);
  KSModul* in = Insert(macro, kTypeAudioMonoInTerminal);
  KSModul* out = Insert(macro, kTypeAudioMonoOutTerminal);
  struct Case {
    const char* what;
    std::function<void()> mute, unmute;
    std::function<bool()> other;
  } const cases[] = {
      {"in terminal -> macro in-port", [&] { in->Mute(); }, [&] { in->Unmute(); },
       [&] { return macro->GetInPort(0)->IsMuted(); }},
      {"macro in-port -> in terminal", [&] { macro->GetInPort(0)->SetMute(); },
       [&] { macro->GetInPort(0)->ClearMute(); }, [&] { return in->IsMuted(); }},
      {"out terminal -> macro out-port", [&] { out->Mute(); }, [&] { out->Unmute(); },
       [&] { return macro->GetOutPort(0)->IsMuted(); }},
      {"macro out-port -> out terminal", [&] { macro->GetOutPort(0)->Mute(); },
       [&] { macro->GetOutPort(0)->Unmute(); }, [&] { return out->IsMuted(); }},
  };
  // Each case mutes one side and expects the linked side muted, then unmutes and expects it clear
  // again.
  for (const Case& c : cases) {
    c.mute();
    EXPECT_TRUE(c.other()) << c.what;
    c.unmute();
    EXPECT_FALSE(c.other()) << c.what;
  }
  EXPECT_EQ(KSModul::GetBracketDepth(), 0);
}

TEST_F(Model, AVoiceCountChangeRebuildsTheRecordsAndTheirPointers) {
  KSModul* top = host.Top();
  top->GetOwnInstr()->SetVoiceCount(2);
  KSModul* out = AddAudioOut();
  KSModul* source = Insert(top, kTypeSine);
  KSModul* sink = Insert(top, kTypeAudioSum2);
  KSModul* sum = Insert(top, kTypeAudioVoiceCombiner);
  Wire(source, 0, sink, 0);
  Wire(sink, 0, sum, 0);
  Wire(sum, 0, out, 2);
  ASSERT_EQ(sink->GetEngineRecord()->voices, 2);
  {
    TStructureChange bracket(top);
    top->DetachFromEngine();
    EXPECT_EQ(sink->GetEngineRecord(), nullptr);
    top->GetOwnInstr()->SetVoiceCount(5);
    top->AttachToEngine();
  }
  TEngineRecord* r = sink->GetEngineRecord();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->voices, 5);
  // Each of the five voices of the sink points at the matching voice of the source.
  for (int v = 0; v < 5; ++v) EXPECT_EQ(r->inputs[v][0], source->GetOutPort(0)->ValueFor(v));
  // The Audio Out stays at one voice and reads the combiner's voice-0 value.
  EXPECT_EQ(out->GetEngineRecord()->voices, 1);
  EXPECT_EQ(out->GetEngineRecord()->inputs[0][0], sum->GetOutPort(0)->ValueFor(0));
}

// The voice loops read their inputs through the plans the wires resolve
// to. Each edit between blocks changes them, and the next block sounds the
// new wiring: the sum of two inputs over every voice, the inputs fed from
// the two input channels.
TEST_F(Model, TheSoundFollowsEveryEditOfTheInputsOfAVoiceLoop) {
  KSModul* top = host.Top();
  top->GetOwnInstr()->SetVoiceCount(4);
  KSModul* in = AddAudioIn();
  KSModul* out = AddAudioOut();
  KSModul* sum = Insert(top, kTypeAudioSum2);
  KSModul* voices = Insert(top, kTypeAudioVoiceCombiner);
  ASSERT_EQ(Wire(sum, 0, voices, 0), 0);
  ASSERT_EQ(Wire(voices, 0, out, 2), 0);
  // Both levels are powers of two, so every expected sum below is exact and ASSERT_EQ compares
  // floats exactly.
  constexpr float kLeft = 0.125f, kRight = 0.0625f;
  constexpr int32_t kFrames = 16;
  // Removes the wire from the given Audio In channel to the given sum input inside its own
  // bracket.
  auto unwire = [&](int32_t input, int32_t channel) {
    TStructureChange bracket(top);
    sum->GetInPort(input)->RemoveWire(in->GetOutPort(channel));
  };
  // Changes the voice count with the detach, set and attach sequence inside one bracket.
  auto revoice = [&](int32_t count) {
    TStructureChange bracket(top);
    top->DetachFromEngine();
    top->GetOwnInstr()->SetVoiceCount(count);
    top->AttachToEngine();
  };
  // The cases build on each other: e.g. with right into both inputs over four voices the combiner
  // sums 4 × (0.0625 + 0.0625) = 0.5, and five voices give 0.625.
  struct Case {
    const char* edit;
    std::function<void()> apply;
    float expected;
  } const cases[] = {
      {"nothing wired into the sum", [] {}, 0.0f},
      {"left into the first input", [&] { Wire(in, 0, sum, 0); }, 4 * kLeft},
      {"right into the second input", [&] { Wire(in, 1, sum, 1); }, 4 * (kLeft + kRight)},
      {"the first input's wire taken out", [&] { unwire(0, 0); }, 4 * kRight},
      {"right into the first input as well", [&] { Wire(in, 1, sum, 0); }, 4 * (2 * kRight)},
      {"the first input muted", [&] { sum->GetInPort(0)->SetMute(); }, 4 * kRight},
      {"the first input unmuted", [&] { sum->GetInPort(0)->ClearMute(); }, 4 * (2 * kRight)},
      {"the sum muted", [&] { sum->Mute(); }, 0.0f},
      {"the sum unmuted", [&] { sum->Unmute(); }, 4 * (2 * kRight)},
      {"five voices", [&] { revoice(5); }, 5 * (2 * kRight)},
      {"the second input's wire taken out", [&] { unwire(1, 1); }, 5 * kRight},
      {"one voice", [&] { revoice(1); }, kRight},
  };
  std::vector<float> input(2 * kFrames), output(input.size());
  for (int32_t f = 0; f < kFrames; ++f) {
    input[2 * f] = kLeft;
    input[2 * f + 1] = kRight;
  }
  // Applies each edit in turn and renders one block of 16 frames between edits.
  for (const Case& c : cases) {
    c.apply();
    host.Driver().Render(input.data(), output.data(), kFrames);
    // From the second frame: in the first, a module that came back may
    // still be heard as it was before the edit (it can run after the
    // modules that read it).
    for (int32_t f = 1; f < kFrames; ++f) ASSERT_EQ(output[2 * f], c.expected) << c.edit << ", frame " << f;
  }
}

// Solo sources replace what feeds the Audio Out's two slots while its solo flag is set.
TEST_F(Model, ASoloSendsItsSourcesToTheAudioOut) {
  KSModul* top = host.Top();
  KSModul* out = AddAudioOut();
  KSModul* a = Insert(top, kTypeSine);
  KSModul* b = Insert(top, kTypeSine);
  Wire(a, 0, out, 2);
  Wire(b, 0, out, 3);
  struct Case {
    KOutPort *first, *second;
    float *left, *right;
  } const cases[] = {
      {b->GetOutPort(0), nullptr, b->GetOutPort(0)->ValueFor(0), b->GetOutPort(0)->ValueFor(0)},
      {b->GetOutPort(0), a->GetOutPort(0), b->GetOutPort(0)->ValueFor(0), a->GetOutPort(0)->ValueFor(0)},
      {nullptr, nullptr, &EngineZeroCell, &EngineZeroCell},
  };
  for (const Case& c : cases) {
    {
      TStructureChange bracket(top);
      KInPort::SetSoloSources(c.first, c.second);
      out->SetSoloFlag(true);
    }
    EXPECT_EQ(out->GetEngineRecord()->inputs[0][0], c.left);
    EXPECT_EQ(out->GetEngineRecord()->inputs[0][1], c.right);
  }
  {
    TStructureChange bracket(top);
    KInPort::SetSoloSources(b->GetOutPort(0), nullptr);
  }
  // b is still the first solo source when deleted, and deleting it clears that entry.
  top->DeleteChild(b);
  EXPECT_EQ(KInPort::GetSoloSource(0), nullptr) << "a deleted port is no solo source";
  {
    TStructureChange bracket(top);
    out->SetSoloFlag(false);
  }
  // With the solo flag cleared the first slot is fed again from a's wire into in-port 2.
  EXPECT_EQ(out->GetEngineRecord()->inputs[0][0], a->GetOutPort(0)->ValueFor(0));
}
