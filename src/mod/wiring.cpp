// Ports at work in the module tree: wires made and dropped, a signal
// followed through macros, terminals and switches to the ports that really
// produce it and into the engine's inputs and routes, the processing walk
// over the wires, and mute, labels and mono or poly passed on to terminals.
#include "src/mod/port.h"
#include "src/engine/module_types.h"

#include "src/engine/audioio.h"
#include "src/engine/clock_followers.h"
#include "src/engine/engine.h"
#include "src/engine/event_ids.h"
#include "src/engine/routine_registry.h"
#include "src/engine/setup.h"
#include "src/mod/instr.h"
#include "src/mod/mod.h"
#include "src/mod/modwnd.h"

QV_MESSAGE(TooManyDestinations, "Too many wires on the inport")
QV_MESSAGE(TooManySources, "Too many wires on the inport.")

namespace {
// Macros, terminals and switches can be wired into loops; a walk that passes
// through this many of them without reaching a module gives up.
constexpr int32_t kMaxWalkDepth = 64;

// One depth counter, a function-local static, is shared by every walk in this file. Each
// TWalkDepth adds one when made and takes it off when it goes out of scope, so the count is the
// number of walk frames now nested. TooDeep is true from the 65th nested frame on, whichever walks
// those frames belong to.
struct TWalkDepth {
  static int32_t& Depth() {
    static int32_t depth = 0;
    return depth;
  }
  TWalkDepth() { ++Depth(); }
  ~TWalkDepth() { --Depth(); }
  bool TooDeep() const { return Depth() > kMaxWalkDepth; }
};

// A "Beat Loop" whose clock input brings it no clock follows the running
// system clock: its tick number and its run state, through the two event
// routines that have no port of their own.
bool TakesSystemClock(int32_t eventId) { return eventId == evBeatLoopClock; }
// The record always comes off the clock followers first and goes back, with the Beat Loop tick and
// run routines, only when on; both steps run under the engine's critical section.
void FollowSystemClock(TEngineRecord* record, bool on) {
  TLockGuard guard(EngineCriticalSection());
  RemoveClockFollower(record);
  if (on) AddClockFollower(record, GetEventRoutine(evBeatLoopTick), GetEventRoutine(evBeatLoopRun));
}
} // namespace

// ---------------------------------------------------------------------------
// KInPort

int32_t KInPort::GetIndex() const { return owner_ ? owner_->GetInPortIndex(this) : -1; }

// The child index, within the macro or instrument, of the in terminal that stands for this port.
// It is -1 when there is no owner, the owner is not a macro or instrument, or it has no such
// terminal.
int32_t KInPort::FindInTerminal() const {
  if (!owner_ || !owner_->IsMacroOrInstrument()) return -1;
  KSModul* terminal = owner_->FindInTerminal(GetIndex());
  return terminal ? owner_->GetChildIndex(terminal) : -1;
}

// In a macro or instrument the label is copied onto the matching in terminal, and that box is
// redrawn only when the text really changed.
void KInPort::SetName(const TStr& label) {
  const bool changed = !(label == label_);
  label_ = label;
  if (owner_ && owner_->IsMacroOrInstrument())
    if (KSModul* terminal = owner_->FindInTerminal(GetIndex())) {
      terminal->SetLabel(label);
      if (changed) terminal->RedrawBox();
    }
  // Whatever renamed the port (a terminal's or the port's Properties, from
  // a box or a panel), the box that shows it draws the new label.
  if (changed && owner_) owner_->PortLabelChanged();
}

void KInPort::SetInfo(const TStr& info) {
  info_ = info;
  if (owner_ && owner_->IsMacroOrInstrument())
    if (KSModul* terminal = owner_->FindInTerminal(GetIndex())) terminal->SetHelp(info);
}

