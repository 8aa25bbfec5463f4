/*
 * Keeps the tree of modules: building and tearing it down, the ports and the wires between
 * children, and which modules the engine processes. Every edit of the tree runs inside a
 * structure-change bracket: the outermost BeginStructureChange locks the engine and unresolves
 * every connection, and the matching EndStructureChange rebuilds the tree. That rebuild updates
 * poly conflicts, picks the modules to process in UpdateProcessing, resets sources and then
 * unlocks. UpdateProcessing marks every module not needed, then walks backward from sinks, display
 * and MIDI sinks and controls, and gives engine records to those that become needed. Messages
 * raised while a bracket is open are queued and shown only after the engine is unlocked.
 */
#include "src/mod/mod.h"
#include "src/engine/module_types.h"

#include "src/engine/audioio.h"
#include "src/engine/clock_followers.h"
#include "src/base/file.h"
#include "src/engine/engine.h"
#include "src/engine/routine_util.h"
#include "src/engine/routine_registry.h"
#include "src/engine/setup.h"
#include "src/engine/voice_state.h"

#include <string>
#include <vector>

namespace {

// How many brackets are open. Only the open that lifts it from 0 locks the engine, and only the
// close that brings it back to 0 rebuilds and unlocks.
int32_t bracketDepth = 0;
// Set while the outermost end rebuilds processing, which still holds the lock.
bool rebuilding = false;
// Messages raised while a bracket was open, shown once the outermost closes.
std::vector<std::string>& PendingMessages() {
  // A function-local static, so the queue exists before any module calls into it.
  static std::vector<std::string> pending;
  return pending;
}

// Swaps the queue into a local first, so the shared queue is already empty when the first message
// is shown and the loop walks a vector nothing else holds.
void ShowPendingMessages() {
  std::vector<std::string> pending;
  pending.swap(PendingMessages());
  for (const std::string& text : pending) {
    TParamStr message{TStr(text)};
    ShowMessage(&message, 0);
  }
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and teardown

KSModul::KSModul(KModelHost* host, KSModul* parent)
    : host_(host), parent_(parent),
      flags_(kFlagOutside | kQualityGood | kFlagLoop | kFlagSnapValues), fileName_(CreateFileName()) {
  // Without a host the module gets no serial number.
  if (host_) serialNo_ = host_->TakeSerialNo();
  // A child shares its parent's instrument pointer; GetOwnerInstr decides how an instrument module
  // itself uses it.
  if (parent_) instr_ = parent_->instr_;
  // A module directly in the top node (macros looked through) shows on the
  // ensemble panel, any other on its instrument's panel.
  SetFlag(IsInTopLevel() ? kFlagVisibleInEns : kFlagVisibleInInstr, true);
}

KSModul::~KSModul() {
  // The whole tree goes: no block may run on half of it.
  bool top = parent_ == nullptr;
  // Only the root takes the lock. Children are deleted from inside their parent's teardown with
  // parent_ set, so the whole tree goes under one lock.
  if (top) LockEngine();
  DestructorBody([this] {
    ReleaseWindows();
    // Ports go before children, and the counts are zeroed so nothing later walks freed ports.
    for (int32_t i = 0; i < inCount_; ++i) {
      delete in_[i];
      in_[i] = nullptr;
    }
    for (int32_t i = 0; i < outCount_; ++i) {
      delete out_[i];
      out_[i] = nullptr;
    }
    inCount_ = outCount_ = 0;
    while (childCount_ > 0) RemoveChildAt(childCount_ - 1);
    // A child made by CreateChild but never put among children_ is owned only through newChild_.
    if (newChild_) {
      delete newChild_;
      newChild_ = nullptr;
    }
    if (record_) ReleaseFromEngine();
    audio_.reset();
    // An audio output that goes clears the device's buffers.
    if (IsType(kTypeAudioOut))
      if (IAudioInOut* audio = Audio()) audio->ClearBuffers();
  });
  // Leaves its instrument's panel list, unless it is the instrument module itself.
  if (KSModul* owner = GetInstrOwner(); owner && owner != this) owner->RemovePanelModule(this);
  if (host_) host_->ModuleGone(this);
  // The lock is held until the host has been told the module is gone.
  if (top) UnlockEngine();
}

// Keeps the order of the other children. With 4 children and i = 1, children 2 and 3 move to 1 and
// 2, slot 3 is cleared and the count becomes 3. The child is deleted only once it is out of the
// array.
void KSModul::RemoveChildAt(int32_t i) {
  KSModul* child = children_[i];
  for (int32_t j = i; j + 1 < childCount_; ++j) children_[j] = children_[j + 1];
  children_[--childCount_] = nullptr;
  delete child;
}

// Follows parent_ up to the root node.
KSModul* KSModul::GetTop() {
  KSModul* m = this;
  while (m->parent_) m = m->parent_;
  return m;
}

// An instrument owner when there is one, else the root of the tree.
KSModul* KSModul::GetPanelNode() {
  KSModul* owner = GetInstrOwner();
  return owner ? owner : GetTop();
}

IAudioInOut* KSModul::Audio() const { return host_ ? host_->GetAudio() : nullptr; }
// Null without a host, or when the audio object is not a TAudioInOut.
TAudioInOut* KSModul::Driver() const { return dynamic_cast<TAudioInOut*>(Audio()); }

// An instrument module answers with its parent's instrument, not the one it holds itself; every
// other module answers with the shared instr_.
KInstr* KSModul::GetOwnerInstr() const {
  if (category_ == kCatInstrument) return parent_ ? parent_->instr_ : instr_;
  return instr_;
}

// A linear search that gives -1 when the child is not here; the two port searches below work the
// same way.
int32_t KSModul::GetChildIndex(const KSModul* child) const {
  for (int32_t i = 0; i < childCount_; ++i)
    if (children_[i] == child) return i;
  return -1;
}

int32_t KSModul::GetInPortIndex(const KInPort* port) const {
  for (int32_t i = 0; i < inCount_; ++i)
    if (in_[i] == port) return i;
  return -1;
}

int32_t KSModul::GetOutPortIndex(const KOutPort* port) const {
  for (int32_t i = 0; i < outCount_; ++i)
    if (out_[i] == port) return i;
  return -1;
}

// Gives null once kMaxPorts ports exist; the module owns the new port and deletes it on teardown.
KInPort* KSModul::AddInPort() {
  if (inCount_ >= kMaxPorts) return nullptr;
  in_[inCount_] = new KInPort(this);
  return in_[inCount_++];
}

KOutPort* KSModul::AddOutPort() {
  if (outCount_ >= kMaxPorts) return nullptr;
  out_[outCount_] = new KOutPort(this);
  return out_[outCount_++];
}

// The first child in-terminal with that number, or null.
KSModul* KSModul::FindInTerminal(int32_t portNo) const {
  for (int32_t i = 0; i < childCount_; ++i)
    if (children_[i]->IsCategory(kCatInTerminal) && children_[i]->terminalNo_ == portNo) return children_[i];
  return nullptr;
}

KSModul* KSModul::FindOutTerminal(int32_t portNo) const {
  for (int32_t i = 0; i < childCount_; ++i)
    if (children_[i]->IsCategory(kCatOutTerminal) && children_[i]->terminalNo_ == portNo) return children_[i];
  return nullptr;
}

// ---------------------------------------------------------------------------
// Children

KSModul* KSModul::CreateChild(int32_t category, int32_t type) {
  // Each call leaves at most one pending child: one still waiting is deleted here.
  if (newChild_) {
    delete newChild_;
    newChild_ = nullptr;
  }
  // With the child array full nothing is made and null comes back.
  if (childCount_ >= kMaxChildren) return nullptr;
  // The child is not put among children_ here; newChild_ holds it until the caller takes it.
  auto* child = new KSModul(host_, this);
  child->category_ = category;
  child->type_ = type;
  newChild_ = child;
  // If applying the type or linking the wires throws, the child is unhooked, deleted and the
  // exception passed on.
  try {
    child->ApplyTypeDef(child->GetTypeDef());
    child->ConnectChildWires();
  } catch (...) {
    // Cleared before the delete, so this module never points at a freed child.
    newChild_ = nullptr;
    delete child;
    throw;
  }
  return child;
}

KModulData& KSModul::Data() {
  // Made on first use.
  if (!data_) data_ = std::make_unique<KModulData>();
  return *data_;
}

// The name as given, spelling and type: a file without extension stays so.
void KSModul::SetFileName(const IFileName& name) { fileName_->Assign(name); }

// An out-of-range number is ignored. Later ports shift down, and in-terminals numbered above it
// follow: with ports 0 to 3, destroying 1 turns terminal 3 into 2.
void KSModul::DestroyInPort(int32_t number) {
  if (number < 0 || number >= inCount_) return;
  delete in_[number];
  for (int32_t i = number; i + 1 < inCount_; ++i) in_[i] = in_[i + 1];
  in_[--inCount_] = nullptr;
  for (int32_t i = 0; i < childCount_; ++i)
    if (children_[i]->IsCategory(kCatInTerminal) && children_[i]->terminalNo_ > number) --children_[i]->terminalNo_;
}

// Same shifting as for in ports. On top of that, the wires of sibling modules that read from this
// module's moved ports are renumbered.
void KSModul::DestroyOutPort(int32_t number) {
  if (number < 0 || number >= outCount_) return;
  delete out_[number];
  for (int32_t i = number; i + 1 < outCount_; ++i) out_[i] = out_[i + 1];
  out_[--outCount_] = nullptr;
  // Wires remember their source port by number: those of the moved ports move too.
  if (parent_) {
    for (int32_t c = 0; c < parent_->childCount_; ++c) {
      KSModul* sibling = parent_->children_[c];
      // Only the siblings inside the parent are scanned, since only they can wire to this module's
      // outputs.
      for (int32_t p = 0; p < sibling->inCount_; ++p) sibling->in_[p]->RenumberSources(nullptr, -1, this, number);
    }
  }
  for (int32_t i = 0; i < childCount_; ++i)
    if (children_[i]->IsCategory(kCatOutTerminal) && children_[i]->terminalNo_ > number) --children_[i]->terminalNo_;
}

void KSModul::DeleteChild(KSModul* module, bool keepWindow) { DeleteBelow(module, keepWindow); }

// Tries this module's own children first, then searches depth first. It gives true as soon as some
// level has deleted the module.
bool KSModul::DeleteBelow(KSModul* module, bool keepWindow) {
  if (!module) return false;
  int32_t index = GetChildIndex(module);
  if (index < 0) {
    for (int32_t i = 0; i < childCount_; ++i)
      if (children_[i]->DeleteBelow(module, keepWindow)) return true;
    return false;
  }
  TStructureChange bracket(this);
  module->ReleaseWindows();
  // A module that is going shows nothing more: its box is not made again
  // for the terminals that go before it.
  module->going_ = true;
  while (module->childCount_ > 0) module->DeleteBelow(module->children_[0], true);
  // Children are gone by now: the inner calls pass keepWindow true, so only the outermost call
  // redraws.
  module->Deselect();
  // Deleting a terminal also destroys the matching port of this module, the one that holds the
  // terminal.
  const bool terminal = module->IsCategory(kCatOutTerminal) || module->IsCategory(kCatInTerminal);
  if (module->IsCategory(kCatOutTerminal)) DestroyOutPort(module->terminalNo_);
  else if (module->IsCategory(kCatInTerminal)) DestroyInPort(module->terminalNo_);
  // The box on the parent's level changes shape only for a terminal, and only a module with a
  // parent has such a box.
  if (terminal && parent_) RemakeBox();
  // Wires remember their source module by its child number.
  for (int32_t c = 0; c < childCount_; ++c) {
    KSModul* sibling = children_[c];
    // Runs before RemoveChildAt, while index still names the child, so the wires update the child
    // numbers they keep.
    for (int32_t p = 0; p < sibling->inCount_; ++p) sibling->in_[p]->RenumberSources(module, index, nullptr, -1);
  }
  RemoveChildAt(index);
  if (!keepWindow) RedrawStructWnd();
  return true;
}

// Links each wire that has no source yet by the child number and port number it keeps. A missing,
// full or refusing port leaves the wire unlinked and raises no error.
void KSModul::ConnectChildWires() {
  for (int32_t c = 0; c < childCount_; ++c) {
    KSModul* child = children_[c];
    for (int32_t p = 0; p < child->inCount_; ++p) {
      KInPort* port = child->in_[p];
      for (int32_t w = 0; w < port->GetWireCount(); ++w) {
        if (port->GetSource(w)) continue;
        KSModul* sourceModule = GetChild(port->GetSourceChild(w));
        KOutPort* source = sourceModule ? sourceModule->GetOutPort(port->GetSourcePort(w)) : nullptr;
        if (source && !source->IsFull() && source->AddDestination(port)) {
          port->LinkWire(w, source);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The structure-change bracket

int32_t KSModul::GetBracketDepth() { return bracketDepth; }

// Inside a bracket or its rebuild the message is queued instead. The same expanded text is queued
// once, so a message raised twice shows once.
void KSModul::ShowModelMessage(TParamStr& message) {
  if (bracketDepth > 0 || rebuilding) {
    std::string text = message.Expand().Std();
    for (const std::string& queued : PendingMessages())
      if (queued == text) return;
    PendingMessages().push_back(text);
    return;
  }
  ShowMessage(&message, 0);
}

void KSModul::BeginStructureChange() {
  // Counted on every call, nested ones too; only the outermost call locks and unresolves.
  StructureChangeDepth.fetch_add(1);
  // A bracket opened by the rebuild itself only nests.
  if (bracketDepth == 0 && !rebuilding) {
    LockEngine();
    // If unresolving throws, the lock and the counter are given back and bracketDepth stays as it
    // was.
    try {
      GetTop()->UnresolveAll();
    } catch (...) {
      UnlockEngine();
      StructureChangeDepth.fetch_sub(1);
      throw;
    }
  }
  ++bracketDepth;
}

void KSModul::EndStructureChange() {
  // An end without an open bracket does nothing.
  if (bracketDepth <= 0) return;
  if (--bracketDepth == 0 && !rebuilding) {
    // While this is set, brackets opened by the rebuild only nest, and messages queue instead of
    // showing.
    rebuilding = true;
    try {
      KSModul* top = GetTop();
      // Poly conflicts come first, then the choice of modules to process, then the reset of
      // values.
      top->UpdatePolyConflicts();
      top->UpdateProcessing();
      top->ResetRecursive();
    } catch (...) {
      // A failure in the rebuild becomes a queued message rather than an exception, so the unlock
      // and the counter below still happen.
      RecordCurrentException();
      PendingMessages().push_back(LastError()->Expand().Std());
    }
    rebuilding = false;
    UnlockEngine();
    StructureChangeDepth.fetch_sub(1);
    // Shown only after the engine is unlocked.
    ShowPendingMessages();
    return;
  }
  StructureChangeDepth.fetch_sub(1);
}

// ---------------------------------------------------------------------------
// Processing

void KSModul::ForEach(void (*step)(KSModul*)) {
  // Pre-order: the module itself before its children.
  step(this);
  for (int32_t i = 0; i < childCount_; ++i) children_[i]->ForEach(step);
}

void KSModul::PrepareInEngine() {
  TAudioInOut* driver = Driver();
  // Does nothing without a driver, or when the module already has an engine record.
  if (!driver || record_) return;
  driver->PrepareModule(this);
  RefreshAudioRoutine();
  EnterControl();
  StartEventInputs();
}

void KSModul::ReleaseFromEngine() {
  if (!record_) return;
  LeaveControl();
  if (TAudioInOut* driver = Driver()) {
    driver->ReleaseModule(this);
  } else {
    // No driver to hand it back to: free it under the lock ourselves.
    TLockGuard guard(EngineCriticalSection());
    // Removing the record from slots and clock followers comes before freeing its state and the
    // record itself.
    RemoveRecordFromSlots(record_);
    RemoveClockFollower(record_);
    ReleaseModuleState(record_, this);
    FreeEngineRecord(record_);
    record_ = nullptr;
  }
}

void KSModul::StartEventInputs() {
  if (!record_) return;
  for (int32_t p = 0; p < inCount_; ++p) {
    KInPort* port = in_[p];
    // Only event inputs with an index field are started: their routine runs once per voice with 0.
    if (!IsEventKind(port->GetKind()) || port->GetIndexField() < 0) continue;
    TEventRoutine routine = GetEventRoutine(port->GetIndexField());
    for (int32_t v = 0; v < record_->voices; ++v) routine(record_, v, 0.0f);
  }
}

bool KSModul::IsSink() const {
  // A soloed module counts as a sink whatever its kind; otherwise only plain modules of these four
  // types do.
  if (IsSolo()) return true;
  if (category_ != kCatModule) return false;
  return IsType(kTypeAudioOut) || IsType(kTypeTapedeck1) || IsType(kTypeTapedeck2) || IsType(kTypeScope);
}

bool KSModul::IsDisplayOrMidiSink() const {
  if (category_ != kCatModule) return false;
  switch (type_) {
  case kTypeLamp.type:
  case kTypeLampTwin.type:
  case kTypeLevelMeter.type:
  case kTypeLevelLamp.type:
  case kTypeMeter.type:
  case kTypeMidiControllerOut.type:
  case kTypeMidiPolyPressureOut.type:
  case kTypeMidiNoteOut.type:
  case kTypeMidiPitchBendOut.type:
  case kTypeMidiProgramChangeOut.type:
  case kTypeMidiChannelPressureOut.type: return true;
  default:
    return false;
  }
}

bool KSModul::FeedsSink() {
  // visited_[1] is 0 when unseen, 1 when in progress or found not to reach, 2 when it reaches. A
  // loop back into a module in progress therefore answers false.
  if (visited_[1] == 2) return true;
  if (visited_[1] == 1) return false;
  visited_[1] = 1;
  bool reaches = IsSink();
  // Stops at the first output that reaches a sink.
  for (int32_t i = 0; !reaches && i < outCount_; ++i) reaches = out_[i]->ReachesOutput();
  if (reaches) visited_[1] = 2;
  return reaches;
}

// In trial mode nothing changes. A module already needed answers true at once. One already
// visited, one feeding a sink or a muted one answers false; any other answers with what its
// inputs' ActivateSources report. In the real mode the walk clears kFlagNotNeeded and goes on
// backward, stopping at muted or already needed modules.
bool KSModul::WalkBackward(bool trial) {
  bool marked = TestFlag(kFlagNotNeeded);
  if (trial) {
    if (visited_[0]) return false;
    if (!marked) return true;
    if (FeedsSink() || IsMuted()) return false;
    visited_[0] = 1;
  }
  if (IsMuted() || !marked) return false;
  if (!trial) SetFlag(kFlagNotNeeded, false);
  bool reached = false;
  if (category_ == kCatInTerminal) {
    // An in-terminal continues through its parent's matching input port. A macro or instrument
    // does not walk its own inputs.
    if (parent_)
      if (KInPort* port = parent_->GetInPort(terminalNo_)) reached = port->ActivateSources(trial);
  } else if (!IsMacroOrInstrument()) {
    // The call comes before the ||, so every input is walked even after one has reported true.
    for (int32_t i = 0; i < inCount_; ++i) reached = in_[i]->ActivateSources(trial) || reached;
  }
  return reached;
}

void KSModul::UpdateProcessing() {
  // 1. Every module starts as not needed.
  struct Steps {
    // Runs on every pass, so the visit marks of both walks start clean.
    static void Mark(KSModul* m) {
      m->SetFlag(kFlagNotNeeded, true);
      m->visited_[0] = 0;
      m->visited_[1] = 0;
    }
    static void ClearVisit(KSModul* m) { m->visited_[0] = 0; }
    static void Seed(KSModul* m) {
      if (m->IsSink()) {
        // The sink itself is needed even when nothing feeds it.
        m->WalkBackward(false);
      }
    }
    // Unmuted faders, buttons and switches are processed even when nothing they feed needs them.
    static void Controls(KSModul* m) {
      if (m->IsMuted()) return;
      if (m->IsType(kTypeFader) || m->IsType(kTypeButton) || m->IsCategory(kCatSwitch))
        m->SetFlag(kFlagNotNeeded, false);
    }
  };
  ForEach(Steps::Mark);
  ForEach(Steps::Seed);
  // 3. Display and MIDI sinks, until a pass changes nothing.
  for (;;) {
    bool changed = false;
    std::vector<KSModul*> candidates;
    struct Collect {
      static void Into(KSModul* m, std::vector<KSModul*>& out) {
        if (m->TestFlag(kFlagNotNeeded) && m->IsDisplayOrMidiSink()) out.push_back(m);
        for (int32_t i = 0; i < m->childCount_; ++i) Into(m->children_[i], out);
      }
    };
    Collect::Into(this, candidates);
    for (KSModul* m : candidates) {
      // An earlier candidate's real walk in this same pass may already have made this one needed.
      if (!m->TestFlag(kFlagNotNeeded)) continue;
      // Each trial starts with fresh visit marks, so one candidate's trial does not block the
      // next.
      ForEach(Steps::ClearVisit);
      if (m->WalkBackward(true)) {
        m->WalkBackward(false);
        changed = true;
      }
    }
    if (!changed) break;
  }
  ForEach(Steps::Controls);
  // 5. Take modules in and out of processing; the boxes of those that go
  // in or out show their new state.
  std::vector<KSModul*> changing;
  // Collected before Apply flips the Outside flag, so the boxes redrawn later are the ones that
  // changed.
  struct Changing {
    static void Into(KSModul* m, std::vector<KSModul*>& out) {
      if (m->TestFlag(kFlagNotNeeded) != m->IsOutsideProcessing()) out.push_back(m);
      for (int32_t i = 0; i < m->childCount_; ++i) Into(m->children_[i], out);
    }
  };
  Changing::Into(this, changing);
  {
    TLockGuard guard(EngineCriticalSection());
    struct Apply {
      static void Step(KSModul* m) {
        bool notNeeded = m->TestFlag(kFlagNotNeeded);
        // A muted module or one without a record has nothing to release. PrepareMute clears lamps
        // and meters before the record goes.
        if (notNeeded && !m->IsOutsideProcessing()) {
          m->SetFlag(kFlagOutside, true);
          if (!m->IsMuted() && m->record_) {
            m->PrepareMute();
            m->ReleaseFromEngine();
          }
        } else if (!notNeeded && m->IsOutsideProcessing()) {
          m->SetFlag(kFlagOutside, false);
          // Only unmuted modules of a processed category get a record.
          if (!m->IsMuted() && m->IsProcessedCategory()) m->PrepareInEngine();
        }
      }
    };
    ForEach(Apply::Step);
  }
  for (KSModul* m : changing) m->RedrawBox();
  ResolveAllConnections();
}

void KSModul::ResolveAllConnections() {
  // Macros, instruments, out-terminals and switches skip their own inputs; a muted input stays
  // unresolved.
  if (!IsMacroOrInstrument() && !IsCategory(kCatOutTerminal) && !IsCategory(kCatSwitch)) {
    for (int32_t i = 0; i < inCount_; ++i)
      if (!in_[i]->IsMuted()) in_[i]->Resolve();
  }
  for (int32_t i = 0; i < childCount_; ++i) children_[i]->ResolveAllConnections();
}

void KSModul::UnresolveAll() {
  if (!IsMacroOrInstrument() && !IsCategory(kCatOutTerminal) && !IsCategory(kCatSwitch)) {
    for (int32_t i = 0; i < inCount_; ++i) in_[i]->UnresolveOwn();
  }
  // No route may outlive the bracket's edits: a module deleted or released in
  // it could still be named by one. The end of the bracket builds them anew.
  if (record_)
    for (int32_t k = 0; k < record_->eventOutputs; ++k) ClearRoutes(record_, k);
  for (int32_t i = 0; i < childCount_; ++i) children_[i]->UnresolveAll();
}

void KSModul::UpdatePolyConflicts() {
  for (int32_t i = 0; i < inCount_; ++i) in_[i]->UpdatePolyConflict();
  for (int32_t i = 0; i < childCount_; ++i) children_[i]->UpdatePolyConflicts();
}

void KSModul::DetachFromEngine() {
  if (record_) ReleaseFromEngine();
  for (int32_t i = 0; i < childCount_; ++i) children_[i]->DetachFromEngine();
}

void KSModul::AttachToEngine() {
  // A module gets a record only when it is of a processed category and not inactive; its children
  // are attached whatever it is.
  if (IsProcessedCategory() && !IsInactive()) PrepareInEngine();
  for (int32_t i = 0; i < childCount_; ++i) children_[i]->AttachToEngine();
}

void KSModul::ResetRecursive() {
  // Raised for the whole walk, like the bracket's own counter.
  StructureChangeDepth.fetch_add(1);
  struct Reset {
    static void Step(KSModul* m) {
      // Whatever a panel source feeds takes its present value again: a new
      // wire or a loaded ensemble must not wait for the control to move.
      if (m->IsCategory(kCatSource)) m->RefreshControlOutput();
      // A smoothed audio-to-event module with a record runs its control-rate routine once, when
      // one is registered.
      if (m->IsType(kTypeAudioToEventSmoothed) && m->record_)
        if (TRecordRoutine r =
                FindControlRateRoutine(kTypeAudioToEventSmoothed.category, kTypeAudioToEventSmoothed.type))
          r(m->record_);
      if (m->GetSampleMap()) m->UpdateSampleRoutine();
    }
  };
  ForEach(Reset::Step);
  StructureChangeDepth.fetch_sub(1);
}

// ---------------------------------------------------------------------------
// Mute

void KSModul::PrepareMute() {
  // A lamp has its lit word in voice 0's state cleared. Its views are refreshed only if it was
  // lit.
  if (record_ && record_->state && record_->stateWords > 0 &&
      (IsType(kTypeLamp) || IsType(kTypeLampTwin) || IsType(kTypeLevelLamp))) {
    // Both state layouts keep lit at the same word, so one index serves every kind of lamp.
    static_assert(QV_WORD_AT(LevelLampState, lit) == QV_WORD_AT(LampState, lit), "every lamp keeps one lit word");
    int32_t& lit = record_->state[0][QV_WORD_AT(LampState, lit)].i;
    const bool wasLit = lit != 0;
    lit = 0;
    if (wasLit && host_) host_->UpdateCtrlViews(this);
  }
  // A meter lets its held level go below its range: no segment stays lit.
  // The level meter holds a power, which is never below 0.
  if (record_ && record_->state && record_->voices > 0 && record_->stateWords > QV_WORD_AT(MeterState, value) &&
      (IsType(kTypeMeter) || IsType(kTypeLevelMeter))) {
    // With a minimum of -60 the held level becomes -61; the level meter goes to 0.
    const float below = IsType(kTypeLevelMeter) ? 0.0f : record_->minimum - 1.0f;
    float& held = record_->state[0][QV_WORD_AT(MeterState, value)].f;
    // Read and written through the shared accessors, and the views are refreshed only when the
    // value really changes.
    const bool changed = routines::LoadShared(held) != below;
    routines::StoreShared(held, below);
    if (changed && host_) host_->UpdateCtrlViews(this);
  }
  for (int32_t i = 0; i < childCount_; ++i) children_[i]->PrepareMute();
}

void KSModul::SetShownFlag(uint32_t f, bool on) {
  // An unchanged flag does nothing. The host hears only about instrument modules.
  if (TestFlag(f) == on) return;
  SetFlag(f, on);
  if (host_ && category_ == kCatInstrument) host_->InstrumentStateChanged();
}

void KSModul::Mute() {
  // Lamps and meters go dark before the bracket opens.
  PrepareMute();
  TStructureChange bracket(this);
  // Muting a module that is already muted only walks on to its children.
  if (!IsMuted()) {
    SetShownFlag(kFlagMuted, true);
    if (host_ && host_->GetAudioOutModule() == this)
      if (IAudioInOut* audio = Audio()) audio->ClearBuffers();
    if (record_) ReleaseFromEngine();
    // A terminal mutes the parent's port that matches it as well as its own port, so nothing
    // crosses that boundary.
    if (IsCategory(kCatInTerminal)) {
      if (parent_)
        if (KInPort* p = parent_->GetInPort(terminalNo_)) p->SetMute();
      if (KOutPort* own = GetOutPort(0)) own->Mute();
    } else if (IsCategory(kCatOutTerminal)) {
      if (parent_)
        if (KOutPort* p = parent_->GetOutPort(terminalNo_)) p->Mute();
      if (KInPort* own = GetInPort(0)) own->SetMute();
    }
  }
  for (int32_t i = 0; i < childCount_; ++i) children_[i]->Mute();
}

void KSModul::Unmute() {
  TStructureChange bracket(this);
  if (IsMuted()) {
    SetShownFlag(kFlagMuted, false);
    // Only a processed module that is inside processing gets a record here; for any other, the
    // rebuild at the bracket's end decides.
    if (IsProcessedCategory() && !IsOutsideProcessing()) PrepareInEngine();
    if (IsCategory(kCatInTerminal)) {
      if (parent_)
        if (KInPort* p = parent_->GetInPort(terminalNo_)) p->ClearMute();
      if (KOutPort* own = GetOutPort(0)) own->Unmute();
    } else if (IsCategory(kCatOutTerminal)) {
      if (parent_)
        if (KOutPort* p = parent_->GetOutPort(terminalNo_)) p->Unmute();
      if (KInPort* own = GetInPort(0)) own->ClearMute();
    }
  }
  for (int32_t i = 0; i < childCount_; ++i) children_[i]->Unmute();
}
