// Instruments: voice allocation with unison and stealing, the pedals, voice
// counts, tuning down the tree, the source lists and snapshots.
#include "tests/mod/ensemble_fixture.h"
#include "src/engine/module_types.h"

#include "src/engine/voice_state.h"
#include "tests/common/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using ensfix::TEnsembleFixture;

namespace {

// Fixture for instrument tests: each test inserts instruments under the ensemble fixture's Top()
// or another module, then drives notes, pedals and snapshots and reads the resulting voice state.
class Instr : public ::testing::Test, public TEnsembleFixture {
protected:
  // The voices of an instrument that play a note.
  static std::set<int32_t> VoicesOf(const KInstr* instr, int32_t note) {
    // Scans every voice index from 0 to GetVoices()-1 and keeps those whose note matches; the set
    // is empty when nothing plays the note and holds several voices under unison.
    std::set<int32_t> out;
    for (int32_t v = 0; v < instr->GetVoices(); ++v)
      if (instr->GetVoiceNote(v) == note) out.insert(v);
    return out;
  }
  // With no parent the module goes under Top(); the KInstr returned is the one owned by the newly
  // inserted instrument module.
  KInstr* NewInstrument(KSModul* parent = nullptr) {
    KSModul* m = Insert(parent ? parent : Top(), kTypeInstrument);
    return m->GetOwnInstr();
  }
  // An "Off Vel." source of the instrument module, kept in processing as
  // the soloed module; its output is the last release velocity through its
  // table.
  KSModul* OffVelocity(KInstr* instr) {
    KSModul* src = Insert(instr->GetOwner(), kTypeNoteOffVelocity);
    src->Solo();
    return src;
  }
  // Reads the float in the SourceState out word of the given voice; the module must have an engine
  // record, so callers assert that first.
  static float Output(KSModul* m, int32_t voice) {
    return m->GetEngineRecord()->state[voice][QV_WORD_AT(SourceState, out)].f;
  }

  testkit::ScriptedHost boxes;
};

} // namespace

// Six voices is the new instrument's default; notes 60 to 65 fill all six, so note 70 must steal,
// and the expectations show it takes the voice of 60, the oldest.
TEST_F(Instr, TheSeventhNoteOfSixVoicesStealsTheOldest) {
  KInstr* instr = NewInstrument();
  ASSERT_EQ(instr->GetVoices(), 6);
  for (int32_t n = 60; n < 66; ++n) instr->NoteOn(n, 100);
  std::set<int32_t> oldest = VoicesOf(instr, 60);
  ASSERT_EQ(oldest.size(), 1u);
  instr->NoteOn(70, 100);
  EXPECT_EQ(VoicesOf(instr, 70), oldest);
  // Only the oldest note loses its voice; each of 61 to 65 still holds exactly one.
  EXPECT_TRUE(VoicesOf(instr, 60).empty());
  for (int32_t n = 61; n < 66; ++n) EXPECT_EQ(VoicesOf(instr, n).size(), 1u) << n;
  // The next steal takes the next oldest.
  std::set<int32_t> second = VoicesOf(instr, 61);
  // With 60 gone, 61 is now the oldest, so 71 lands on its voice.
  instr->NoteOn(71, 100);
  EXPECT_EQ(VoicesOf(instr, 71), second);
}

TEST_F(Instr, AReleasedVoiceIsTakenBeforeAnyIsStolen) {
  KInstr* instr = NewInstrument();
  for (int32_t n = 60; n < 66; ++n) instr->NoteOn(n, 100);
  std::set<int32_t> freed = VoicesOf(instr, 63);
  // A released voice counts as free at once: the playing count drops from 6 to 5 before any new
  // note arrives.
  instr->NoteOff(63, -64);
  EXPECT_EQ(instr->GetPlayingVoiceCount(), 5);
  instr->NoteOn(80, 100);
  // Note 80 reuses the voice freed by 63 instead of stealing from 60.
  EXPECT_EQ(VoicesOf(instr, 80), freed);
  EXPECT_EQ(VoicesOf(instr, 60).size(), 1u) << "nothing was stolen";
}