// Audio inputs and the input of an out terminal take one wire only, so a new wire there replaces
// the old one instead of being refused. Both limits are checked before the structure bracket
// opens, so a refused wire changes nothing.
bool KInPort::AddWire(KOutPort* source) {
  if (!source || !owner_) return false;
  bool single = IsAudioKind(kind_) || owner_->IsCategory(kCatOutTerminal);
  bool replaces = single && wireCount_ > 0;
  // Both ends keep at most 20 wires; refuse before anything changes.
  if (source->IsFull()) {
    KSModul::ShowModelMessage(TooManyDestinations());
    return false;
  }
  // A replacing wire leaves the count where it was, so only a wire that is added is held to
  // kMaxWires.
  if (!replaces && wireCount_ >= kMaxWires) {
    KSModul::ShowModelMessage(TooManySources());
    return false;
  }
  TStructureChange bracket(owner_);
  // RemoveWire brings wireCount_ back to 0, so the new wire lands in slot 0.
  if (replaces) RemoveWire(sources_[0]);
  KSModul* parent = owner_->GetParent();
  KSModul* sourceModule = source->GetOwner();
  sources_[wireCount_] = source;
  // The source's module is kept as a child index of this module's parent, or -1 when there is no
  // parent, together with the port's index.
  sourceChild_[wireCount_] = parent ? parent->GetChildIndex(sourceModule) : -1;
  sourcePort_[wireCount_] = source->GetIndex();
  wireViews_[wireCount_] = nullptr;
  ++wireCount_;
  source->AddDestination(this);
  ShowWireViews();
  return true;
}

// This is the bracketed form; DropWire does the same work without a bracket of its own.
void KInPort::RemoveWire(KOutPort* source) {
  TStructureChange bracket(owner_);
  DropWire(source);
}

// Only the first wire from that source goes, and the wires after it move down one slot in their
// order. The source is told to drop this destination even when no wire matched. Any collected
// entry that names it becomes null, so later passes over the collected list skip it.
void KInPort::DropWire(KOutPort* source) {
  for (int32_t i = 0; i < wireCount_; ++i) {
    if (sources_[i] != source) continue;
    IModelView* view = wireViews_[i];
    for (int32_t j = i; j + 1 < wireCount_; ++j) {
      sources_[j] = sources_[j + 1];
      sourceChild_[j] = sourceChild_[j + 1];
      sourcePort_[j] = sourcePort_[j + 1];
      wireViews_[j] = wireViews_[j + 1];
    }
    --wireCount_;
    sources_[wireCount_] = nullptr;
    wireViews_[wireCount_] = nullptr;
    // The view goes after the arrays are whole again: deleting it may reach
    // the window, which must find the wires as they now are.
    if (view)
      if (IModelWindows* w = owner_ ? owner_->Windows() : nullptr) w->DestroyView(view);
    sourceChild_[wireCount_] = sourcePort_[wireCount_] = -1;
    break;
  }
  if (source) source->RemoveDestination(this);
  for (int32_t i = 0; i < collectedCount_; ++i)
    if (collected_[i] == source) collected_[i] = nullptr;
}

// The out ports of ordinary modules that feed this port are gathered into root's collected list.
// The walk passes through macros into the out terminal's inner input, through switches into their
// followed inputs, and through in terminals out to the parent's matching input. Each port passed
// through clears its own list, and only root's grows. A full list stops the walk with a message
// and keeps what was gathered.
void KInPort::CollectSources(KInPort* root) {
  collectedCount_ = 0;
  for (auto& c : collected_) c = nullptr;
  TWalkDepth depth;
  if (depth.TooDeep()) return;
  for (int32_t w = 0; w < wireCount_; ++w) {
    KOutPort* source = sources_[w];
    if (!source) continue;
    KSModul* m = source->GetOwner();
    if (m->IsMacroOrInstrument()) {
      KSModul* terminal = m->FindOutTerminal(source->GetIndex());
      // A muted macro or terminal, or a macro without the terminal, gives this
      // wire no source; the port's other wires are still followed.
      if (m->IsMuted() || !terminal || terminal->IsMuted()) continue;
      if (KInPort* inner = terminal->GetInPort(0)) inner->CollectSources(root);
    } else if (m->IsCategory(kCatSwitch) && !m->IsMuted()) {
      // A switch input is followed when it exists, is not deselected and is not muted.
      auto followed = [](KInPort* p) { return p && !(p->GetFlags() & kDeselected) && !p->IsMuted(); };
      // On a 2x2 switch, out port 0 draws on inputs 0 and 1 and the other out port on inputs 2 and
      // 3. The first of the pair is taken when it is followed, else the second. Example: a source
      // on out port 1 whose input 2 is deselected goes on to input 3.
      if (m->IsType(kTypeSwitch2x2)) {
        bool first = source == m->GetOutPort(0);
        KInPort* a = m->GetInPort(first ? 0 : 2);
        KInPort* b = m->GetInPort(first ? 1 : 3);
        KInPort* chosen = followed(a) ? a : b;
        if (chosen) chosen->CollectSources(root);
      } else {
        for (int32_t i = 0; i < m->GetInPortCount(); ++i)
          if (followed(m->GetInPort(i))) m->GetInPort(i)->CollectSources(root);
      }
    } else if (m->IsCategory(kCatInTerminal)) {
      if (m->IsMuted()) continue;
      if (KSModul* parent = m->GetParent())
        if (KInPort* outer = parent->GetInPort(m->GetTerminalNo())) outer->CollectSources(root);
    } else {
      if (root->collectedCount_ >= kMaxWires) {
        KSModul::ShowModelMessage(TooManySources());
        return;
      }
      root->collected_[root->collectedCount_++] = source;
    }
  }
}

