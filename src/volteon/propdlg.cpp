/*
 * Builds the property dialogs of modules and writes their results back. The constructor marks a
 * properties undo as pending. Each Bind method creates one control, filled from the module (or
 * from its engine record when it has one) and kept in bind_, and each Show method creates a
 * read-only field. After the dialog closes with OK, Apply walks bind_, writes every modified
 * control back to the module, gathers the range fields into one SetControlRange call and redraws
 * or rebuilds the views it touched. ModPrpResource picks a template for a module's category and
 * type, and the clock-division helpers map the rate and duration menus to tick counts.
 */
#include "src/volteon/propdlg.h"
#include "src/engine/module_types.h"

#include "src/volteon/voltwnd.h"

#include "src/audio/buffers.h"
#include "src/audio/samplemap.h"
#include "src/audio/soundpool.h"
#include "src/base/file.h"
#include "src/base/str.h"
#include "src/base/system.h"
#include "src/engine/audioio.h"
#include "src/engine/engine.h"
#include "src/mod/ensemble.h"
#include "src/mod/ensfile.h"
#include "src/mod/instr.h"
#include "src/mod/mod.h"
#include "src/mod/moddata.h"
#include "src/mod/modul_def.h"
#include "src/mod/modwnd.h"
#include "src/mod/port.h"
#include "src/mod/undo.h"

#include <algorithm>
#include <exception>
#include <initializer_list>

// $1 is replaced by the granted length in milliseconds, written as a whole number by ResizeBuffer.
QV_MESSAGE(DelayLengthGranted, "Current available delay length can be maximum $1 ms.");
// $1 is set to the granted length in seconds through SetParamReal.
QV_MESSAGE(SampleLengthGranted, "Current available sample buffer length can be maximum $1 s.");

namespace {

// Display sizes go in steps of this many pixels.
constexpr int32_t kPixelMinX = 30, kPixelMinY = 20, kPixelMax = 400;
// Top of the MIDI key and controller fields; the lower limit stops one below it, at 126.
constexpr int32_t kMidiKeyMax = 127;
constexpr float kMsPerSecond = 1000.0f;
constexpr float kSecondsPerMs = 0.001f;
// The longest buffer the dialogs ask for: one hour.
constexpr float kLongestBufferSeconds = 3600.0f;

// Pairs a menu text with its tick count. The table order is the menu order, so a menu selection
// index is an index into kClockDivisions.
struct TClockDivision {
  const char* text;
  int32_t ticks;
};
// Each ticks value appears once, so a tick count matches at most one entry: 24 ticks matches "1/4"
// at index 4.
constexpr TClockDivision kClockDivisions[kClockDivisionCount] = {
    {"4/1", 384}, {"2/1", 192}, {"1/1", 96},   {"1/2", 48},   {"1/4", 24},   {"1/8", 12},   {"1/16", 6},
    {"1/32", 3},  {"1/1T", 64}, {"1/2T", 32},  {"1/4T", 16},  {"1/8T", 8},   {"1/16T", 4},  {"1/32T", 2},
};

// Modules whose length field resizes a delay buffer in ResizeBuffer; the scope is included, so its
// Max Buffer field takes the same path.
bool IsDelayBufferType(const KSModul* m) {
  return m->IsType(kTypeStaticDelay) || m->IsType(kTypeDiffuserDelay) || m->IsType(kTypeGrainDelay) ||
         m->IsType(kTypeModDelay) || m->IsType(kTypeScope);
}

} // namespace

// ---------------------------------------------------------------- clock divisions

int32_t ClockDivisionTicks(int32_t index) {
  // Out-of-range indexes, including the -1 of a menu with nothing selected, give 0 ticks.
  return index >= 0 && index < kClockDivisionCount ? kClockDivisions[index].ticks : 0;
}

