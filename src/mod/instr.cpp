/*
 * Keeps the state of one instrument (KInstr) and answers its MIDI events. A ring of voices hands
 * out and steals voices for notes, with unison and the sustain and sostenuto pedals. For each kind
 * of event, fixed-size lists of engine records say which handlers receive it. Snapshots store and
 * recall control steps along with unison and spread, and a recall passes on to the instruments
 * nested below. Panel-wide options are pushed to every panel control. Both the MIDI thread and the
 * GUI thread change this state, so changes are made under the engine mutex. The KSModul functions
 * at the end create the instrument a module owns and find the one it runs in.
 */
#include "src/mod/instr.h"
#include "src/engine/module_types.h"

#include "src/engine/audioio.h"
#include "src/mod/midi_port.h"
#include "src/mod/mod.h"

#include <algorithm>
#include <cmath>

// Thrown by Append and AddSource when a source list would grow past kMaxSources.
QV_MESSAGE(TooManyModules, "Sorry - too many modules in this ensemble")

namespace {

// Counts the snapshot recalls under way across all instruments; it is atomic because recalls run
// on both the MIDI and the GUI thread, and GetRecallDepth reads it.
std::atomic<int32_t> recallDepth{0};

// Holds the engine's mutex: the MIDI thread and the GUI thread both reach an
// instrument, and the block loop reads what they change.
class TEngineMutex {
public:
  // The lock is taken when the object is built and released when it leaves scope, so a local
  // TEngineMutex guards the rest of its block.
  TEngineMutex() : guard_(EngineCriticalSection()) {}

private:
  TLockGuard guard_;
};

// A null owner visits nothing, and an empty panel slot is skipped.
template <class Fn> void ForEachPanelModule(KSModul* owner, Fn&& fn) {
  if (!owner) return;
  for (int32_t i = 0; i < owner->GetPanelModuleCount(); ++i)
    if (KSModul* m = owner->GetPanelModule(i)) fn(m);
}

// The instrument modules that an instrument owns directly: its children and
// the children of its macros, without entering nested instruments.
template <class Fn> void ForEachChildInstr(KSModul* module, Fn&& fn) {
  // Recursion goes into macros only: a nested instrument is handed to fn, but its own children are
  // not visited. Callers such as SetTune reach deeper levels because fn calls the same function on
  // that child.
  for (int32_t i = 0; i < module->GetChildCount(); ++i) {
    KSModul* child = module->GetChild(i);
    if (child->IsCategory(kCatInstrument)) {
      if (KInstr* instr = child->GetOwnInstr()) fn(instr);
    } else if (child->IsCategory(kCatMacro)) {
      ForEachChildInstr(child, fn);
    }
  }
}

// For as long as a recall sends control steps, both counters are raised, so code that reads
// StructureChangeDepth or the recall depth sees the recall under way; they are lowered in the
// reverse order.
struct TRecallScope {
  TRecallScope() {
    recallDepth.fetch_add(1);
    StructureChangeDepth.fetch_add(1);
  }
  ~TRecallScope() {
    StructureChangeDepth.fetch_sub(1);
    recallDepth.fetch_sub(1);
  }
};

} // namespace

int32_t KInstr::GetRecallDepth() { return recallDepth.load(); }

// An instrument whose owner has a parent starts with 6 voices; the top one starts with 1. With a
// MIDI driver present it registers on channel index 0, and registeredChannel_ records that so
// later removals use the right channel.
KInstr::KInstr(KSModul* owner) : owner_(owner), voices_(owner && owner->GetParent() ? 6 : 1) {
  std::fill(std::begin(snapMaxUnison_), std::end(snapMaxUnison_), 1);
  std::fill(std::begin(snapMinUnison_), std::end(snapMinUnison_), 1);
  std::fill(std::begin(snapSpread_), std::end(snapSpread_), 0.05f);
  std::fill(std::begin(parentMap_), std::end(parentMap_), -1);
  BuildRing();
  if (IMidiInOut* midi = Midi()) {
    midi->AddReceiver(this, 0);
    registeredChannel_ = 0;
  }
}