// A step is passed across a macro boundary. For an input of a macro or instrument it goes to every
// destination of the in terminal's output; for an out terminal's input, to every destination of
// the parent's matching output. Nothing happens when that output is missing or the walk is too
// deep.
void KInPort::ApplyToTerminalDestinations(void (KInPort::*step)()) {
  KOutPort* out = nullptr;
  if (owner_->IsMacroOrInstrument()) {
    if (KSModul* terminal = owner_->FindInTerminal(GetIndex())) out = terminal->GetOutPort(0);
  } else if (owner_->IsCategory(kCatOutTerminal)) {
    if (KSModul* parent = owner_->GetParent()) out = parent->GetOutPort(owner_->GetTerminalNo());
  }
  if (!out) return;
  TWalkDepth depth;
  if (depth.TooDeep()) return;
  for (int32_t i = 0; i < out->GetDestinationCount(); ++i) (out->GetDestination(i)->*step)();
}

// Switch inputs are skipped; the walks of the ports downstream gather their sources. Ports of
// macros and out terminals hand the update on to the ports beyond the boundary that take the
// signal.
void KInPort::UpdatePolyConflict() {
  if (owner_->IsCategory(kCatSwitch)) return;
  if (owner_->IsMacroOrInstrument() || owner_->IsCategory(kCatOutTerminal)) {
    ApplyToTerminalDestinations(&KInPort::UpdatePolyConflict);
    return;
  }
  UpdatePolyConflictOwn();
}

// A source conflicts when it sends a poly kind from a poly module whose instrument has other than
// one voice, and this port is in another instrument, is not of a poly kind, or belongs to a mono
// module.
void KInPort::UpdatePolyConflictOwn() {
  // A port without wires has nothing to conflict with, so its flag is cleared with no walk.
  if (wireCount_ == 0) {
    flags_ &= uint8_t(~kPolyConflict);
    return;
  }
  CollectSources(this);
  for (int32_t i = 0; i < collectedCount_; ++i) {
    KOutPort* s = collected_[i];
    if (!s) continue;
    KSModul* sm = s->GetOwner();
    KInstr* si = sm->GetInstr();
    bool conflict = IsPolyKind(s->GetKind()) && !sm->IsMono() && si && si->GetVoices() != 1 &&
                    (si != owner_->GetInstr() || !IsPolyKind(kind_) || owner_->IsMono());
    flags_ = conflict ? (flags_ | kPolyConflict) : (flags_ & uint8_t(~kPolyConflict));
  }
}

void KInPort::Resolve() {
  if (owner_->IsCategory(kCatSwitch)) return;
  if (owner_->IsMacroOrInstrument() || owner_->IsCategory(kCatOutTerminal)) {
    ApplyToTerminalDestinations(&KInPort::Resolve);
    return;
  }
  ResolveOwn();
}