TEST_F(Instr, UnisonStealsByRankAndStopsBelowTheMinimum) {
  KInstr* instr = NewInstrument();
  // Eight voices, at most four and at least two per note, so notes 60 and 61 take four voices each
  // and leave none free.
  instr->SetVoices(8, 4, 2);
  ASSERT_EQ(instr->GetMaxUnison(), 4);
  ASSERT_EQ(instr->GetMinUnison(), 2);
  instr->NoteOn(60, 100);
  instr->NoteOn(61, 100);
  // Each note: first voice rank 0, then 3, 2, 1.
  std::multiset<int32_t> ranks;
  for (int32_t v : VoicesOf(instr, 60)) ranks.insert(instr->GetVoiceRank(v));
  EXPECT_EQ(ranks, (std::multiset<int32_t>{0, 1, 2, 3}));
  // Returns the voice of the note with the given rank, or -1 when none has it, which then fails
  // the comparisons below.
  auto voiceWithRank = [&](int32_t note, int32_t rank) {
    for (int32_t v : VoicesOf(instr, note))
      if (instr->GetVoiceRank(v) == rank) return v;
    return -1;
  };
  int32_t olderRank3 = voiceWithRank(60, 3), newerRank3 = voiceWithRank(61, 3);
  int32_t olderRank2 = voiceWithRank(60, 2), newerRank2 = voiceWithRank(61, 2);

  // Note 62 gets three voices: both rank-3 voices and the older rank-2 voice; the older rank-3
  // voice is renumbered rank 0, the others keep ranks 3 and 2.
  instr->NoteOn(62, 100);
  EXPECT_EQ(VoicesOf(instr, 62), (std::set<int32_t>{olderRank3, newerRank3, olderRank2}));
  EXPECT_EQ(instr->GetVoiceRank(olderRank3), 0) << "the older rank-3 voice became the first voice";
  EXPECT_EQ(instr->GetVoiceRank(newerRank3), 3);
  EXPECT_EQ(instr->GetVoiceRank(olderRank2), 2);
  EXPECT_EQ(instr->GetVoiceNote(newerRank2), 61) << "no fourth voice: no rank 3 or more was left";
}

// The top instrument has one voice, so note 61 replaces 60 on voice 0 rather than being dropped.
TEST_F(Instr, OneVoiceWithUnisonStillPlaysEveryNote) {
  KInstr* instr = TopInstr();
  ASSERT_EQ(instr->GetVoices(), 1);
  instr->NoteOn(60, 100);
  instr->NoteOn(61, 100);
  EXPECT_EQ(instr->GetVoiceNote(0), 61);
  // Releasing 61 frees the only voice; note 60 is not brought back.
  instr->NoteOff(61, 0);
  EXPECT_EQ(instr->GetPlayingVoiceCount(), 0);
}

TEST_F(Instr, SustainHoldsReleasedKeysUntilThePedalGoesUp) {
  KInstr* instr = NewInstrument();
  KSModul* offVel = OffVelocity(instr);
  // Output dereferences the engine record, so the soloed source must be in processing.
  ASSERT_NE(offVel->GetEngineRecord(), nullptr);
  instr->NoteOn(60, 100);
  int32_t v = *VoicesOf(instr, 60).begin();
  instr->SustainOn();
  // With sustain down the note-off is held back: the voice keeps note 60 and the off-velocity
  // source still reads 0.
  instr->NoteOff(60, -100);
  EXPECT_EQ(instr->GetVoiceNote(v), 60) << "held by the pedal";
  EXPECT_TRUE(instr->IsHeldBySustain(v));
  EXPECT_FLOAT_EQ(Output(offVel, v), 0.0f) << "no note-off yet";
  instr->NoteOff(61, -100); // a key that plays nothing changes nothing
  // Raising the pedal ends the held note and frees voice v, with a release velocity of 0 rather
  // than the key's -100.
  instr->SustainOff();
  EXPECT_EQ(instr->GetVoiceNote(v), KInstr::kFree);
  EXPECT_FLOAT_EQ(Output(offVel, v), 0.0f) << "the pedal releases with velocity 0";
  // Without the pedal the release velocity passes.
  instr->NoteOn(60, 100);
  v = *VoicesOf(instr, 60).begin();
  // A release velocity of -127 with no pedal down reads 1.0 from the off-velocity source.
  instr->NoteOff(60, -127);
  EXPECT_FLOAT_EQ(Output(offVel, v), 1.0f);
}

// Note 60 sounds when the pedal goes down and stays held after its key is released; note 62 starts
// afterwards and ends at its own note-off.
TEST_F(Instr, SostenutoHoldsOnlyWhatSoundedWhenItWentDown) {
  KInstr* instr = NewInstrument();
  instr->NoteOn(60, 100);
  instr->SostenutoOn();
  instr->NoteOn(62, 100);
  instr->NoteOff(60, -10);
  instr->NoteOff(62, -10);
  EXPECT_EQ(VoicesOf(instr, 60).size(), 1u);
  EXPECT_TRUE(VoicesOf(instr, 62).empty());
  instr->SostenutoOff();
  EXPECT_EQ(instr->GetPlayingVoiceCount(), 0);
}