void FillClockDivisionMenu(ICtrlerMenu* menu, int32_t ticks) {
  if (!menu) return;
  menu->Clear();
  // A null menu is left alone. Otherwise the whole table is listed and the entry whose ticks equal
  // the count is selected; with no match, for example 5 ticks, the selection stays -1.
  int32_t chosen = -1;
  for (int32_t i = 0; i < kClockDivisionCount; ++i) {
    menu->AddItem(TStr(kClockDivisions[i].text));
    if (kClockDivisions[i].ticks == ticks && chosen < 0) chosen = i;
  }
  menu->SetSelection(chosen);
}

// A null menu reads as 0 ticks, the same as no selection.
int32_t GetClockDivisionTicks(ICtrlerMenu* menu) { return menu ? ClockDivisionTicks(menu->GetSelection()) : 0; }

// ---------------------------------------------------------------- base

TModPrp::TModPrp(KSModul* module, int32_t resourceId) : TDlg(resourceId), module_(module), resourceId_(resourceId) {
  // Without a type definition fixedPorts_ becomes 1, so LabelEditable and InfoEditable both answer
  // false.
  def_ = module_->GetTypeDef();
  fixedPorts_ = def_ ? def_->portsApply : 1;
  SetCaption(module_->GetLabel(), TStr(" - Properties"));
  // Apply commits this pending undo through CommitUndo when a control was modified, then clears
  // it; when the dialog was not closed with OK, Apply returns before doing either.
  if (KEnsemble* ens = Ensemble())
    if (KEnsembleFiles* files = ens->GetFiles())
      files->GetUndo().SetPendingUndo(UndoKind::kChangeProperties, nullptr, 0);
}

// Nothing is written here: the opener applies after the dialog has closed.
TModPrp::~TModPrp() = default;

// Null when the module's host is not an ensemble; callers then skip the undo bookkeeping.
KEnsemble* TModPrp::Ensemble() const { return dynamic_cast<KEnsemble*>(module_->GetHost()); }

void TModPrp::CommitUndo() {
  if (KModelHost* host = module_->GetHost()) host->CommitPendingUndo();
}

// A text is editable when the type has no fixed ports or its definition marks that text as
// user-set.
bool TModPrp::LabelEditable() const { return !fixedPorts_ || (def_ && def_->nameIsUser); }
bool TModPrp::InfoEditable() const { return !fixedPorts_ || (def_ && def_->helpIsUser); }

// The engine record, when present, holds the values in effect; otherwise the module's stored ones
// are used. Apply falls back to these when the dialog has no Min or Max field.
float TModPrp::CurrentMinimum() const {
  const TEngineRecord* r = module_->GetEngineRecord();
  return r ? r->minimum : module_->GetMinimum();
}
float TModPrp::CurrentMaximum() const {
  const TEngineRecord* r = module_->GetEngineRecord();
  return r ? r->maximum : module_->GetMaximum();
}