// The gathered sources are tied to the engine here. Event sources rebuild their routes, and audio
// sources write their output cell into this record's input for each voice. Sources that are muted,
// inactive or in conflict leave silence instead.
void KInPort::ResolveOwn() {
  CollectSources(this);
  bool conflict = flags_ & kPolyConflict;
  // A conflicting port keeps no poly event routes from its sources.
  if (conflict)
    for (int32_t i = 0; i < collectedCount_; ++i)
      if (collected_[i] && collected_[i]->GetKind() == kEventPoly) collected_[i]->RemoveEventRoute(this);
  TEngineRecord* record = owner_->GetEngineRecord();
  if (!record) return;
  bool audio = IsAudioKind(kind_);
  // A Beat Loop clock input follows the system clock exactly when no source was gathered for it.
  if (!audio && TakesSystemClock(index_)) FollowSystemClock(record, collectedCount_ == 0);
  bool indexOk = index_ >= 0 && index_ < record->audioInputs;
  KModelHost* host = owner_->GetHost();
  bool isAudioOut = host && host->GetAudioOutModule() == owner_;
  // On the host's audio out module while it is soloed, its mono audio inputs take the solo sources
  // and not the gathered ones.
  if (isAudioOut && owner_->IsSolo() && kind_ == kAudioMono) {
    // The solo: the first source on the first channel, the second (else the
    // first) on the second, silence elsewhere.
    KOutPort* solo = index_ == 0 ? GetSoloSource(0) : index_ == 1 ? (GetSoloSource(1) ? GetSoloSource(1) : GetSoloSource(0)) : nullptr;
    if (indexOk) {
      record->inputs[0][index_] = solo && solo->GetOwner()->GetEngineRecord() ? solo->ValueFor(0) : &EngineZeroCell;
      ResolveAudioInput(record, index_);
    }
    return;
  }
  for (int32_t i = 0; i < collectedCount_; ++i) {
    KOutPort* s = collected_[i];
    if (!s) continue;
    KSModul* sm = s->GetOwner();
    TEngineRecord* sr = sm->GetEngineRecord();
    // A source is live only when the port has no conflict, the source port is not muted and its
    // module is not inactive.
    bool live = !conflict && !s->IsMuted() && !sm->IsInactive();
    if (live && sr) {
      if (!audio) {
        s->BuildEventRoutes(nullptr, 0);
      } else if (indexOk) {
        for (int32_t v = 0; v < record->voices; ++v) {
          // This picks the source voice for each voice of this record. It is 0 when the source
          // record has one voice, the source port is mono audio, or v is past the source's voices.
          // Example: this record has 8 voices and the poly source 4, so voices 0-3 read 0-3 and
          // voices 4-7 read voice 0.
          int32_t sv = (sr->voices == 1 || s->GetKind() == kAudioMono || v >= sr->voices) ? 0 : v;
          record->inputs[v][index_] = s->ValueFor(sv);
        }
        ResolveAudioInput(record, index_);
        // On the host's audio out module, feeding an input also enables the driver output numbered
        // index_ + 1.
        if (isAudioOut)
          if (IAudioInOut* driver = host->GetAudio()) driver->EnableOutput(index_ + 1);
      }
    } else if (!live && audio && indexOk) {
      // A source that is not live writes the shared zero cell into every voice of this audio
      // input.
      for (int32_t v = 0; v < record->voices; ++v) record->inputs[v][index_] = &EngineZeroCell;
      ResolveAudioInput(record, index_);
    }
  }
}

void KInPort::Unresolve() {
  if (owner_->IsCategory(kCatSwitch)) return;
  if (owner_->IsMacroOrInstrument() || owner_->IsCategory(kCatOutTerminal)) {
    ApplyToTerminalDestinations(&KInPort::Unresolve);
    return;
  }
  UnresolveOwn();
}

// This undoes ResolveOwn. Event routes from the gathered sources go and the collected list is
// emptied. Audio inputs go back to the zero cell, and the audio out module's driver output is
// disabled. An event input gets its routine called with 0.0 for each voice.
void KInPort::UnresolveOwn() {
  TEngineRecord* record = owner_->GetEngineRecord();
  if (IsEventKind(kind_))
    for (int32_t i = 0; i < collectedCount_; ++i)
      if (collected_[i]) collected_[i]->RemoveEventRoute(this);
  // The list may name ports that go away before the bracket closes; Resolve
  // collects afresh.
  collectedCount_ = 0;
  for (auto& c : collected_) c = nullptr;
  if (!record) return;
  if (IsAudioKind(kind_)) {
    if (index_ >= 0 && index_ < record->audioInputs) {
      for (int32_t v = 0; v < record->voices; ++v) record->inputs[v][index_] = &EngineZeroCell;
      ResolveAudioInput(record, index_);
    }
    KModelHost* host = owner_->GetHost();
    if (host && host->GetAudioOutModule() == owner_)
      if (IAudioInOut* driver = host->GetAudio()) driver->DisableOutput(index_ + 1);
  } else if (index_ >= 0) {
    // A Beat Loop clock input stops following the system clock before its routine is zeroed.
    if (TakesSystemClock(index_)) FollowSystemClock(record, false);
    TEventRoutine routine = GetEventRoutine(index_);
    for (int32_t v = 0; v < record->voices; ++v) routine(record, v, 0.0f);
  }
}