KInstr::~KInstr() {
  DestructorBody([this] {
    // Unregisters from the channel it last joined; -1 means it never registered.
    if (registeredChannel_ >= 0)
      if (IMidiInOut* midi = Midi()) midi->RemoveReceiver(this, registeredChannel_);
    // The host learns that the instrument is gone.
    if (owner_ && owner_->GetHost()) owner_->GetHost()->InstrGone(this);
  });
}

// Null when there is no owner or no host.
IMidiInOut* KInstr::Midi() const { return owner_ && owner_->GetHost() ? owner_->GetHost()->GetMidi() : nullptr; }

// ---------------------------------------------------------------------------
// The voice ring: voices from the head forward to the last free voice are
// free, in the order they became free; the voices behind the head are in use,
// newer notes nearer the head.

void KInstr::BuildRing() {
  // All kMaxVoices notes are cleared, but the ring links only the first voices_. For voices_=3:
  // next runs 0→1→2→0, prev_[0]=2, head_=0 and lastFree_=2, so every voice is free.
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    note_[v] = kFree;
    heldSustain_[v] = heldSostenuto_[v] = 0;
  }
  for (int32_t v = 0; v < voices_; ++v) {
    next_[v] = v + 1 < voices_ ? v + 1 : 0;
    prev_[v] = v > 0 ? v - 1 : voices_ - 1;
  }
  lastFree_ = voices_ - 1;
  head_ = 0;
}

// Leaves v's own links stale; every caller relinks v right away.
void KInstr::Unlink(int32_t v) {
  next_[prev_[v]] = next_[v];
  prev_[next_[v]] = prev_[v];
}

void KInstr::LinkBetween(int32_t v, int32_t p, int32_t n) {
  next_[p] = v;
  prev_[v] = p;
  next_[v] = n;
  prev_[n] = v;
}

void KInstr::MoveAfter(int32_t v, int32_t p) {
  // These early returns matter: with next_[p]==v, unlinking and then linking between p and
  // next_[p] would join v to itself.
  if (v == p || next_[p] == v) return;
  Unlink(v);
  LinkBetween(v, p, next_[p]);
}

void KInstr::MoveBefore(int32_t v, int32_t a) {
  if (v == a || prev_[a] == v) return;
  Unlink(v);
  LinkBetween(v, prev_[a], a);
}

// Free path: the head is taken and head_ moves on, and lastFree_=-1 marks that no voice is free.
// The taken voice is put just before `after`, so a note's unison voices end up side by side in the
// used part.
int32_t KInstr::TakeVoice(int32_t k, int32_t after) {
  if (lastFree_ >= 0) {
    int32_t h = head_;
    if (h == lastFree_) lastFree_ = -1;
    head_ = next_[h];
    if (h != after) MoveBefore(h, after);
    return h;
  }
  // Steal: from the voice before `after` back to the head, the highest rank
  // wins; among equal ranks the older (met later).
  int32_t stop = prev_[head_];
  int32_t best = -1;
  int32_t v = prev_[after];
  do {
    // ">=" lets a voice met later (an older one) replace an earlier one of equal rank.
    if (best < 0 || rank_[v] >= rank_[best]) best = v;
    v = prev_[v];
  } while (v != stop);
  if (best < 0) return -1;
  // From the minUnison_-th voice on, a voice is stolen only from one of rank at least k. For
  // example, with minUnison_=1 and k=2, a best rank of 0 refuses, and NoteOn stops with fewer
  // unison voices.
  if (k >= minUnison_ && k > rank_[best]) return -1;
  if (best == head_) head_ = next_[head_];
  MoveBefore(best, after);
  return best;
}

void KInstr::Release(int32_t v) {
  // When no voice is free, the released voice becomes head_ and the only free voice; otherwise it
  // goes after the last free one. Either way, TakeVoice reuses the voice that was freed longest
  // ago.
  if (lastFree_ < 0) {
    MoveBefore(v, head_);
    head_ = v;
  } else {
    MoveAfter(v, lastFree_);
  }
  lastFree_ = v;
}

void KInstr::EndVoice(int32_t v, int32_t velocity) {
  // The note-off handlers run while the voice still holds its note and rank.
  for (int32_t i = 0; i < counts_[kNoteOffList]; ++i)
    handlers_[kNoteOffList][i](records_[kNoteOffList][i], note_[v], velocity, v, rank_[v]);
  Release(v);
  note_[v] = kFree;
}