void TModPrp::BindLabel() {
  bind_.label = CreateCtrlerEdit(this, prpid::kLabel, module_->GetLabel(), {});
  bind_.label->SetEnabled(LabelEditable());
}
void TModPrp::BindInfo() {
  bind_.info = CreateCtrlerEdit(this, prpid::kInfo, module_->GetHelp(), {});
  bind_.info->SetEnabled(InfoEditable());
}
// Shows the label of the instrument's owner, or an empty text when there is no instrument or no
// owner; the field is read-only.
void TModPrp::ShowInstrument() {
  KInstr* instr = module_->GetOwnerInstr();
  const TStr text = instr && instr->GetOwner() ? instr->GetOwner()->GetLabel() : TStr();
  CreateCtrlerEdit(this, prpid::kInstrument, text, {})->SetEnabled(0);
}
void TModPrp::ShowMacroFile() {
  CreateCtrlerEdit(this, prpid::kFile, module_->GetFileName().GetName(1), {})->SetEnabled(0);
}
// Tapedecks show their record buffer's file. Sampler-family modules show the current map entry's
// file, or the first entry's when none is current. No field is made for other modules, for a
// sampler without a map, or for an empty map without a usable entry. A non-empty map whose entry
// has no sound file shows an empty field.
void TModPrp::ShowAudioFile() {
  IFileName* name = nullptr;
  if (module_->IsTapedeck()) {
    if (IRecordBuffer* buffer = module_->GetRecordBuffer()) name = buffer->GetFileName();
  } else if (module_->IsSamplerFamily()) {
    if (IAudioFileMap* map = module_->GetSampleMap()) {
      IAudioFileMapEntry* entry = map->GetCurrent() ? map->GetCurrent() : map->GetAt(0);
      if (entry && entry->GetSoundFile()) name = entry->GetSoundFile()->GetFileName();
      else if (map->GetCount() == 0) return;
    } else {
      return;
    }
  } else {
    return;
  }
  CreateCtrlerEdit(this, prpid::kFile, name ? name->GetName(1) : TStr(), {})->SetEnabled(0);
}
void TModPrp::ShowVoices() {
  int32_t voices = 0;
  // A muted module shows 0 voices; otherwise the engine record's count wins over the instrument's.
  if (!module_->IsMuted()) {
    if (const TEngineRecord* r = module_->GetEngineRecord()) voices = r->voices;
    else if (KInstr* instr = module_->GetOwnerInstr()) voices = instr->GetVoices();
  }
  CreateCtrlerCnt(this, prpid::kVoices, voices, TStr(), kNoCnt, kNoCnt, {})->SetEnabled(0);
}
void TModPrp::BindUpperLimit() {
  bind_.upperLimit =
      CreateCtrlerCnt(this, prpid::kUpperLimit, module_->GetMidiUpper(), "Upper Limit", 1, kMidiKeyMax, {});
}
void TModPrp::BindLowerLimit() {
  // Lower runs from 0 to 126 and upper from 1 to 127.
  bind_.lowerLimit =
      CreateCtrlerCnt(this, prpid::kLowerLimit, module_->GetMidiLower(), "Lower Limit", 0, kMidiKeyMax - 1, {});
}
void TModPrp::BindControllerNo() {
  const TEngineRecord* r = module_->GetEngineRecord();
  // The engine's third parameter holds the number in effect while the module runs.
  const int32_t number = r ? r->params[2].i : module_->GetControllerNo();
  bind_.controllerNo = CreateCtrlerCnt(this, prpid::kControllerNo, number, "Controller/Note No", 0, kMidiKeyMax, {});
}
void TModPrp::BindPixelX() {
  bind_.pixelX =
      CreateCtrlerCnt(this, prpid::kPixelX, module_->GetDisplaySize().X(), "Pixel in X", kPixelMinX, kPixelMax, {});
}
void TModPrp::BindPixelY() {
  bind_.pixelY =
      CreateCtrlerCnt(this, prpid::kPixelY, module_->GetDisplaySize().Y(), "Pixel in Y", kPixelMinY, kPixelMax, {});
}
void TModPrp::BindMono() { bind_.mono = CreateCtrlerBoolean(this, prpid::kMono, module_->IsMono(), {}); }
void TModPrp::BindMute() { bind_.mute = CreateCtrlerBoolean(this, prpid::kMute, module_->IsMuted(), {}); }
void TModPrp::BindRemote() { bind_.remote = CreateCtrlerBoolean(this, prpid::kRemote, module_->IsRemote(), {}); }
void TModPrp::BindPanelToMidiOut() {
  bind_.panelToMidiOut = CreateCtrlerBoolean(this, prpid::kPanelToMidiOut, module_->IsPanelToMidiOut(), {});
}
void TModPrp::BindRemoteToMidiOut() {
  bind_.remoteToMidiOut = CreateCtrlerBoolean(this, prpid::kRemoteToMidiOut, module_->IsRemoteToMidiOut(), {});
}
void TModPrp::BindSoftTakeover() {
  bind_.softTakeover = CreateCtrlerBoolean(this, prpid::kSoftTakeover, module_->IsSoftTakeover(), {});
}
void TModPrp::BindIncremental() {
  bind_.incremental = CreateCtrlerBoolean(this, prpid::kIncremental, module_->IsIncremental(), {});
}
void TModPrp::BindSnapIsolate() {
  bind_.snapIsolate = CreateCtrlerBoolean(this, prpid::kSnapIsolate, module_->IsSnapIsolate(), {});
}
void TModPrp::BindLabelShown() {
  bind_.labelShown = CreateCtrlerBoolean(this, prpid::kLabelShown, module_->IsLabelShown(), {});
}
void TModPrp::BindValueShown() {
  bind_.valueShown = CreateCtrlerBoolean(this, prpid::kValueShown, module_->IsValueShown(), {});
}
void TModPrp::BindBackupSound() {
  bind_.backupSound = CreateCtrlerBoolean(this, prpid::kBackupSound, module_->IsBackupSound(), {});
}
void TModPrp::BindVisibleInInstr() {
  bind_.visibleInInstr = CreateCtrlerBoolean(this, prpid::kVisibleInInstr, module_->IsVisibleInInstr(), {});
}
void TModPrp::BindVisibleInEns() {
  bind_.visibleInEns = CreateCtrlerBoolean(this, prpid::kVisibleInEns, module_->IsVisibleInEns(), {});
}
void TModPrp::BindSmallDesign() {
  bind_.smallDesign = CreateCtrlerBoolean(this, prpid::kSmallDesign, module_->IsSmallDesign(), {});
}
// A buffer length is never negative: the field refuses it with the range
// message (not-a-number and infinities are refused by the field itself).
void TModPrp::BindBufferLength(int enabled) {
  const bool tape = module_->IsTapedeck();
  const TStr name(tape ? "Size (sec)" : module_->IsType(kTypeScope) ? "Max Buffer [ms]" : "Max Delay [ms]");
  // Tapedecks are sized in seconds and the others in milliseconds, so both top out at one hour:
  // 3600 s or 3,600,000 ms.
  const float longest = tape ? kLongestBufferSeconds : kLongestBufferSeconds * kMsPerSecond;
  bind_.bufferLength = CreateCtrlerReal(this, prpid::kMax, module_->GetMaximum(), name, 0.0f, longest, {});
  bind_.bufferLength->SetEnabled(enabled);
}
void TModPrp::BindMax() {
  bind_.max = CreateCtrlerReal(this, prpid::kMax, CurrentMaximum(), TStr(), kNoReal, kNoReal, {});
}
void TModPrp::BindMin() {
  bind_.min = CreateCtrlerReal(this, prpid::kMin, CurrentMinimum(), TStr(), kNoReal, kNoReal, {});
}
void TModPrp::BindStepSize() {
  bind_.stepSize =
      CreateCtrlerReal(this, prpid::kStepSize, float(module_->GetStepSize()), TStr(), kNoReal, kNoReal, {});
}
// Switch positions are offsets from the first style of the family: a style of kButtonFirst + 2
// selects the third button, and Apply adds the position back to kButtonFirst. Fader and lamp
// styles work the same way.
void TModPrp::BindButtonMode() {
  bind_.buttonMode =
      CreateCtrlerSwitch(this, prpid::kButtonMode, 3, module_->GetCtrlStyle() - ctrlstyle::kButtonFirst, {});
}
void TModPrp::BindRemoteKind2() {
  bind_.remoteKind2 = CreateCtrlerSwitch(this, prpid::kRemoteKind, 2, module_->GetRemoteKind(), {});
}
void TModPrp::BindRemoteKind3() {
  bind_.remoteKind3 = CreateCtrlerSwitch(this, prpid::kRemoteKind, 3, module_->GetRemoteKind(), {});
}
void TModPrp::BindFaderStyle() {
  bind_.faderStyle =
      CreateCtrlerSwitch(this, prpid::kFaderStyle, 2, module_->GetCtrlStyle() - ctrlstyle::kFaderFirst, {});
}
void TModPrp::BindQuality() {
  bind_.quality = CreateCtrlerSwitch(this, prpid::kQuality, 3, module_->GetQuality(), {});
}
void TModPrp::BindLampColour() {
  bind_.lampColour =
      CreateCtrlerSwitch(this, prpid::kLampColour, 4, module_->GetCtrlStyle() - ctrlstyle::kLampFirst, {});
}
// Sync word 0 holds the rate in ticks and word 1 the duration; a stored count not in the table
// leaves the menu without a selection.
void TModPrp::BindRate() {
  bind_.rate = CreateCtrlerMenu(this, prpid::kRate, {});
  FillClockDivisionMenu(bind_.rate, module_->Data().syncWords[0]);
}
void TModPrp::BindDuration() {
  bind_.duration = CreateCtrlerMenu(this, prpid::kDuration, {});
  FillClockDivisionMenu(bind_.duration, module_->Data().syncWords[1]);
}