// Muting an out terminal's input mutes the terminal module, and muting an input of a macro or
// instrument mutes its in terminal. A port that is already muted does nothing and opens no
// bracket.
void KInPort::SetMute() {
  if (IsMuted()) return;
  TStructureChange bracket(owner_);
  flags_ |= kMuted;
  if (owner_->IsCategory(kCatOutTerminal)) {
    owner_->Mute();
  } else if (owner_->IsMacroOrInstrument()) {
    if (KSModul* terminal = owner_->FindInTerminal(GetIndex())) terminal->Mute();
  }
}

void KInPort::ClearMute() {
  if (!IsMuted()) return;
  TStructureChange bracket(owner_);
  flags_ &= uint8_t(~kMuted);
  if (owner_->IsCategory(kCatOutTerminal)) {
    owner_->Unmute();
  } else if (owner_->IsMacroOrInstrument()) {
    if (KSModul* terminal = owner_->FindInTerminal(GetIndex())) terminal->Unmute();
  }
}

// An ignored port reaches nothing. Every wire's source is walked even after one has reached,
// because the call stands before the || and is never skipped.
bool KInPort::ActivateSources(bool trial) {
  if (IsIgnored()) return false;
  bool reached = false;
  for (int32_t i = 0; i < wireCount_; ++i)
    if (sources_[i]) reached = sources_[i]->ActivateSources(trial) || reached;
  return reached;
}

// True when the signal that arrives here gets to a sink. It goes through the in terminal inside a
// macro or instrument, through the parent's matching output for an out terminal, and otherwise it
// is the owner's own answer.
bool KInPort::ReachesOutput() {
  if (owner_->IsMacroOrInstrument()) {
    KSModul* terminal = owner_->FindInTerminal(GetIndex());
    return terminal && terminal->FeedsSink();
  }
  if (owner_->IsCategory(kCatOutTerminal)) {
    KSModul* parent = owner_->GetParent();
    KOutPort* out = parent ? parent->GetOutPort(owner_->GetTerminalNo()) : nullptr;
    return out && out->ReachesOutput();
  }
  return owner_->FeedsSink();
}

// ---------------------------------------------------------------------------
// KOutPort

int32_t KOutPort::GetIndex() const { return owner_ ? owner_->GetOutPortIndex(this) : -1; }

int32_t KOutPort::FindOutTerminal() const {
  if (!owner_ || !owner_->IsMacroOrInstrument()) return -1;
  KSModul* terminal = owner_->FindOutTerminal(GetIndex());
  return terminal ? owner_->GetChildIndex(terminal) : -1;
}

void KOutPort::SetLabel(const TStr& label) {
  const bool changed = !(label == label_);
  label_ = label;
  if (owner_ && owner_->IsMacroOrInstrument())
    if (KSModul* terminal = owner_->FindOutTerminal(GetIndex())) {
      terminal->SetLabel(label);
      if (changed) terminal->RedrawBox();
    }
  if (changed && owner_) owner_->PortLabelChanged();
}

void KOutPort::SetInfo(const TStr& info) {
  info_ = info;
  if (owner_ && owner_->IsMacroOrInstrument())
    if (KSModul* terminal = owner_->FindOutTerminal(GetIndex())) terminal->SetHelp(info);
}

bool KOutPort::AddDestination(KInPort* destination) {
  if (destCount_ >= kMaxWires) {
    KSModul::ShowModelMessage(TooManyDestinations());
    return false;
  }
  dests_[destCount_++] = destination;
  return true;
}