void KInstr::NoteOn(int32_t note, int32_t velocity) {
  int32_t t = head_;
  // t chains the voices, so each unison voice is placed relative to the one before. A refused
  // steal ends the loop, and the voices already taken keep playing.
  for (int32_t k = 0; k < maxUnison_; ++k) {
    t = TakeVoice(k, t);
    if (t < 0) return;
    note_[t] = note;
    // The first voice has rank 0 and the extras count down. With maxUnison_=3 the ranks are 0, 2,
    // 1, so extra unison voices are the first to be stolen.
    rank_[t] = k == 0 ? 0 : maxUnison_ - k;
    for (int32_t i = 0; i < counts_[kNoteOnList]; ++i)
      handlers_[kNoteOnList][i](records_[kNoteOnList][i], note, velocity, t, rank_[t]);
    heldSustain_[t] = heldSostenuto_[t] = 0;
  }
}

void KInstr::NoteOff(int32_t note, int32_t velocity) {
  // Every voice that holds the note is ended, so all its unison voices stop together. While
  // sustain is down, the voice is marked held instead.
  for (int32_t v = 0; v < voices_; ++v) {
    if (note_[v] != note) continue;
    heldSustain_[v] = sustainDown_;
    if (!heldSustain_[v] && !heldSostenuto_[v]) EndVoice(v, velocity);
  }
}

void KInstr::SustainOn() { sustainDown_ = 1; }

void KInstr::SustainOff() {
  sustainDown_ = 0;
  for (int32_t v = 0; v < voices_; ++v) {
    if (!heldSustain_[v]) continue;
    // The mark goes in every case: a voice also held by sostenuto must end
    // when that pedal goes up, not stay held by a pedal that is up.
    heldSustain_[v] = 0;
    if (!heldSostenuto_[v] && note_[v] != kFree) EndVoice(v, 0);
  }
}

void KInstr::SostenutoOn() {
  // Holds only the voices sounding now; notes that start later are not held by this press.
  for (int32_t v = 0; v < voices_; ++v)
    if (note_[v] != kFree) heldSostenuto_[v] = 1;
}

void KInstr::SostenutoOff() {
  for (int32_t v = 0; v < voices_; ++v) {
    if (!heldSostenuto_[v]) continue;
    heldSostenuto_[v] = 0;
    if (!heldSustain_[v] && note_[v] != kFree) EndVoice(v, 0);
  }
}

void KInstr::PolyPressure(int32_t note, int32_t value) {
  // Each unison voice of the note gets the pressure, with its own voice index and rank.
  for (int32_t v = 0; v < voices_; ++v) {
    if (note_[v] != note) continue;
    for (int32_t i = 0; i < counts_[kPolyPressureList]; ++i)
      handlers_[kPolyPressureList][i](records_[kPolyPressureList][i], note, value, v, rank_[v]);
  }
}

void KInstr::Controller(int32_t controller, int32_t value) {
  // Controller handlers have no voice, so they get 0 for voice and rank.
  for (int32_t i = 0; i < counts_[kControllerList]; ++i)
    handlers_[kControllerList][i](records_[kControllerList][i], controller, value, 0, 0);
}

void KInstr::PitchBend(int32_t lsb, int32_t msb) {
  // AddSource puts pitch-bend records in with no handler; this fixed source routine is called for
  // each one. Channel pressure and program change work the same way.
  for (int32_t i = 0; i < counts_[kPitchBendList]; ++i) PitchBendSource(records_[kPitchBendList][i], lsb, msb);
}

void KInstr::ChannelPressure(int32_t value) {
  for (int32_t i = 0; i < counts_[kChannelPressureList]; ++i)
    ChannelPressureSource(records_[kChannelPressureList][i], value);
}

void KInstr::ProgramChange(int32_t program) {
  for (int32_t i = 0; i < counts_[kProgramList]; ++i) ProgramChangeSource(records_[kProgramList][i], program);
}