// ---------------------------------------------------------------- apply

void TModPrp::ResizeBuffer(float value) {
  // Asks the buffer for the new length, reads back what it granted and stores that as the range
  // maximum, so the range shows the granted length rather than the one asked for.
  KSModul* m = module_;
  // A buffer granted shorter than asked is told once the engine runs again.
  TParamStr* shorter = nullptr;
  if (IsDelayBufferType(m)) {
    TStructureChange change(m);
    if (IDelayBuffer* buffer = m->GetDelayBuffer()) {
      // The delay value is in milliseconds and truncated: 250.7 asks for 250 ms.
      buffer->SetLengthMs(int32_t(value));
      const int32_t granted = buffer->GetLengthMs();
      m->SetRangeMaximum(float(granted));
      // Compared with the truncated request, so a dropped fraction alone does not bring up the
      // message.
      if (granted < int32_t(value)) {
        DelayLengthGranted().SetParam(1, FormatStr("%d", int(granted)));
        shorter = &DelayLengthGranted();
      }
    }
  } else if (m->IsTapedeck()) {
    TStructureChange change(m);
    if (IRecordBuffer* buffer = m->GetRecordBuffer()) {
      // Tapedeck lengths are in seconds: 2.5 asks for 2500 ms.
      const int32_t asked = int32_t(value * kMsPerSecond);
      buffer->SetLengthMs(asked);
      const int32_t grantedMs = buffer->GetLengthMs();
      const float granted = float(grantedMs) * kSecondsPerMs;
      m->SetRangeMaximum(granted);
      // Whole frames round the length down by up to a millisecond.
      if (grantedMs + 1 < asked) {
        // For example, 2500 ms asked and 2499 granted counts as the full length, while 2000
        // granted reports 2 s.
        SampleLengthGranted().SetParamReal(1, granted);
        shorter = &SampleLengthGranted();
      }
    }
  }
  // Shown after the structure change object of either block has gone out of scope.
  if (shorter) ShowMessage(shorter, 0);
}