// The shared zero cell comes back when the module has no engine record or state, or the port index
// lies outside its state words. A voice out of range is read as voice 0.
float* KOutPort::ValueFor(int32_t voice) const {
  TEngineRecord* r = owner_->GetEngineRecord();
  if (!r || !r->state || index_ < 0 || index_ >= r->stateWords) return &EngineZeroCell;
  if (voice < 0 || voice >= r->voices) voice = 0;
  return r->Output(voice, index_);
}

// With a null record the port starts a fresh build on its own record and slot, after clearing that
// slot's routes. Through macros, switches and terminals it recurses with that same record and
// slot, so each route links the real source to an engine module downstream.
void KOutPort::BuildEventRoutes(TEngineRecord* record, int32_t slot) {
  if (IsMuted()) return;
  if (!record) {
    record = owner_->GetEngineRecord();
    if (!record) return;
    slot = index_;
    ClearRoutes(record, slot);
  }
  TWalkDepth depth;
  if (depth.TooDeep()) return;
  for (int32_t i = 0; i < destCount_; ++i) {
    KInPort* d = dests_[i];
    if (!IsEventKind(d->GetKind()) || d->IsIgnored()) continue;
    KSModul* dm = d->GetOwner();
    if (dm->IsMacroOrInstrument()) {
      int32_t number = d->GetIndex();
      for (int32_t c = 0; c < dm->GetChildCount(); ++c) {
        KSModul* child = dm->GetChild(c);
        // Every in terminal with this port's number is followed, not just the first.
        if (child->IsCategory(kCatInTerminal) && child->GetTerminalNo() == number)
          if (KOutPort* out = child->GetOutPort(0)) out->BuildEventRoutes(record, slot);
      }
    } else if (dm->IsCategory(kCatSwitch)) {
      if (KOutPort* out = dm->GetOutPort(0)) out->BuildEventRoutes(record, slot);
    } else if (dm->IsCategory(kCatOutTerminal)) {
      KSModul* parent = dm->GetParent();
      if (KOutPort* out = parent ? parent->GetOutPort(dm->GetTerminalNo()) : nullptr) out->BuildEventRoutes(record, slot);
    } else {
      TEngineRecord* target = dm->GetEngineRecord();
      if (!target) continue;
      // Unless the source port is mono event, a route is skipped when the source has more voices
      // than the target. Example: an 8-voice source and a 1-voice target get no route.
      if (kind_ != kEventMono && record->voices > target->voices) continue;
      // Routes beyond the 20 of a list are dropped.
      AppendRoute(record, slot, GetEventRoutine(d->GetIndexField()), target);
    }
  }
}

// This removes the route in this port's slot for the destination's routine and module. It does
// nothing when this module has no record or the destination is null.
void KOutPort::RemoveEventRoute(KInPort* destination) {
  TEngineRecord* record = owner_->GetEngineRecord();
  if (!record || !destination) return;
  TEngineRecord* target = destination->GetOwner()->GetEngineRecord();
  RemoveRoute(record, index_, GetEventRoutine(destination->GetIndexField()), target);
}

// This mirrors SetMute on the output side. An in terminal's output mutes the terminal module, and
// an output of a macro or instrument mutes its out terminal.
void KOutPort::Mute() {
  if (IsMuted()) return;
  TStructureChange bracket(owner_);
  flags_ |= kMuted;
  if (owner_->IsCategory(kCatInTerminal)) {
    owner_->Mute();
  } else if (owner_->IsMacroOrInstrument()) {
    if (KSModul* terminal = owner_->FindOutTerminal(GetIndex())) terminal->Mute();
  }
}

void KOutPort::Unmute() {
  if (!IsMuted()) return;
  TStructureChange bracket(owner_);
  flags_ &= uint8_t(~kMuted);
  if (owner_->IsCategory(kCatInTerminal)) {
    owner_->Unmute();
  } else if (owner_->IsMacroOrInstrument()) {
    if (KSModul* terminal = owner_->FindOutTerminal(GetIndex())) terminal->Unmute();
  }
}

// A muted or unavailable port activates nothing. For a macro or instrument the walk goes back both
// from its out terminal and from the owner. The owner's walk stands before the || so it always
// runs.
bool KOutPort::ActivateSources(bool trial) {
  if (IsMutedOrUnavailable()) return false;
  bool reached = false;
  if (owner_->IsMacroOrInstrument())
    if (KSModul* terminal = owner_->FindOutTerminal(GetIndex())) reached = terminal->WalkBackward(trial);
  reached = owner_->WalkBackward(trial) || reached;
  return reached;
}