int32_t KInstr::GetPlayingVoiceCount() const {
  int32_t n = 0;
  for (int32_t v = 0; v < voices_; ++v)
    if (note_[v] != kFree) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// Voices, tune, channel

void KInstr::SetVoiceCount(int32_t voices) {
  // Rebuilding the ring frees every voice without calling note-off handlers, and sustain counts as
  // up afterwards.
  TEngineMutex lock;
  voices_ = std::clamp(voices, 1, kMaxVoices);
  maxUnison_ = std::min(maxUnison_, voices_);
  minUnison_ = std::min(minUnison_, maxUnison_);
  BuildRing();
  sustainDown_ = 0;
}

void KInstr::SetVoices(int32_t voices, int32_t maxUnison, int32_t minUnison) {
  // -1 leaves that value as it is.
  if (voices != -1) {
    voices = std::clamp(voices, 1, kMaxVoices);
    // With an owner, the whole top tree is taken out of the engine while the ring changes size and
    // then put back, inside a structure-change bracket.
    if (voices != voices_ && owner_) {
      // Every module of the ensemble rebuilds its per-voice data.
      TStructureChange bracket(owner_);
      KSModul* top = owner_->GetTop();
      top->DetachFromEngine();
      voices_ = voices;
      BuildRing();
      sustainDown_ = 0;
      top->AttachToEngine();
    } else if (voices != voices_) {
      SetVoiceCount(voices);
    }
  }
  TEngineMutex lock;
  // The clamps keep 1 ≤ minUnison_ ≤ maxUnison_ ≤ voices_. For example, voices_=4 with max 6 and
  // min 5 gives 4 and 4.
  if (maxUnison != -1) maxUnison_ = std::max(maxUnison, 1);
  maxUnison_ = std::min(maxUnison_, voices_);
  if (minUnison != -1) minUnison_ = std::max(minUnison, 1);
  minUnison_ = std::min(minUnison_, maxUnison_);
}

void KInstr::SetTune(float value, bool inheritOnly) {
  TEngineMutex lock;
  // inheritOnly keeps ownTune_ and only works the sum out again. With a parent tune_ of 2 and an
  // own value of -0.5, tune_ becomes 1.5, and each nested instrument then recomputes its own sum
  // in turn.
  if (!inheritOnly) ownTune_ = value;
  KSModul* parent = owner_ ? owner_->GetParent() : nullptr;
  KInstr* parentInstr = parent ? parent->GetInstr() : nullptr;
  tune_ = parentInstr ? parentInstr->tune_ + ownTune_ : ownTune_;
  if (owner_) ForEachChildInstr(owner_, [](KInstr* child) { child->SetTune(0.0f, true); });
}

void KInstr::SetControllerMode(bool on) {
  // exchange makes the change and the test one step, so a repeated call does nothing and does not
  // notify the host.
  if (controllerMode_.exchange(on ? 1 : 0) == (on ? 1 : 0)) return;
  if (!on) {
    // Learning ended (learnt, or switched off): the next one starts from the
    // control the user moves or selects then. The MIDI thread comes here
    // holding the lock already.
    TEngineMutex lock;
    ForEachPanelModule(owner_, [](KSModul* m) { m->SetLearnMark(false); });
  }
  if (KModelHost* host = owner_ ? owner_->GetHost() : nullptr) host->InstrumentStateChanged();
}

void KInstr::MarkForLearning(KSModul* control) {
  // Only in controller mode, and only for a control on this instrument's panel. The membership
  // check runs without the lock.
  if (!GetControllerMode() || !owner_ || !control) return;
  bool listed = false;
  ForEachPanelModule(owner_, [&](KSModul* m) { listed = listed || m == control; });
  if (!listed) return;
  // One control at a time; the MIDI thread reads the marks under this lock.
  TEngineMutex lock;
  ForEachPanelModule(owner_, [control](KSModul* m) { m->SetLearnMark(m == control); });
}

void KInstr::SetMidiChannel(int32_t channel) {
  // Channels 1..16 become indices 0..15 and values out of range are clamped (0 gives 0, 20 gives
  // 15). Nothing happens when the instrument is already registered on that index.
  int32_t index = std::clamp(channel, 1, 16) - 1;
  if (index == channel_ && registeredChannel_ == index) return;
  IMidiInOut* midi = Midi();
  if (midi && registeredChannel_ >= 0) midi->RemoveReceiver(this, registeredChannel_);
  channel_ = index;
  registeredChannel_ = -1;
  if (midi) {
    midi->AddReceiver(this, channel_);
    registeredChannel_ = channel_;
  }
}

void KInstr::SetUnisonSpread(float spread) {
  TEngineMutex lock;
  spread_ = spread;
}

uint32_t KInstr::SpreadFileSteps(float spread) {
  // Spread in steps of 0.0005, rounded and clamped to 0..0xFFFF. For example, 0.05 gives 100, and
  // a negative spread gives 0.
  return uint32_t(std::clamp(int32_t(std::lround(double(spread) / 0.0005)), 0, 0xFFFF));
}

void KInstr::SetNoteShift(int32_t shift) {
  TEngineMutex lock;
  noteShift_ = shift;
}

void KInstr::SetSustainController(int32_t number) {
  TEngineMutex lock;
  // Only the low seven bits are kept, so 130 becomes 2.
  sustainController_ = number & 127;
}

void KInstr::SetHoldController(int32_t number) {
  TEngineMutex lock;
  holdController_ = number & 127;
}

void KInstr::SetSnapRecallByMidi(bool on) {
  TEngineMutex lock;
  recallByMidi_ = on ? 1 : 0;
}

void KInstr::SetKeyRange(int32_t lower, int32_t upper) {
  TEngineMutex lock;
  // Each end is clamped by itself; lower is not forced to stay at or below upper.
  lowerKey_ = std::clamp(lower, 0, 127);
  upperKey_ = std::clamp(upper, 0, 127);
}

// ---------------------------------------------------------------------------
// Instrument-wide panel settings

void KInstr::SetAllIncremental(bool on) {
  // Does nothing when the option is already as asked; otherwise every panel control gets the
  // setting.
  if (int32_t(on) == allIncremental_) return;
  TEngineMutex lock;
  ForEachPanelModule(owner_, [on](KSModul* m) { m->SetIncremental(on); });
  allIncremental_ = on;
}

void KInstr::SetPanelToMidiOut(bool on) {
  if (int32_t(on) == panelToMidi_) return;
  TEngineMutex lock;
  ForEachPanelModule(owner_, [on](KSModul* m) { m->SetPanelToMidiOut(on); });
  panelToMidi_ = on;
}

void KInstr::SetRemoteToMidiOut(bool on) {
  if (int32_t(on) == remoteToMidi_) return;
  TEngineMutex lock;
  ForEachPanelModule(owner_, [on](KSModul* m) { m->SetRemoteToMidiOut(on); });
  remoteToMidi_ = on;
}

// The instrument's setting is each control's own soft-takeover word, which
// the controls keep in files; the instrument only remembers what it set last.
void KInstr::SetSoftTakeover(bool on) {
  if (int32_t(on) == softTakeover_) return;
  TEngineMutex lock;
  ForEachPanelModule(owner_, [on](KSModul* m) { m->SetSoftTakeover(on); });
  softTakeover_ = on;
}

void KInstr::TakeOptionsFromControls() {
  // An option counts as on only when at least one control it applies to exists and every such
  // control has it. With no such control it is 0.
  struct TCount {
    int32_t reached = 0, on = 0;
    void Add(bool reaches, bool has) {
      reached += reaches ? 1 : 0;
      on += reaches && has ? 1 : 0;
    }
    int32_t All() const { return reached > 0 && on == reached ? 1 : 0; }
  } incremental, panelOut, remoteOut, soft;
  ForEachPanelModule(owner_, [&](KSModul* m) {
    // Only faders count for incremental.
    incremental.Add(m->IsType(kTypeFader), m->IsIncremental());
    panelOut.Add(m->IsPanelControl(), m->IsPanelToMidiOut());
    remoteOut.Add(m->IsPanelControl(), m->IsRemoteToMidiOut());
    // The sync source keeps its pulse length where the others keep this.
    soft.Add((m->IsCategory(kCatSource) || m->IsCategory(kCatSwitch)) && !m->IsType(kTypeClockSync),
             m->IsSoftTakeover());
  });
  TEngineMutex lock;
  allIncremental_ = incremental.All();
  panelToMidi_ = panelOut.All();
  remoteToMidi_ = remoteOut.All();
  softTakeover_ = soft.All();
}

// ---------------------------------------------------------------------------
// Source lists

void KInstr::Append(int32_t list, TEngineRecord* record, TSourceHandler handler, bool front) {
  int32_t& n = counts_[list];
  // Throws before changing anything, so a full list stays as it was.
  if (n >= kMaxSources) ThrowError(&TooManyModules());
  // front puts the record at index 0 and shifts the others up, so it runs before the handlers
  // already in the list.
  if (front) {
    for (int32_t i = n; i > 0; --i) {
      records_[list][i] = records_[list][i - 1];
      handlers_[list][i] = handlers_[list][i - 1];
    }
    records_[list][0] = record;
    handlers_[list][0] = handler;
  } else {
    records_[list][n] = record;
    handlers_[list][n] = handler;
  }
  ++n;
}

void KInstr::RemoveFrom(int32_t list, TEngineRecord* record) {
  int32_t& n = counts_[list];
  // Removes only the first match; a record that is not in the list leaves it unchanged. The freed
  // tail slot is cleared.
  for (int32_t i = 0; i < n; ++i) {
    if (records_[list][i] != record) continue;
    for (int32_t j = i; j + 1 < n; ++j) {
      records_[list][j] = records_[list][j + 1];
      handlers_[list][j] = handlers_[list][j + 1];
    }
    --n;
    records_[list][n] = nullptr;
    handlers_[list][n] = nullptr;
    return;
  }
}

void KInstr::AddSource(KSModul* module) {
  // A module without an engine record joins nothing.
  TEngineRecord* r = module ? module->GetEngineRecord() : nullptr;
  if (!r) return;
  struct TEntry {
    int32_t list;
    TSourceHandler handler;
    bool front;
  };
  // At most three entries are ever made (note remote: note-on, note-off and snapshot), so four
  // slots are enough.
  TEntry entries[4];
  int32_t count = 0;
  auto add = [&](int32_t list, TSourceHandler handler, bool front = false) {
    entries[count++] = {list, handler, front};
  };
  bool clock = false;
  bool notify = false;
  if (module->IsPanelControl()) {
    if (module->IsRemote()) {
      switch (module->GetRemoteKind()) {
      case kRemoteByController: add(kControllerList, RemoteControlHandler); break;
      case kRemoteByPolyPressure: add(kPolyPressureList, RemoteControlHandler); break;
      case kRemoteByNote:
        add(kNoteOnList, RemoteControlHandler);
        add(kNoteOffList, RemoteControlHandler);
        break;
      default: break;
      }
    }
    if (!module->IsSnapIsolate()) add(kSnapList, nullptr);
    notify = module->IsPanelToMidiOut();
  } else if (module->IsCategory(kCatSource)) {
    int32_t type = module->GetTypeIndex();
    TSourceHandler h = FindSourceHandler(type);
    switch (type) {
    case kTypeSingleTriggerGate.type: case kTypeGate.type: case kTypeSelectedNoteGate.type:
      add(kNoteOnList, h);
      add(kNoteOffList, h);
      break;
    case kTypeNoteOnVelocity.type: add(kNoteOnList, h); break;
    // Pitch and spread sources go first, so they run before the other note-on handlers of the same
    // voice.
    case kTypeNotePitch.type: case kTypeSpread.type: add(kNoteOnList, h, true); break;
    case kTypeNoteOffVelocity.type: add(kNoteOffList, h); break;
    case kTypePolyPressure.type: add(kPolyPressureList, h); break;
    case kTypeSelectedPolyPressure.type:
      add(kPolyPressureList, h);
      if (!module->IsSnapIsolate()) add(kSnapList, nullptr);
      break;
    case kTypePitchBend.type: add(kPitchBendList, nullptr); break;
    case kTypeController.type:
      add(kControllerList, h);
      if (!module->IsSnapIsolate()) add(kSnapList, nullptr);
      break;
    case kTypeChannelPressure.type: add(kChannelPressureList, nullptr); break;
    case kTypeProgramChange.type: add(kProgramList, nullptr); break;
    case kTypeClockStartStop.type: case kTypeClockStartStopTwin.type: clock = true; break;
    default: break;
    }
  }
  TEngineMutex lock;
  // A module joins all of its lists or none of them.
  for (int32_t i = 0; i < count; ++i) {
    int32_t need = 0;
    for (int32_t j = 0; j < count; ++j) need += entries[j].list == entries[i].list;
    if (counts_[entries[i].list] + need > kMaxSources) ThrowError(&TooManyModules());
  }
  for (int32_t i = 0; i < count; ++i) Append(entries[i].list, r, entries[i].handler, entries[i].front);
  if (clock && owner_ && owner_->GetHost())
    if (IAudioInOut* audio = owner_->GetHost()->GetAudio()) audio->AddClockListener(r);
  // A control that sends its panel moves to MIDI out reports its current step once, when it joins.
  if (notify) module->NotifyOwner(module->GetControlStep());
}

void KInstr::RemoveSource(TEngineRecord* record) {
  if (!record) return;
  {
    TEngineMutex lock;
    // Removes the record from lists 0 to 7 in this order. Its clock listener is removed whether or
    // not it had one.
    static const int32_t kOrder[] = {0, 1, 2, 3, 4, 5, 7, 6};
    for (int32_t list : kOrder) RemoveFrom(list, record);
  }
  if (owner_ && owner_->GetHost())
    if (IAudioInOut* audio = owner_->GetHost()->GetAudio()) audio->RemoveClockListener(record);
}

void KInstr::AddSnapControl(TEngineRecord* record) {
  if (!record) return;
  TEngineMutex lock;
  Append(kSnapList, record, nullptr);
}

void KInstr::RemoveSnapControl(TEngineRecord* record) {
  TEngineMutex lock;
  RemoveFrom(kSnapList, record);
}

// ---------------------------------------------------------------------------
// Snapshots

const TStr& KInstr::GetSnapName(int32_t number) const {
  // A number out of range gets a reference to a static empty string, which lives as long as the
  // program.
  static const TStr empty;
  return InSnapRange(number) ? snapNames_[number] : empty;
}

int32_t KInstr::GetCurrentSnap() const { return owner_ ? owner_->GetCurrentSnap() : KSModul::kStartSnap; }

void KInstr::StoreSnap(int32_t number, const TStr& name) {
  if (!InSnapRange(number) || !owner_) return;
  TEngineMutex lock;
  // The top module writes this instrument's control values into slot number. Unison and spread are
  // stored alongside.
  owner_->GetTop()->StoreSnapValues(this, number);
  stored_[number] = 1;
  if (!name.IsEmpty()) snapNames_[number] = name;
  snapMaxUnison_[number] = maxUnison_;
  snapMinUnison_[number] = minUnison_;
  snapSpread_[number] = spread_;
  owner_->SetCurrentSnap(number);
  // Children with the program map turned on record which snapshot they play now, so a recall of
  // this number by their parent brings it back.
  ForEachChildInstr(owner_, [number](KInstr* child) {
    if (child->recallByParent_) child->parentMap_[number] = child->GetCurrentSnap();
  });
}

void KInstr::RecallSnap(int32_t number, const void* source, bool byParent) {
  RecallSnapSteps(number, source, byParent);
  // On the GUI thread the moved controls show their values at once; the
  // panels' tick picks up a recall made on another thread.
  KModelHost* host = owner_ ? owner_->GetHost() : nullptr;
  // Off the GUI thread, the views are left to the panels' tick.
  if (!host || !host->IsGuiThread()) return;
  owner_->Walk([host](KSModul* m) {
    // Controls marked as moved are cleared and redrawn; controls left alone are skipped.
    if (!m->IsPanelControl() || m->GetCtrlValue() == 0) return;
    m->SetCtrlValue(0);
    host->UpdateCtrlViews(m);
  });
  // The instrument bar shows the snapshot that plays now (a recall on
  // another thread has its caller post the refresh).
  host->InstrumentStateChanged();
}

void KInstr::RecallSnapSteps(int32_t number, const void* source, bool byParent) {
  (void)source;
  if (!InSnapRange(number)) return;
  if (byParent) {
    // Maps the parent's number through parentMap_. When the mapped number is out of range, this
    // instrument and those below it are left as they are.
    number = parentMap_[number];
    if (!InSnapRange(number)) return;
  }
  TEngineMutex lock;
  // A number with nothing stored leaves controls, unison and spread unchanged, but it still
  // becomes current, still sends a program change and still passes down.
  if (stored_[number]) {
    {
      TRecallScope scope;
      for (int32_t i = 0; i < counts_[kSnapList]; ++i) {
        TEngineRecord* r = records_[kSnapList][i];
        // Records without a snapSteps table are skipped.
        if (r->snapSteps) SendControlStep(r, r->snapSteps[number]);
      }
      recallCount_.fetch_add(1);
    }
    SetVoices(-1, snapMaxUnison_[number], snapMinUnison_[number]);
    spread_ = snapSpread_[number];
  }
  if (owner_) owner_->SetCurrentSnap(number);
  if (panelToMidi_)
    if (IMidiInOut* midi = Midi()) midi->SendProgramChange(0, channel_, number);
  if (owner_)
    ForEachChildInstr(owner_, [number, source](KInstr* child) { child->RecallSnapSteps(number, source, true); });
}

bool KInstr::HoldsSnap(int32_t number) const {
  // Compares the stored snapshot with the current state, after the same clamps that a recall would
  // apply.
  if (!stored_[number]) return false;
  // The unison settings as the recall's SetVoices would leave them.
  const int32_t maxUnison = std::min(std::max(snapMaxUnison_[number], 1), voices_);
  const int32_t minUnison = std::min(std::max(snapMinUnison_[number], 1), maxUnison);
  if (maxUnison != maxUnison_ || minUnison != minUnison_) return false;
  // A file keeps a snapshot's spread in steps, the current one whole: they
  // are compared in the file's steps.
  if (SpreadFileSteps(snapSpread_[number]) != SpreadFileSteps(spread_)) return false;
  for (int32_t i = 0; i < counts_[kSnapList]; ++i) {
    const TEngineRecord* r = records_[kSnapList][i];
    if (r->snapSteps && !HoldsControlStep(r, r->snapSteps[number])) return false;
  }
  return true;
}

void KInstr::TakeCurrentSnapFromControls() {
  if (!owner_) return;
  {
    TEngineMutex lock;
    int32_t current = KSModul::kStartSnap;
    // The lowest-numbered snapshot that matches the current state becomes current; with no match
    // it is kStartSnap. Nested instruments then do the same for themselves.
    for (int32_t n = 0; n < kSnaps; ++n)
      if (HoldsSnap(n)) {
        current = n;
        break;
      }
    owner_->SetCurrentSnap(current);
  }
  ForEachChildInstr(owner_, [](KInstr* child) { child->TakeCurrentSnapFromControls(); });
}

void KInstr::DeleteSnap(int32_t number) {
  if (!InSnapRange(number)) return;
  TEngineMutex lock;
  // Only the stored mark and the name are cleared; the unison and spread slots and the children's
  // maps stay.
  stored_[number] = 0;
  snapNames_[number] = TStr();
}

void KInstr::SetProgramMapEnabled(bool on) {
  TEngineMutex lock;
  // Turning the map off resets it to -1, so turning it back on starts with nothing mapped.
  if (recallByParent_ && !on) std::fill(std::begin(parentMap_), std::end(parentMap_), -1);
  recallByParent_ = on ? 1 : 0;
}

// ---------------------------------------------------------------------------
// The module's side: the instrument it runs in and the one it owns

void KInstrDelete::operator()(KInstr* instr) const { delete instr; }

void KSModul::TakeCurrentSnapsFromControls() {
  // A macro has no instrument of its own, so it passes the call to the instruments it holds
  // directly.
  if (ownInstr_) ownInstr_->TakeCurrentSnapFromControls();
  else if (IsCategory(kCatMacro)) ForEachChildInstr(this, [](KInstr* instr) { instr->TakeCurrentSnapFromControls(); });
}

KSModul* KSModul::GetInstrOwner() const { return instr_ ? instr_->GetOwner() : nullptr; }

const IEngineInstr* KSModul::GetEngineInstr() const { return instr_; }

void KSModul::CreateOwnInstr() {
  // The instrument is made only once, and the module then runs in its own instrument.
  if (!ownInstr_) ownInstr_.reset(new KInstr(this));
  instr_ = ownInstr_.get();
}

int32_t KSModul::GetEngineVoiceCount() const {
  // A module's own mono flag decides, so that switching it to mono takes effect.
  if (mono_ || !instr_) return 1;
  return instr_->GetVoices();
}