// Returns false and leaves the module untouched unless the dialog closed with OK.
bool TModPrp::Apply() {
  if (!WasOk()) return false;
  KSModul* m = module_;
  KModelHost* host = m->GetHost();
  IModelWindows* windows = host ? host->GetWindows() : nullptr;
  bool rangeChanged = false, ownRedraw = false, parentRedraw = false, rebuildViews = false;
  // Every modified control commits the pending undo before its value is written. An unbound (null)
  // control counts as unchanged, so one lambda serves every dialog layout.
  auto changed = [this](ICtrlerCtrl* c) {
    if (!c || !c->IsModified()) return false;
    CommitUndo();
    return true;
  };
  KSModul* parent = m->GetParent();
  const bool inTerminal = m->IsCategory(kCatInTerminal), outTerminal = m->IsCategory(kCatOutTerminal);

  if (changed(bind_.label)) {
    const TStr label = bind_.label->GetText();
    m->SetLabel(label);
    ownRedraw = rebuildViews = true;
    // A terminal's label is copied onto the matching port of its parent, found by terminal number,
    // and the parent's box is redrawn. A macro's label also becomes the name part of its file
    // name.
    if (parent && inTerminal) {
      if (KInPort* port = parent->GetInPort(m->GetTerminalNo())) port->SetName(label);
      parentRedraw = true;
    } else if (parent && outTerminal) {
      if (KOutPort* port = parent->GetOutPort(m->GetTerminalNo())) port->SetLabel(label);
      parentRedraw = true;
    } else if (m->IsCategory(kCatMacro)) {
      EPtr<IFileName> name(CreateFileName());
      name->Assign(m->GetFileName());
      name->SetName(label);
      m->SetFileName(*name);
    }
  }
  if (changed(bind_.info)) {
    const TStr info = bind_.info->GetText();
    m->SetHelp(info);
    if (parent && inTerminal) {
      if (KInPort* port = parent->GetInPort(m->GetTerminalNo())) port->SetInfo(info);
      parentRedraw = true;
    } else if (parent && outTerminal) {
      if (KOutPort* port = parent->GetOutPort(m->GetTerminalNo())) port->SetInfo(info);
      parentRedraw = true;
    }
  }
  // Range fields only raise a flag here; their values are applied together once all controls have
  // been read.
  if (changed(bind_.upperLimit)) rangeChanged = true;
  if (changed(bind_.lowerLimit)) rangeChanged = true;
  if (changed(bind_.controllerNo)) m->SetControllerNo(bind_.controllerNo->GetValue());
  // Both pixel fields share one commit and one SetDisplaySize; an axis whose field is not bound
  // keeps its current size.
  if ((bind_.pixelX && bind_.pixelX->IsModified()) || (bind_.pixelY && bind_.pixelY->IsModified())) {
    CommitUndo();
    const TPnt size = m->GetDisplaySize();
    m->SetDisplaySize(TPnt(bind_.pixelX ? bind_.pixelX->GetValue() : size.X(),
                           bind_.pixelY ? bind_.pixelY->GetValue() : size.Y()));
  }
  if (changed(bind_.mono)) {
    if (bind_.mono->GetValue()) m->SetMono();
    else m->SetPoly();
  }
  if (changed(bind_.mute)) {
    if (bind_.mute->GetValue()) m->Mute();
    else m->Unmute();
  }
  if (changed(bind_.remote)) m->SetRemote(bind_.remote->GetValue() != 0);
  if (changed(bind_.panelToMidiOut)) m->SetPanelToMidiOut(bind_.panelToMidiOut->GetValue() != 0);
  if (changed(bind_.remoteToMidiOut)) m->SetRemoteToMidiOut(bind_.remoteToMidiOut->GetValue() != 0);
  if (changed(bind_.softTakeover)) m->SetSoftTakeover(bind_.softTakeover->GetValue() != 0);
  if (changed(bind_.incremental)) m->SetIncremental(bind_.incremental->GetValue() != 0);
  if (changed(bind_.snapIsolate)) m->SetSnapIsolate(bind_.snapIsolate->GetValue() != 0);
  if (changed(bind_.labelShown)) m->SetLabelShown(bind_.labelShown->GetValue() != 0);
  if (changed(bind_.valueShown)) m->SetValueShown(bind_.valueShown->GetValue() != 0);
  if (changed(bind_.loop)) m->SetLoopOn(bind_.loop->GetValue() != 0);
  if (changed(bind_.oscilMode)) m->SetOscilMode(bind_.oscilMode->GetValue() != 0);
  if (changed(bind_.backupSound)) m->SetBackupSound(bind_.backupSound->GetValue() != 0);
  if (changed(bind_.visibleInInstr)) {
    m->SetVisibleInInstr(bind_.visibleInInstr->GetValue() != 0);
    rebuildViews = true;
  }
  if (changed(bind_.visibleInEns)) {
    m->SetVisibleInEns(bind_.visibleInEns->GetValue() != 0);
    rebuildViews = true;
  }
  if (changed(bind_.smallDesign)) {
    m->SetSmallDesign(bind_.smallDesign->GetValue() != 0);
    rebuildViews = true;
  }
  if (changed(bind_.bufferLength)) ResizeBuffer(bind_.bufferLength->GetValue());
  if (changed(bind_.max)) rangeChanged = true;
  if (changed(bind_.min)) {
    rangeChanged = true;
    // For a constant the value field doubles as its label, taken as the typed text rather than the
    // parsed number.
    if (m->IsType(kTypeConstant)) {
      m->SetLabel(bind_.min->GetText());
      ownRedraw = true;
    }
  }
  if (changed(bind_.stepSize)) rangeChanged = true;
  if (changed(bind_.buttonMode)) {
    m->SetCtrlStyle(ctrlstyle::kButtonFirst + bind_.buttonMode->GetPosition());
    rebuildViews = true;
  }
  // Both remote-kind switches write the same setting.
  if (changed(bind_.remoteKind2)) m->SetRemoteKind(bind_.remoteKind2->GetPosition());
  if (changed(bind_.remoteKind3)) m->SetRemoteKind(bind_.remoteKind3->GetPosition());
  if (changed(bind_.faderStyle)) {
    m->SetCtrlStyle(ctrlstyle::kFaderFirst + bind_.faderStyle->GetPosition());
    ownRedraw = rebuildViews = true;
  }
  if (changed(bind_.quality)) m->SetQuality(bind_.quality->GetPosition());
  if (changed(bind_.direction)) m->SetDirection(bind_.direction->GetPosition());
  if (changed(bind_.lampColour)) {
    m->SetCtrlStyle(ctrlstyle::kLampFirst + bind_.lampColour->GetPosition());
    rebuildViews = true;
  }
  // A menu with no selection writes 0 ticks.
  if (changed(bind_.rate)) m->SetSyncWord(0, GetClockDivisionTicks(bind_.rate));
  if (changed(bind_.duration)) m->SetSyncWord(1, GetClockDivisionTicks(bind_.duration));

  // Each value comes from the dialog where it has a field and from the module otherwise, so a
  // dialog with only Min and Max keeps the current MIDI limits and step size.
  if (rangeChanged) {
    const float minimum = bind_.min ? bind_.min->GetValue() : CurrentMinimum();
    const float maximum = bind_.max ? bind_.max->GetValue() : CurrentMaximum();
    const int32_t lower = bind_.lowerLimit ? bind_.lowerLimit->GetValue() : m->GetMidiLower();
    const int32_t upper = bind_.upperLimit ? bind_.upperLimit->GetValue() : m->GetMidiUpper();
    const float step = bind_.stepSize ? bind_.stepSize->GetValue() : float(m->GetStepSize());
    m->SetControlRange(minimum, lower, maximum, upper, step);
    rebuildViews = true;
  }
  // Redraws happen once here, after all writes, however many fields asked for them.
  if (windows && ownRedraw && m->GetBoxView()) windows->InvalidateView(m->GetBoxView());
  if (windows && parentRedraw && parent && parent->GetBoxView()) windows->InvalidateView(parent->GetBoxView());
  // rebuildViews takes effect by setting the unchanged control style again.
  if (rebuildViews) m->SetCtrlStyle(m->GetCtrlStyle());
  RetitleWindowsOf(m);
  // Sources with an engine record have their control output refreshed even when no field changed.
  if (m->IsCategory(kCatSource) && m->GetEngineRecord()) m->RefreshControlOutput();
  // Cleared whether or not any control committed it.
  if (KEnsemble* ens = Ensemble())
    if (KEnsembleFiles* files = ens->GetFiles()) files->GetUndo().ClearPendingUndo();
  return true;
}