bool KOutPort::ReachesOutput() {
  for (int32_t i = 0; i < destCount_; ++i)
    if (dests_[i]->ReachesOutput()) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Port entries and mono/poly through macros

namespace {
// Null for a missing table or an index outside it, and that includes the -1 of a port without
// owner.
const KPortDef* EntryAt(const KPortTable* table, int32_t i) {
  return table && i >= 0 && i < table->count ? &(*table)[i] : nullptr;
}

// Audio kinds 0/1 and event kinds 2/3: the low bit is poly. False when the
// port already has the kind asked for.
bool CanSwitchKind(int32_t kind, bool mono) { return kind >= kAudioMono && kind <= kEventPoly && IsPolyKind(kind) == mono; }
// A poly kind sits one above its mono kind, so mono gives kind - 1 and poly gives kind + 1.
// Example: an audio poly port (1) made mono becomes 0. Callers check CanSwitchKind first.
int32_t SwitchedKind(int32_t kind, bool mono) { return mono ? kind - 1 : kind + 1; }

bool InMacro(const KSModul* m) { return m->GetParent() && m->GetParent()->IsCategory(kCatMacro); }

void SwitchModule(KSModul* m, bool mono) {
  if (!m) return;
  if (mono) m->SetMono();
  else m->SetPoly();
}
} // namespace

// The port's entry, by its current index, in its module type's input table. It is null when there
// is no owner, type or entry.
const KPortDef* KInPort::GetDefinition() const {
  const KModulDef* def = owner_ ? owner_->GetTypeDef() : nullptr;
  return def ? EntryAt(def->inPorts, GetIndex()) : nullptr;
}

const KPortDef* KOutPort::GetDef() const {
  const KModulDef* def = owner_ ? owner_->GetTypeDef() : nullptr;
  return def ? EntryAt(def->outPorts, GetIndex()) : nullptr;
}

void KInPort::MakeMono() { SwitchKind(true); }
void KInPort::MakePoly() { SwitchKind(false); }
void KOutPort::MakeMono() { SwitchKind(true); }
void KOutPort::MakePoly() { SwitchKind(false); }

// Only ports of macros and the input of an out terminal inside a macro switch. Any other port, or
// one that already has the kind asked for, stays as it is.
void KInPort::SwitchKind(bool mono) {
  const bool macroPort = owner_->IsCategory(kCatMacro);
  const bool terminalPort = owner_->IsCategory(kCatOutTerminal) && InMacro(owner_);
  if ((!macroPort && !terminalPort) || !CanSwitchKind(kind_, mono)) return;
  TStructureChange bracket(owner_);
  // The kind changes before the terminal and the parent's port are switched, so a call that comes
  // back to this port finds it switched and returns at once.
  kind_ = SwitchedKind(kind_, mono);
  if (macroPort) {
    SwitchModule(owner_->FindInTerminal(GetIndex()), mono);
  } else {
    SwitchModule(owner_, mono);
    // For an out terminal the parent's output of the same number is switched as well; InMacro has
    // made sure there is a parent.
    if (KOutPort* outer = owner_->GetParent()->GetOutPort(owner_->GetTerminalNo())) {
      if (mono) outer->MakeMono();
      else outer->MakePoly();
    }
  }
}

// This mirrors the input side. A macro's output switches its out terminal, and the output of an in
// terminal inside a macro switches the terminal and the parent's matching input.
void KOutPort::SwitchKind(bool mono) {
  const bool macroPort = owner_->IsCategory(kCatMacro);
  const bool terminalPort = owner_->IsCategory(kCatInTerminal) && InMacro(owner_);
  if ((!macroPort && !terminalPort) || !CanSwitchKind(kind_, mono)) return;
  TStructureChange bracket(owner_);
  kind_ = SwitchedKind(kind_, mono);
  if (macroPort) {
    SwitchModule(owner_->FindOutTerminal(GetIndex()), mono);
  } else {
    SwitchModule(owner_, mono);
    if (KInPort* outer = owner_->GetParent()->GetInPort(owner_->GetTerminalNo())) {
      if (mono) outer->MakeMono();
      else outer->MakePoly();
    }
  }
}