TEST_F(Instr, AVoiceHeldByBothPedalsEndsWhenTheLastGoesUp) {
  struct Case {
    const char* name;
    bool sustainFirst; // which pedal goes up first
  };
  // A fresh instrument per case, so each pedal order starts with one note held by both pedals.
  for (Case c : {Case{"sustain up first", true}, Case{"sostenuto up first", false}}) {
    KInstr* instr = NewInstrument();
    instr->NoteOn(60, 100);
    instr->SostenutoOn();
    instr->SustainOn();
    instr->NoteOff(60, -10);
    if (c.sustainFirst) instr->SustainOff();
    else instr->SostenutoOff();
    EXPECT_EQ(instr->GetPlayingVoiceCount(), 1) << c.name;
    if (c.sustainFirst) instr->SostenutoOff();
    else instr->SustainOff();
    EXPECT_EQ(instr->GetPlayingVoiceCount(), 0) << c.name << ": no note may hang";
  }
}

TEST_F(Instr, VoiceCountsAndUnisonAreHeldInRange) {
  struct Case {
    int32_t voices, maxU, minU;
    int32_t wantVoices, wantMax, wantMin;
  };
  // Voices are clamped to 64 and raised to at least 1; -1 voices keeps the new instrument's 6. Max
  // unison is capped at the voice count (4, 8 gives 4), and min unison at max unison (max 2, min 5
  // gives min 2).
  const Case cases[] = {
      {70, -1, -1, 64, 1, 1}, {4, 8, 8, 4, 4, 4}, {0, 0, 0, 1, 1, 1},
      {8, 4, 2, 8, 4, 2},     {8, 2, 5, 8, 2, 2}, {-1, 3, -1, 6, 3, 1},
  };
  for (const Case& c : cases) {
    KInstr* instr = NewInstrument();
    instr->SetVoices(c.voices, c.maxU, c.minU);
    EXPECT_EQ(instr->GetVoices(), c.wantVoices) << c.voices;
    EXPECT_EQ(instr->GetMaxUnison(), c.wantMax) << c.voices;
    EXPECT_EQ(instr->GetMinUnison(), c.wantMin) << c.voices;
  }
}

TEST_F(Instr, ANewVoiceCountRebuildsProcessingAndFreesEveryVoice) {
  KInstr* instr = NewInstrument();
  // A soloed pitch source keeps a record in processing whose voice count follows the instrument's.
  KSModul* pitch = Insert(instr->GetOwner(), kTypeNotePitch);
  pitch->Solo();
  ASSERT_NE(pitch->GetEngineRecord(), nullptr);
  ASSERT_EQ(pitch->GetEngineRecord()->voices, 6);
  instr->NoteOn(60, 100);
  instr->SustainOn();
  // Going from 6 to 10 voices rebuilds the record with 10 voices, frees the held note and clears
  // the sustain state.
  instr->SetVoices(10, -1, -1);
  EXPECT_EQ(pitch->GetEngineRecord()->voices, 10);
  EXPECT_EQ(instr->GetPlayingVoiceCount(), 0);
  EXPECT_FALSE(instr->IsSustainDown());
  // The rebuild takes the pitch source out of the note-on list and puts it back, so the count is
  // one again, not zero or two.
  EXPECT_EQ(instr->GetSourceCount(KInstr::kNoteOnList), 1) << "the rebuilt source joined its list again";
}

TEST_F(Instr, MidiChannelIsClampedAndTheReceiverMoves) {
  KInstr* instr = NewInstrument();
  TMidiInOut& midi = Midi();
  struct Case {
    int32_t set, want;
  };
  // Channel 0 is raised to 1 and 17 lowered to 16; receivers are listed by channel minus one, so
  // channel 5 is index 4.
  for (Case c : {Case{0, 1}, Case{17, 16}, Case{5, 5}}) {
    instr->SetMidiChannel(c.set);
    EXPECT_EQ(instr->GetMidiChannel(), c.want);
    // Counts every listing of this instrument over all 16 receiver lists, so one that stayed
    // behind on an old channel would show up.
    int32_t listed = 0;
    for (int32_t ch = 0; ch < 16; ++ch)
      for (int32_t i = 0; i < midi.GetReceiverCount(ch); ++i)
        if (midi.GetReceiver(ch, i) == instr) {
          ++listed;
          EXPECT_EQ(ch, c.want - 1);
        }
    EXPECT_EQ(listed, 1) << "listed once, on its channel";
  }
  // The last channel set was 5, so list 4 must be empty once the instrument module is deleted.
  Top()->DeleteChild(instr->GetOwner());
  EXPECT_EQ(midi.GetReceiverCount(4), 0) << "a destroyed instrument no longer listens";
}