// ---------------------------------------------------------------- factory

namespace {

bool Among(int32_t type, std::initializer_list<int32_t> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// Category 0 (and the category-1 indexes without a dialog of their own).
int32_t ModuleResource(int32_t type) {
  using namespace prpdlg;
  // Sequencers, voice combiners, Select Max/Min, Clock Osc.
  if (Among(type, {26, 27, 28, 29, 69, 70, 71, 72, 164})) return kMonoMod;
  // Envelopes, filters and equalisers with a graph.
  if (Among(type, {32, 33, 34, 35, 36, 37, 38, 39, 40, 42, 43, 44, 45, 46, 47, 95, 97, 111, 132, 137, 144, 146, 171,
                   172, 175, 176, 177, 183, 184, 185, 191, 192}))
    return kGraph;
  if (Among(type, {kTypeEventDelay.type, kTypeModDelay.type, kTypeGrainDelay.type})) return kDelay;
  if (Among(type, {kTypeStaticDelay.type, kTypeDiffuserDelay.type})) return kStaticDelay;
  if (Among(type, {kTypeTapedeck1.type, kTypeTapedeck2.type})) return kTapedeck;
  if (Among(type, {kTypeSampler.type, kTypeSamplerFm.type})) return kSampler;
  if (type == kTypeSamplerLoop.type) return kSamplerLoop;
  if (type == kTypeResynth.type) return kGrainLoop;
  if (type == kTypePitchFormer.type) return kWaveTable;
  if (type == kTypeBeatLoop.type) return kBeatWarp;
  if (type == kTypeSampleLookup.type) return kScrub;
  if (type == kTypeComment.type) return kComment;
  if (Among(type, {152, 153})) return kLamp;                  // lamps
  if (Among(type, {154, 155, 199})) return kMeter;            // level and meter displays
  if (type == kTypeMidiControllerOut.type) return kEtmCtrl;
  if (type == kTypeMidiPolyPressureOut.type) return kEtmPolyAT;
  if (type == kTypeMidiNoteOut.type) return kEtmNote;
  if (Among(type, {kTypeMidiPitchBendOut.type, 181, 182})) return kMidiPitchbend;  // + Prog. Ch., Chan. AT out
  if (type == kTypeScope.type) return kScope;
  if (Among(type, {167, 168})) return kSmoother;              // smoothers
  // Every type not matched above gets the kProcessing template.
  return kProcessing;
}

// Source type numbers are handled here first; an unmatched one is passed to ModuleResource and
// read there as a module type number.
int32_t SourceResource(int32_t type) {
  using namespace prpdlg;
  switch (type) {
  case 0: return kConstant;                       // constant source
  case 1: return kFader;
  case 17: return kButton;
  case 3: case 11: case 26: return kMidiCaStg;    // ST Gate, Chan. AT, Prog. Ch.
  case 4: case 5: case 6: case 7: case 9: return kMidiPoly;  // velocities, Gate, NotePitch, Poly AT
  case 8: return kSelNoteGate;
  case 10: return kMidiPitchbend;
  case 12: case 13: case 22: case 23: return kCtrlSelAT;     // Controller, SelPolyAT, RPN, NRPN
  case 18: case 19: case 20: return kMidiClock;   // 1/96, Start/Stop
  case 21: return kMidiSync;
  case 24: return kMonoMod;                       // Spread
  default: return ModuleResource(type);
  }
}

} // namespace

// Both terminal kinds share the kMonoMod template; an unknown category gives 0.
int32_t ModPrpResource(int32_t category, int32_t type) {
  switch (category) {
  case kCatModule: return ModuleResource(type);
  case kCatSource: return SourceResource(type);
  case kCatMacro: return prpdlg::kMacro;
  case kCatInTerminal:
  case kCatOutTerminal: return prpdlg::kMonoMod;
  case kCatSwitch: return prpdlg::kSwitch;
  default: return 0;
  }
}

// Null when base is null or is not a property dialog.
IModPrp* CastToModPrp(IBase* base) { return dynamic_cast<IModPrp*>(base); }