TEST_F(Instr, TuneFlowsDownTheInstrumentTreeThroughMacros) {
  KInstr* child = NewInstrument();
  KSModul* macro = Insert(child->GetOwner(), kTypeMacro);
  KInstr* nested = NewInstrument(macro);
  // The child's tune is the parent's plus its own: 2.0 + 0.5 = 2.5; the nested instrument under
  // the macro has no own tune and gets 2.5 as well.
  TopInstr()->SetTune(2.0f, false);
  child->SetTune(0.5f, false);
  EXPECT_FLOAT_EQ(child->GetTune(), 2.5f);
  EXPECT_FLOAT_EQ(nested->GetTune(), 2.5f);
  // A new parent tune of -1.0 gives -1.0 + 0.5 = -0.5 down the tree, while the child's own tune
  // stays 0.5.
  TopInstr()->SetTune(-1.0f, false);
  EXPECT_FLOAT_EQ(child->GetTune(), -0.5f);
  EXPECT_FLOAT_EQ(nested->GetTune(), -0.5f);
  EXPECT_FLOAT_EQ(child->GetOwnTune(), 0.5f);
}

TEST_F(Instr, AFullSourceListRefusesTheNextEntry) {
  KInstr* instr = NewInstrument();
  // One more record than the list can hold, so the last one is the refused entry.
  std::vector<TEngineRecord> records(KInstr::kMaxSources + 1);
  for (int32_t i = 0; i < KInstr::kMaxSources; ++i) instr->AddSnapControl(&records[i]);
  // The refused entry throws TError and leaves the list at kMaxSources entries.
  EXPECT_THROW(instr->AddSnapControl(&records.back()), TError);
  EXPECT_STREQ(LastError()->Expand().CStr(), "Sorry - too many modules in this ensemble");
  EXPECT_EQ(instr->GetSourceCount(KInstr::kSnapList), KInstr::kMaxSources);
  // Removing entry 0 shifts the rest down by one, so records[1] is now first.
  instr->RemoveSource(&records[0]);
  EXPECT_EQ(instr->GetSource(KInstr::kSnapList, 0), &records[1]) << "later entries move down";
  for (int32_t i = 1; i < KInstr::kMaxSources; ++i) instr->RemoveSource(&records[i]);
  EXPECT_EQ(instr->GetSourceCount(KInstr::kSnapList), 0);
}

TEST_F(Instr, SourcesJoinTheirListsByType) {
  // One voice: the polyphonic sources may feed the mono scopes.
  KInstr* instr = TopInstr();
  KSModul* owner = instr->GetOwner();
  // A gate joins both the note-on and note-off lists, a pitch joins note-on, and a controller
  // joins the controller and snap lists.
  KSModul* gate = Insert(owner, kTypeGate);
  FeedScope(gate, owner);
  KSModul* pitch = Insert(owner, kTypeNotePitch);
  FeedScope(pitch, owner);
  KSModul* ctl = Insert(owner, kTypeController);
  FeedScope(ctl, owner);
  // The pitch goes to the front: it runs before the gate of the same note.
  ASSERT_EQ(instr->GetSourceCount(KInstr::kNoteOnList), 2);
  EXPECT_EQ(instr->GetSource(KInstr::kNoteOnList, 0), pitch->GetEngineRecord());
  EXPECT_EQ(instr->GetSource(KInstr::kNoteOffList, 0), gate->GetEngineRecord());
  EXPECT_EQ(instr->GetSource(KInstr::kControllerList, 0), ctl->GetEngineRecord());
  EXPECT_EQ(instr->GetSource(KInstr::kSnapList, 0), ctl->GetEngineRecord());
  // Deleting the gate removes it from each list it joined, leaving only the pitch in note-on.
  owner->DeleteChild(gate);
  EXPECT_EQ(instr->GetSourceCount(KInstr::kNoteOnList), 1);
  EXPECT_EQ(instr->GetSourceCount(KInstr::kNoteOffList), 0);
}

TEST_F(Instr, SnapshotsStoreAndRecallControlsAndUnison) {
  KInstr* instr = TopInstr();
  // The top instrument starts with one voice, and max unison is capped at the voice count, so
  // eight voices are needed before unison 4 can be stored.
  instr->SetVoices(8, -1, -1);
  KSModul* fader = Insert(Top(), kTypeFader);
  ASSERT_NE(fader->GetEngineRecord(), nullptr) << "a fader is always processed";
  fader->SetControlStep(10);
  instr->SetVoices(-1, 4, 2);
  // Snapshot 3 stores fader step 10 with unison 4 and 2 under the name "Soft" and becomes the
  // current snapshot.
  instr->StoreSnap(3, TStr("Soft"));
  EXPECT_TRUE(instr->IsSnapStored(3));
  EXPECT_EQ(instr->GetSnapName(3), TStr("Soft"));
  EXPECT_EQ(instr->GetCurrentSnap(), 3);

  fader->SetControlStep(100);
  instr->SetVoices(-1, 1, 1);
  instr->StoreSnap(4, TStr());
  EXPECT_TRUE(instr->GetSnapName(4).IsEmpty());
  // Recalling 3 brings back step 10 and unison 4 and 2, counts one recall and leaves the recall
  // depth back at 0 on return.
  instr->RecallSnap(3, nullptr, false);
  EXPECT_EQ(fader->GetControlStep(), 10);
  EXPECT_EQ(instr->GetMaxUnison(), 4);
  EXPECT_EQ(instr->GetMinUnison(), 2);
  EXPECT_EQ(instr->GetCurrentSnap(), 3);
  EXPECT_EQ(instr->GetRecallCount(), 1);
  EXPECT_EQ(KInstr::GetRecallDepth(), 0);

  // An isolated control keeps its value.
  fader->SetSnapIsolate(true);
  instr->RecallSnap(4, nullptr, false);
  EXPECT_EQ(fader->GetControlStep(), 10);
  fader->SetSnapIsolate(false);
  instr->RecallSnap(4, nullptr, false);
  EXPECT_EQ(fader->GetControlStep(), 100);

  instr->DeleteSnap(3);
  EXPECT_FALSE(instr->IsSnapStored(3));
  EXPECT_TRUE(instr->GetSnapName(3).IsEmpty());
}

TEST_F(Instr, RecallingAnUnstoredSnapshotOnlySetsTheNumberAndSendsTheProgram) {
  KInstr* instr = TopInstr();
  KSModul* fader = Insert(Top(), kTypeFader);
  fader->SetControlStep(20);
  // Program changes go out on MIDI channel 3, which the packed message below encodes as 0xC2.
  instr->SetMidiChannel(3);
  instr->SetPanelToMidiOut(true);
  Midi().sent.clear();
  // Snapshot 9 was never stored: only its number is taken and one program change is sent, with no
  // recall counted.
  instr->RecallSnap(9, nullptr, false);
  EXPECT_EQ(instr->GetCurrentSnap(), 9);
  EXPECT_EQ(fader->GetControlStep(), 20);
  EXPECT_EQ(instr->GetRecallCount(), 0);
  ASSERT_EQ(Midi().sent.size(), 1u);
  EXPECT_EQ(Midi().sent[0].first, 0);
  // Status byte 0xC2 in the low byte and program 9 in the next byte.
  EXPECT_EQ(Midi().sent[0].second, 0xC2u | (9u << 8));
  // Out-of-range numbers change nothing.
  instr->RecallSnap(128, nullptr, false);
  instr->RecallSnap(-1, nullptr, false);
  EXPECT_EQ(instr->GetCurrentSnap(), 9);
}

TEST_F(Instr, ChildInstrumentsFollowTheParentsSnapshotsThroughTheirMap) {
  KInstr* top = TopInstr();
  KSModul* macro = Insert(Top(), kTypeMacro);
  KInstr* child = NewInstrument(macro);
  KSModul* fader = Insert(child->GetOwner(), kTypeFader);
  // The program map must be on for the parent's store to record the child's current snapshot.
  child->SetProgramMapEnabled(true);
  fader->SetControlStep(30);
  child->StoreSnap(7, TStr());
  // The child's current snapshot is 7 at this point, so the parent's snapshot 1 maps to the
  // child's 7.
  top->StoreSnap(1, TStr());
  EXPECT_EQ(child->GetParentSnapMap(1), 7) << "the parent's store records the child's snapshot";
  fader->SetControlStep(90);
  top->RecallSnap(1, nullptr, false);
  EXPECT_EQ(child->GetCurrentSnap(), 7);
  EXPECT_EQ(fader->GetControlStep(), 30);
  // A parent snapshot without a map entry leaves the child alone.
  fader->SetControlStep(90);
  // Parent snapshot 2 was never stored, so no map entry exists and the child's fader keeps 90.
  top->RecallSnap(2, nullptr, false);
  EXPECT_EQ(fader->GetControlStep(), 90);
  // Turning the map off clears its entries, so slot 1 reads -1.
  child->SetProgramMapEnabled(false);
  EXPECT_EQ(child->GetParentSnapMap(1), -1);
}
