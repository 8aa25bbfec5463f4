// Module property dialogs: the factory's choice, the controls each dialog
// shows, OK / Cancel and the undo step, and the sampler's sample-map editor.
#include "src/volteon/propdlg.h"
#include "src/volteon/instrdlg.h"
#include "src/volteon/propdlg_classes.h"
#include "src/volteon/sampdlg.h"
#include "src/volteon/sliderparam.h"
#include "src/volteon/volteon.h"
#include "src/engine/module_types.h"

#include "pc/sky/qthost.h"
#include "src/audio/audiohost.h"
#include "src/audio/samplemap.h"
#include "src/base/settings.h"
#include "src/engine/source_handlers.h"
#include "src/mod/ensfile.h"
#include "src/mod/moddata.h"
#include "src/mod/port.h"
#include "src/mod/undo.h"
#include "tests/common/savesafety.h"
#include "tests/common/testkit.h"
#include "tests/engine/sound_rig.h"
#include "tests/mod/ensemble_fixture.h"
#include "tests/sky/skyfixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QListWidget>
#include <QSlider>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

// Tests for the module property dialogs. They check which dialog resource the factory picks for
// each category and type, and that each dialog class shows exactly its expected controls, all of
// which exist in its template. They also cover how OK, Cancel and refused input affect the module
// and the undo step count, the TSliderParam helper, and the sampler's sample-map editor. Modal
// dialogs are driven by ModalScript, which runs a script on the shown QDialog. The ScriptedHost
// fixture member supplies the message-box answers and file choices queued beforehand, in the order
// the dialog code asks for them, and records every box shown.
extern char** environ;

namespace {

using ensfix::TEnsembleFixture;

using skytest::ModalScript;

// Looks the control up by its dialog id and casts it to W. The result is null when the id is
// absent or the widget is of another class, so callers can use it to test a control's kind.
template <class W> W* Ctl(QWidget& d, int32_t id) { return qobject_cast<W*>(FindDlgControl(&d, id)); }
// Multi-line edits are tried first, then single-line ones. A failed ASSERT returns only from this
// helper, so the calling test carries on and reports the failure with the id.
void Type(QWidget& d, int32_t id, const char* text) {
  if (auto* lines = Ctl<QPlainTextEdit>(d, id)) {
    lines->setPlainText(QString::fromUtf8(text));
    return;
  }
  auto* e = Ctl<QLineEdit>(d, id);
  ASSERT_TRUE(e) << id;
  e->setText(QString::fromUtf8(text));
}
// click() runs the button's own handlers, the same as a user press, so OK, Cancel, radio buttons
// and check boxes all react as in use.
void Click(QWidget& d, int32_t id) {
  auto* b = Ctl<QAbstractButton>(d, id);
  ASSERT_TRUE(b) << id;
  b->click();
}

// Moves a slider as the user drags it; positions count from the minimum.
void Drag(QWidget& d, int32_t id, int32_t value, int32_t minimum) {
  auto* s = Ctl<QSlider>(d, id);
  ASSERT_TRUE(s) << id;
  s->setSliderPosition(value - minimum);
}

// Walks the dialog's view tree and keeps the id of every TCtrlerCtrl. Controls with id 0 are
// skipped, so only addressable controls are compared against the expected sets.
std::set<int32_t> ControlIds(TModPrp& dlg) {
  std::set<int32_t> ids;
  dlg.VisitTreeWith([&ids](TTView* v) {
    if (auto* c = dynamic_cast<TCtrlerCtrl*>(v); c && c->Id() != 0) ids.insert(c->Id());
    return 1;
  });
  return ids;
}

// Collects the positive item ids of a registered template. An unknown resource yields an empty
// set, so every membership check against it fails.
std::set<int32_t> TemplateIds(int32_t resourceId) {
  std::set<int32_t> ids;
  if (const TDlgTemplate* t = FindDlgTemplate(resourceId))
    for (const TDlgItem& item : t->items)
      if (item.id > 0) ids.insert(item.id);
  return ids;
}

// Every test on this fixture shares one ensemble, whose undo log lives in a temporary folder. It
// also shares one scripted host, which lives for the whole test so that answers queued early are
// still there when a dialog asks.
class PropDlg : public ::testing::Test, public TEnsembleFixture {
protected:
  // files is bound to the ensemble of TEnsembleFixture. Undo is switched on with room for 20
  // steps, so Steps() counts what each dialog records. The templates are registered before any
  // dialog is built, because the template checks read them.
  PropDlg() : files(ens) {
    OpenSettings(TStr("Quorvex 2.0"));
    files.GetUndo().SetFolder(TStr(tmp.c_str()));
    files.GetUndo().SetUndoEnabled(1);
    files.GetUndo().SetUndoMax(20);
    RegisterModPrpTemplates();
  }
  // Each call inserts a new module beside the others at the top level; no test here removes them,
  // except the class test.
  KSModul* Add(TModuleType type) { return Top()->InsertModule(type, kPlaceNext); }
  int32_t Steps() { return files.GetUndo().GetStepCount(); }
  // Opens the module's dialog, lets the script act and applies.
  bool Run(KSModul* m, std::function<void(QDialog&)> script) {
    ModalScript s(std::move(script));
    return RunModPrp(m);
  }

  std::string tmp = testkit::TempDir("propdlg");
  testkit::ScriptedHost gui;
  KEnsembleFiles files;
};

// ---------------------------------------------------------------- factory

TEST(ModPrpFactory, PicksTheDialogOfEachModuleType) {
  struct Case {
    int32_t category, type, resource;
  };
  using namespace prpdlg;
  const Case cases[] = {
      {0, 26, kMonoMod},     {0, 164, kMonoMod},     {0, 38, kGraph},         {0, 192, kGraph},
      {0, 53, kDelay},       {0, 120, kDelay},       {0, 169, kDelay},        {0, 79, kStaticDelay},
      {0, 166, kStaticDelay}, {0, 80, kTapedeck},    {0, 81, kTapedeck},      {0, 130, kSampler},
      {0, 131, kSampler},    {0, 135, kSamplerLoop}, {0, 173, kGrainLoop},    {0, 174, kWaveTable},
      {0, 170, kBeatWarp},   {0, 136, kScrub},       {0, 151, kComment},      {0, 152, kLamp},
      {0, 153, kLamp},       {0, 154, kMeter},       {0, 199, kMeter},        {0, 156, kEtmCtrl},
      {0, 157, kEtmPolyAT},  {0, 158, kEtmNote},     {0, 159, kMidiPitchbend}, {0, 181, kMidiPitchbend},
      {0, 182, kMidiPitchbend}, {0, 165, kScope},    {0, 167, kSmoother},     {0, 168, kSmoother},
      {0, 0, kProcessing},   {0, 25, kProcessing},   {0, 250, kProcessing},   {1, 0, kConstant},
      {1, 1, kFader},        {1, 17, kButton},       {1, 3, kMidiCaStg},      {1, 26, kMidiCaStg},
      {1, 4, kMidiPoly},     {1, 9, kMidiPoly},      {1, 8, kSelNoteGate},    {1, 10, kMidiPitchbend},
      {1, 12, kCtrlSelAT},   {1, 23, kCtrlSelAT},    {1, 18, kMidiClock},     {1, 19, kMidiClock},
      {1, 20, kMidiClock},   {1, 21, kMidiSync},     {1, 24, kMonoMod},       {1, 2, kProcessing},
      {1, 25, kProcessing},  {1, 38, kGraph},        {1, 130, kSampler},      {4, 0, kMacro},
      {5, 1, kMonoMod},      {6, 0, kMonoMod},       {7, 3, kSwitch},         {2, 0, 0},
      {3, 0, 0},             {8, 0, 0},              {9, 0, 0},               {12, 0, 0},
  };
  // The failure message names the category:type pair, so a wrong entry in the table is easy to
  // find.
  for (const Case& c : cases)
    EXPECT_EQ(ModPrpResource(c.category, c.type), c.resource) << c.category << ":" << c.type;
}

// ---------------------------------------------------------------- controls of each class

struct TClassCase {
  const char* name;
  TModuleType type;
  int32_t resource;
  std::set<int32_t> ids;  // without the file display, which depends on the data
  // Filled with an instantiation of Is<C>.
  bool (*isClass)(TModPrp*);
};
// dynamic_cast also accepts classes derived from C, so a case passes for C or any subclass of it.
template <class C> bool Is(TModPrp* p) { return dynamic_cast<C*>(p) != nullptr; }

TEST_F(PropDlg, EachClassShowsExactlyItsControls) {
  using namespace prpdlg;
  const TClassCase cases[] = {
      {"macro", {kCatMacro, 0}, kMacro, {3620, 3621, 3622, 3624, 3660, 3661, 3673, 3680}, Is<TMacroPrp>},
      {"fader", kTypeFader, kFader,
       {3620, 3621, 3622, 3630, 3662, 3670, 3671, 3663, 3672, 3664, 3669, 3668, 3625, 3626, 3627, 3703, 3706, 3674,
        3673, 3680},
       Is<TFaderPrp>},
      {"button", kTypeButton, kButton,
       {3620, 3621, 3622, 3630, 3662, 3670, 3671, 3664, 3669, 3668, 3625, 3626, 3700, 3703, 3674, 3673, 3680},
       Is<TButtonPrp>},
      {"switch", {kCatSwitch, 0}, kSwitch,
       {3620, 3621, 3622, 3661, 3630, 3662, 3670, 3671, 3664, 3669, 3703, 3674, 3673, 3680}, Is<TSwitchPrp>},
      {"comment", kTypeComment, kComment, {3620, 3621, 3622}, Is<TCommentPrp>},
      {"lamp", {kCatModule, 152}, kLamp, {3620, 3621, 3622, 3626, 3625, 3714, 3669, 3673, 3680}, Is<TLampPrp>},
      {"meter", {kCatModule, 154}, kMeter, {3620, 3621, 3622, 3626, 3625, 3669, 3673, 3680}, Is<TMeterPrp>},
      {"velocity", {kCatSource, 4}, kMidiPoly, {3620, 3621, 3622, 3624, 3628, 3629, 3660, 3625, 3626},
       Is<TMidiPolyPrp>},
      {"ST gate", {kCatSource, 3}, kMidiCaStg, {3620, 3621, 3622, 3628, 3629, 3625, 3626}, Is<TMidiCaStgPrp>},
      {"sel. gate", {kCatSource, 8}, kSelNoteGate, {3620, 3621, 3622, 3628, 3629, 3630, 3625, 3626},
       Is<TSelNoteGatePrp>},
      {"pitch bend", {kCatSource, 10}, kMidiPitchbend, {3620, 3621, 3622, 3625, 3626}, Is<TMidiPitchbendPrp>},
      {"controller", {kCatSource, 12}, kCtrlSelAT,
       {3620, 3621, 3622, 3628, 3629, 3630, 3663, 3664, 3625, 3626, 3627}, Is<TCtrlSelATPrp>},
      {"sync", kTypeClockSync, kMidiSync, {3620, 3621, 3622, 3626, 3740, 3741}, Is<TMidiSyncPrp>},
      {"start/stop", {kCatSource, 19}, kMidiClock, {3620, 3621, 3622, 3626}, Is<TMidiClockPrp>},
      {"note out", kTypeMidiNoteOut, kEtmNote, {3620, 3621, 3622, 3624, 3660, 3625, 3626}, Is<TETMNotePrp>},
      {"controller out", kTypeMidiControllerOut, kEtmCtrl, {3620, 3621, 3622, 3630, 3625, 3626}, Is<TETMCtrlPrp>},
      {"poly AT out", kTypeMidiPolyPressureOut, kEtmPolyAT, {3620, 3621, 3622, 3630, 3625, 3626},
       Is<TETMPolyATPrp>},
      {"constant", kTypeConstant, kConstant, {3621, 3626}, Is<TConstantPrp>},
      {"saw", kTypeSawFm, kProcessing, {3620, 3621, 3622, 3624, 3660, 3661}, Is<TProcessingPrp>},
      {"sequencer", kTypeSequencer6, kMonoMod, {3620, 3621, 3622, 3661}, Is<TMonoModPrp>},
      {"envelope", {kCatModule, 38}, kGraph, {3620, 3621, 3622, 3624, 3660, 3661, 3669, 3673, 3680, 3631, 3632},
       Is<TGraphPrp>},
      {"lookup", kTypeSampleLookup, kScrub, {3620, 3621, 3622, 3624, 3660, 3661, 3667, 3673, 3680, 3708},
       Is<TScrubPrp>},
      {"static delay", kTypeStaticDelay, kStaticDelay, {3620, 3621, 3622, 3624, 3660, 3661, 3625},
       Is<TStaticDelayPrp>},
      {"mod. delay", kTypeModDelay, kDelay, {3620, 3621, 3622, 3624, 3660, 3661, 3625, 3708}, Is<TDelayPrp>},
      {"tapedeck", kTypeTapedeck1, kTapedeck, {3620, 3621, 3622, 3661, 3625, 3673, 3680}, Is<TTapedeckPrp>},
      {"smoother", {kCatModule, 167}, kSmoother, {3620, 3621, 3622, 3661, 3625}, Is<TSmootherPrp>},
      {"scope", kTypeScope, kScope, {3620, 3621, 3622, 3661, 3625, 3669, 3673, 3680, 3631, 3632}, Is<TScopePrp>},
  };
  // Each case inserts its own module, checks the dialog built for it, then removes the module
  // again, so the cases do not see one another.
  for (const TClassCase& c : cases) {
    SCOPED_TRACE(c.name);
    KSModul* m = Add(c.type);
    ASSERT_TRUE(m);
    std::unique_ptr<TModPrp> dlg = CreateModPrp(m, "test");
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(c.isClass(dlg.get()));
    // Casting through the IDlg base must give back the same object, seen as IModPrp, that the
    // dialog already is.
    EXPECT_EQ(CastToModPrp(static_cast<IDlg*>(dlg.get())), static_cast<IModPrp*>(dlg.get()));
    EXPECT_EQ(dlg->GetResourceId(), c.resource);
    std::set<int32_t> ids = ControlIds(*dlg);
    // The erase does nothing when the file display is absent, so the expected sets never need to
    // mention it.
    ids.erase(prpid::kFile);
    // The comparison is of whole sets, so a control too many fails the same way as a control too
    // few.
    EXPECT_EQ(ids, c.ids);
    // Every control has its widget in the template (radio groups: each button).
    const std::set<int32_t> inTemplate = TemplateIds(c.resource);
    for (int32_t id : c.ids) EXPECT_TRUE(inTemplate.count(id)) << id;
    // Every template must also have OK and Cancel, which Run and the other tests press by id.
    EXPECT_TRUE(inTemplate.count(kIdOk) && inTemplate.count(kIdCancel));
    // The dialog is destroyed before its module is deleted, so it never outlives the module it
    // edits.
    dlg.reset();
    Top()->DeleteChild(m);
  }
}

TEST_F(PropDlg, TypesWithoutADialogGetNone) {
  // Top() is the instrument. Its settings are edited through TInstrPrp, used below, so the factory
  // gives it no module dialog.
  EXPECT_EQ(CreateModPrp(Top(), "test"), nullptr) << "the instrument has a dialog of its own";
  // A plain TDlg built on a module resource is still not a module dialog: the cast must yield
  // null.
  TDlg plain(prpdlg::kFader);
  EXPECT_EQ(CastToModPrp(static_cast<IDlg*>(&plain)), nullptr) << "a dialog of another kind";
  // Without a dialog there is nothing to run, so RunModPrp reports false.
  EXPECT_FALSE(RunModPrp(Top()));
}

// ---------------------------------------------------------------- binders

TEST_F(PropDlg, LabelAndInfoFollowWhetherTheTypeLetsThemBeEdited) {
  // label and info give whether each field is expected to be enabled for that type. The sum has
  // neither, the fader has both, and the sequencer has only the label.
  struct Case {
    TModuleType type;
    int label, info;
  } cases[] = {{kTypeAudioSum2, 0, 0}, {kTypeFader, 1, 1}, {kTypeSequencer6, 1, 0}};
  for (const Case& c : cases) {
    KSModul* m = Add(c.type);
    auto dlg = CreateModPrp(m, "test");
    // The module's label names the failing case in the message.
    EXPECT_EQ(dlg->Bindings().label->IsEnabled(), c.label) << m->GetLabel().CStr();
    EXPECT_EQ(dlg->Bindings().info->IsEnabled(), c.info) << m->GetLabel().CStr();
  }
}

TEST_F(PropDlg, StylesOpenWithTheirRadioButtonChosen) {
  KSModul* button = Add(kTypeButton);
  // Styles are stored as offsets from the first style of their kind, and the radio position is
  // that offset: kButtonFirst + 2 opens with position 2.
  button->SetCtrlStyle(ctrlstyle::kButtonFirst + 2);  // toggle
  EXPECT_EQ(CreateModPrp(button, "test")->Bindings().buttonMode->GetPosition(), 2);
  KSModul* knob = Add(kTypeFader);
  knob->SetCtrlStyle(ctrlstyle::kFaderFirst + 1);
  EXPECT_EQ(CreateModPrp(knob, "test")->Bindings().faderStyle->GetPosition(), 1);
}

TEST_F(PropDlg, MutedModuleShowsNoVoices) {
  KSModul* m = Add(kTypeSawFm);
  m->Mute();
  // The voices field shows "0" and cannot be typed into while the module is muted. The script
  // presses no button, so the run returns false.
  ModalScript s([](QDialog& d) {
    auto* voices = Ctl<QLineEdit>(d, prpid::kVoices);
    ASSERT_TRUE(voices);
    EXPECT_EQ(voices->text().toStdString(), "0");
    EXPECT_TRUE(voices->isReadOnly());
  });
  EXPECT_FALSE(RunModPrp(m));
}

TEST_F(PropDlg, ClockDivisionsRoundTrip) {
  KSModul* sync = Add(kTypeClockSync);
  // Word 0 holds 24, which the rate menu shows as "1/4".
  sync->Data().syncWords[0] = 24;
  sync->Data().syncWords[1] = 36;  // not a division
  // The rate menu has one entry per clock division. The duration menu has no entry for 36, so it
  // opens with no selection (index -1).
  EXPECT_TRUE(Run(sync, [](QDialog& d) {
    auto* rate = Ctl<QComboBox>(d, prpid::kRate);
    auto* duration = Ctl<QComboBox>(d, prpid::kDuration);
    ASSERT_TRUE(rate && duration);
    EXPECT_EQ(rate->count(), kClockDivisionCount);
    EXPECT_EQ(rate->currentText().toStdString(), "1/4");
    EXPECT_EQ(duration->currentIndex(), -1);
    // Picking entry 11 writes 8 into word 0. Word 1 keeps 36 because the duration menu was never
    // touched.
    rate->setCurrentIndex(11);  // "1/8T"
    Click(d, kIdOk);
  }));
  EXPECT_EQ(sync->Data().syncWords[0], 8);
  EXPECT_EQ(sync->Data().syncWords[1], 36) << "an unchanged menu writes nothing";
}

// ---------------------------------------------------------------- soft takeover

TEST_F(PropDlg, SoftTakeoverIsOneWordOfTheControlThatBothDialogsWriteAndFilesKeep) {
  KSModul* synth = Add(kTypeInstrument);
  synth->SetLabel(TStr("Synth"));
  KSModul* knob = synth->InsertModule(kTypeFader, kPlaceNext);
  KSModul* ctl = synth->InsertModule(TModuleType{kCatSource, 12}, kPlaceNext);
  ASSERT_TRUE(knob && ctl);
  knob->SetLabel(TStr("Knob"));
  ctl->SetLabel(TStr("Ctl"));
  // The checkbox is read without a null check, so every dialog this lambda is used on must have
  // the soft-takeover control.
  auto checked = [](QDialog& d) { return Ctl<QAbstractButton>(d, prpid::kSoftTakeover)->isChecked(); };

  // The controller's own dialog sets its word, which the engine reads as pick-up.
  EXPECT_TRUE(Run(ctl, [](QDialog& d) {
    Click(d, prpid::kSoftTakeover);
    Click(d, kIdOk);
  }));
  EXPECT_TRUE(ctl->IsSoftTakeover());
  EXPECT_EQ(ctl->GetParamWord(kSourcePickUpParam), 1);
  EXPECT_FALSE(knob->IsSoftTakeover());

  // The instrument's setting writes the same word of each of its controls,
  // and the controls' dialogs show it.
  {
    // The instrument dialog is built directly. Execute runs the modal script and Apply then writes
    // the result. The ModalScript must exist before Execute starts.
    TInstrPrp dlg(synth);
    ModalScript s([](QDialog& d) {
      Click(d, instrdlg::kSoftTakeover);
      Click(d, kIdOk);
    });
    dlg.Execute();
    dlg.Apply();
  }
  // The instrument's flag and the knob's pick-up word are both set by that one OK.
  EXPECT_TRUE(synth->GetOwnInstr()->IsSoftTakeover());
  EXPECT_TRUE(knob->IsSoftTakeover());
  EXPECT_EQ(knob->GetParamWord(kSourcePickUpParam), 1);
  // The knob's own dialog opens with the box ticked. It is then cancelled, so nothing is written
  // and the run returns false.
  EXPECT_FALSE(Run(knob, [&](QDialog& d) {
    EXPECT_TRUE(checked(d));
    Click(d, kIdCancel);
  }));

  // The controller's dialog turns its own word off again; a saved and
  // reopened ensemble keeps each control's word.
  EXPECT_TRUE(Run(ctl, [&](QDialog& d) {
    EXPECT_TRUE(checked(d));
    Click(d, prpid::kSoftTakeover);
    Click(d, kIdOk);
  }));
  // The ensemble is saved into the test's temporary folder, then opened again; OpenEnsemble must
  // report 1.
  EPtr<IFileName> name(CreateFileName());
  name->SetPath(TStr((tmp + "/takeover.ens").c_str()));
  files.SaveEnsemble(*name);
  ASSERT_EQ(files.OpenEnsemble(*name), 1);
  // After reopening, the modules are looked up again by label instead of being reached through
  // knob and ctl.
  KSModul *knobAgain = nullptr, *ctlAgain = nullptr;
  // Only the children of the top-level module labelled "Synth" are searched, so a module of the
  // same label elsewhere cannot be picked.
  for (int32_t i = 0; i < Top()->GetChildCount(); ++i)
    if (KSModul* instrument = Top()->GetChild(i); instrument->GetLabel() == TStr("Synth"))
      for (int32_t j = 0; j < instrument->GetChildCount(); ++j) {
        KSModul* m = instrument->GetChild(j);
        if (m->GetLabel() == TStr("Knob")) knobAgain = m;
        if (m->GetLabel() == TStr("Ctl")) ctlAgain = m;
      }
  ASSERT_TRUE(knobAgain && ctlAgain);
  // Each control keeps its own word through the file: on for the knob, from the instrument's
  // setting, and off for the controller, cleared by its dialog.
  EXPECT_TRUE(knobAgain->IsSoftTakeover());
  EXPECT_FALSE(ctlAgain->IsSoftTakeover());
  EXPECT_FALSE(Run(knobAgain, [&](QDialog& d) {
    EXPECT_TRUE(checked(d));
    Click(d, kIdCancel);
  }));
}

// ---------------------------------------------------------------- OK, Cancel, undo

TEST_F(PropDlg, CancelWritesNothingAndRecordsNoStep) {
  // The label and the step count are taken before the run, so the checks below can compare against
  // them.
  KSModul* m = Add(kTypeFader);
  const TStr label = m->GetLabel();
  const int32_t before = Steps();
  // A new label is typed and the remote flag toggled before Cancel. None of it reaches the module,
  // and no undo step is recorded.
  EXPECT_FALSE(Run(m, [](QDialog& d) {
    Type(d, prpid::kLabel, "Renamed");
    Click(d, prpid::kRemote);
    Click(d, kIdCancel);
  }));
  EXPECT_EQ(m->GetLabel(), label);
  EXPECT_FALSE(m->IsRemote());
  EXPECT_EQ(Steps(), before);
}

TEST_F(PropDlg, UnchangedOkRecordsNoStepAndThreeChangesRecordOne) {
  KSModul* m = Add(kTypeFader);
  const int32_t before = Steps();
  // OK with nothing changed still returns true, but records no step.
  EXPECT_TRUE(Run(m, [](QDialog& d) { Click(d, kIdOk); }));
  EXPECT_EQ(Steps(), before);
  // Three different fields are changed in one dialog. Together they make exactly one undo step.
  EXPECT_TRUE(Run(m, [](QDialog& d) {
    Type(d, prpid::kLabel, "Cutoff");
    Click(d, prpid::kRemote);
    Type(d, prpid::kMax, "5");
    Click(d, kIdOk);
  }));
  EXPECT_EQ(Steps(), before + 1);
  EXPECT_STREQ(m->GetLabel().CStr(), "Cutoff");
  EXPECT_TRUE(m->IsRemote());
  EXPECT_FLOAT_EQ(m->GetMaximum(), 5.0f);
}

TEST_F(PropDlg, OutOfRangeValueKeepsTheDialogOpen) {
  KSModul* m = Add(TModuleType{kCatSource, 12});
  // Answers the message box that the refused value raises.
  gui.QueueAnswer(0);
  EXPECT_FALSE(Run(m, [](QDialog& d) {
    // An upper limit of 0 is refused on OK. The dialog stays visible, and the box's text names the
    // "Upper Limit" field.
    Type(d, prpid::kUpperLimit, "0");
    Click(d, kIdOk);
    EXPECT_TRUE(d.isVisible());
  }));
  ASSERT_FALSE(gui.Boxes().empty());
  EXPECT_NE(gui.Boxes().back().text.find("Upper Limit"), std::string::npos);
}

TEST_F(PropDlg, UpperLimitAloneReappliesTheRangeFromTheModule) {
  KSModul* m = Add(TModuleType{kCatSource, 12});
  // Read from the assertions below, the first four arguments are minimum, lower MIDI limit,
  // maximum and upper MIDI limit.
  m->SetControlRange(-2.0f, 10, 3.0f, 100, 0.0f);
  EXPECT_TRUE(Run(m, [](QDialog& d) {
    // Only the upper limit is typed. The other three values must come back from the module
    // unchanged, not from defaults.
    Type(d, prpid::kUpperLimit, "90");
    Click(d, kIdOk);
  }));
  EXPECT_EQ(m->GetMidiUpper(), 90);
  EXPECT_EQ(m->GetMidiLower(), 10);
  EXPECT_FLOAT_EQ(m->GetMinimum(), -2.0f);
  EXPECT_FLOAT_EQ(m->GetMaximum(), 3.0f);
}

TEST_F(PropDlg, ConstantTakesTheTypedValueAsItsLabel) {
  KSModul* m = Add(kTypeConstant);
  EXPECT_TRUE(Run(m, [](QDialog& d) {
    // A constant's value is typed into its minimum field, and on OK the same text becomes its
    // label.
    Type(d, prpid::kMin, "0.5");
    Click(d, kIdOk);
  }));
  EXPECT_FLOAT_EQ(m->GetMinimum(), 0.5f);
  EXPECT_STREQ(m->GetLabel().CStr(), "0.5");
}

TEST_F(PropDlg, RenamingAnInTerminalRenamesTheMacrosPort) {
  KSModul* macro = Add(TModuleType{kCatMacro, 0});
  // The terminal's number selects the port of the enclosing macro that the terminal stands for.
  KSModul* in = macro->InsertModule(kTypeAudioPolyInTerminal, kPlaceNext);
  ASSERT_TRUE(in);
  KInPort* port = macro->GetInPort(in->GetTerminalNo());
  ASSERT_TRUE(port);
  // Both the label and the info of the terminal are copied to that port.
  EXPECT_TRUE(Run(in, [](QDialog& d) {
    Type(d, prpid::kLabel, "Carrier");
    Type(d, prpid::kInfo, "the signal to shape");
    Click(d, kIdOk);
  }));
  EXPECT_STREQ(port->GetLabel().CStr(), "Carrier");
  EXPECT_STREQ(port->GetInfo().CStr(), "the signal to shape");
}

TEST_F(PropDlg, BufferLengthsRefuseNegativeAndResizeOnOk) {
  KSModul* tape = Add(kTypeTapedeck1);
  // Answers the box shown for the negative length.
  gui.QueueAnswer(0);
  EXPECT_FALSE(Run(tape, [](QDialog& d) {
    Type(d, prpid::kMax, "-1");
    Click(d, kIdOk);
    EXPECT_TRUE(d.isVisible()) << "a negative length is refused";
  }));
  EXPECT_TRUE(Run(tape, [](QDialog& d) {
    Type(d, prpid::kMax, "2.5");
    Click(d, kIdOk);
  }));
  // The granted length may be below the one asked for, but it is never above 2.5 and it is more
  // than 0.
  EXPECT_GT(tape->GetMaximum(), 0.0f);
  EXPECT_LE(tape->GetMaximum(), 2.5f);
  // KSModul's bracket depth is back at zero once the resize is done.
  EXPECT_EQ(KSModul::GetBracketDepth(), 0);
  ASSERT_FALSE(gui.Boxes().empty());
  EXPECT_EQ(gui.Boxes().front().text, "Value of Size (sec) has to be between 0 and 3600.");
  // Only the refusal raised a box. The accepted 2.5 seconds raised none.
  EXPECT_EQ(gui.Boxes().size(), 1u) << "the length asked for was granted";

  // A delay line longer than the engine's bound is granted at the bound, and
  // the user is told.
  KSModul* delay = Add(kTypeModDelay);
  // Answers the box about the bound, which appears even though the OK is accepted.
  gui.QueueAnswer(0);
  EXPECT_TRUE(Run(delay, [](QDialog& d) {
    Type(d, prpid::kMax, "200000");
    Click(d, kIdOk);
  }));
  // 200000 ms asked for becomes 100000 ms, and the run still returns true.
  EXPECT_EQ(delay->GetMaximum(), 100000.0f);
  EXPECT_EQ(gui.Boxes().back().text, "Current available delay length can be maximum 100000 ms.");
}

// Real fields without bounds of their own take no NaN or infinity: the
// dialog stays open with the range message and the module keeps its value.
TEST_F(PropDlg, RealFieldsRefuseNotANumberAndInfinities) {
  struct TCase {
    const char* name;
    TModuleType type;
    int32_t field;
  };
  // Each case names a real-valued field of one module type. Each one is tried with NaN, both
  // infinities and 1e40, which is too large for a float.
  const TCase cases[] = {{"tape length", kTypeTapedeck1, prpid::kMax},
                         {"delay length", kTypeModDelay, prpid::kMax},
                         {"fader maximum", kTypeFader, prpid::kMax},
                         {"fader minimum", kTypeFader, prpid::kMin}};
  for (const TCase& c : cases) {
    KSModul* m = Add(c.type);
    // The module's values are captured once, before any attempt. Every refused text must leave
    // both of them untouched.
    const float max = m->GetMaximum(), min = m->GetMinimum();
    for (const char* text : {"nan", "inf", "-inf", "1e40"}) {
      SCOPED_TRACE(std::string(c.name) + " " + text);
      const size_t boxes = gui.Boxes().size();
      // One answer is queued per attempt, because each refusal raises exactly one box.
      gui.QueueAnswer(0);
      EXPECT_FALSE(Run(m, [&](QDialog& d) {
        Type(d, c.field, text);
        Click(d, kIdOk);
        EXPECT_TRUE(d.isVisible());
      }));
      EXPECT_EQ(gui.Boxes().size(), boxes + 1);
      EXPECT_EQ(m->GetMaximum(), max);
      EXPECT_EQ(m->GetMinimum(), min);
    }
  }
  // None of the sixteen refused OKs may record an undo step.
  EXPECT_EQ(Steps(), 0);
}

// ---------------------------------------------------------------- slider parameter

constexpr int32_t kSliderDlg = 9330;

// A dialog of its own that holds two TSliderParam instances. Their first four ids are the text,
// the slider, "<" and ">", matching the template registered below. The second-to-last pair of
// arguments is the range: 0 to 127 and -100 to 100.
class TSliderDlg : public TDlg {
public:
  TSliderDlg() : TDlg(kSliderDlg) {
    // Only this parameter has a callback; it counts into calls.
    slider = new TSliderParam(this, 3502, 3822, 3588, 3589, 0, TStr("Left Split: "), TStr(), [this] { ++calls; }, 0,
                              127, 1);
    detune = new TSliderParam(this, 3500, 3820, 3592, 3593, 0, TStr("Detune: "), TStr(" Cent"), {}, -100, 100, 0);
  }
  TSliderParam* slider;
  TSliderParam* detune;
  // Counts how many times the split parameter's callback ran.
  int calls = 0;
};

TEST(SliderParam, ClampsFormatsAndNotifiesOnUserChanges) {
  // Each parameter gets a static text above a row made of a "<" button, a slider and a ">" button.
  // The OK button is the default button.
  RegisterDlgTemplate({kSliderDlg, "Slider", 200, 80, {
    DlgStatic(3502, "", 7, 7, 180, 8), DlgButton(3588, "<", 7, 18, 14, 14), DlgSlider(3822, 23, 18, 150, 14),
    DlgButton(3589, ">", 175, 18, 14, 14), DlgStatic(3500, "", 7, 36, 180, 8),
    DlgButton(3592, "<", 7, 47, 14, 14), DlgSlider(3820, 23, 47, 150, 14), DlgButton(3593, ">", 175, 47, 14, 14),
    DlgDefButton(kIdOk, "OK", 140, 64, 50, 14)}});
  TSliderDlg dlg;
  // The split text carries a note name: 0 shows C-2, 127 shows G8 and 60 shows C3.
  EXPECT_STREQ(dlg.slider->GetText().CStr(), "Left Split: 0 (C-2)");
  dlg.slider->SetValue(127);
  EXPECT_STREQ(dlg.slider->GetText().CStr(), "Left Split: 127 (G8)");
  dlg.slider->SetValue(60);
  EXPECT_STREQ(dlg.slider->GetText().CStr(), "Left Split: 60 (C3)");
  // 250 is above the range and is clamped to 100.
  dlg.detune->SetValue(250);
  EXPECT_STREQ(dlg.detune->GetText().CStr(), "Detune: 100 Cent");
  // Narrowing the range does not move the stored value. Only the next SetValue clamps it.
  dlg.detune->SetRange(-10, 10);
  EXPECT_EQ(dlg.detune->GetValue(), 100) << "a narrower range clamps at the next set";
  // Values set by the program never run the callback.
  EXPECT_EQ(dlg.calls, 0) << "program changes tell nobody";

  // Inside the modal dialog, user-driven changes notify. Pressing "<" at the minimum keeps 0 but
  // still runs the callback once.
  ModalScript s([&](QDialog& d) {
    dlg.slider->SetValue(0);
    Click(d, 3588);  // "<" at the minimum
    EXPECT_EQ(dlg.slider->GetValue(), 0);
    EXPECT_EQ(dlg.calls, 1);
    Click(d, 3589);
    EXPECT_EQ(dlg.slider->GetValue(), 1);
    // Dragging to 36 gives C1. calls is only bounded from below, because the drag may notify more
    // than once.
    Drag(d, 3822, 36, 0);
    EXPECT_EQ(dlg.slider->GetValue(), 36);
    EXPECT_STREQ(dlg.slider->GetText().CStr(), "Left Split: 36 (C1)");
    EXPECT_GE(dlg.calls, 3);
    // Disabling a parameter disables its slider and both buttons, while its text stays enabled.
    dlg.slider->Enable(0);
    EXPECT_FALSE(Ctl<QSlider>(d, 3822)->isEnabled());
    EXPECT_FALSE(Ctl<QAbstractButton>(d, 3588)->isEnabled());
    EXPECT_FALSE(Ctl<QAbstractButton>(d, 3589)->isEnabled());
    EXPECT_TRUE(FindDlgControl(&d, 3502)->isEnabled());
  });
  dlg.Execute();
}

// ---------------------------------------------------------------- sample-map editor

class SampleMapEditor : public PropDlg {
protected:
  // Writes a one-channel 44100 Hz WAV into the test folder: 400 frames of 0.25 unless the caller
  // asks otherwise. It returns the path that WriteWav gives back.
  std::string Wav(const std::string& name, float value = 0.25f, size_t frames = 400) {
    return soundrig::WriteWav(tmp + "/" + name, 44100, {std::vector<float>(frames, value)});
  }
  // The texts of the map list, top to bottom. If the list control is absent, the result is empty.
  std::vector<std::string> Lines(QDialog& d) {
    std::vector<std::string> out;
    auto* list = Ctl<QListWidget>(d, sampid::kList);
    for (int i = 0; list && i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
  }
  // The row the list shows selected, -1 for none.
  int SelectedRow(QDialog& d) {
    // The list control is used without a check here, so the sampler dialog must have it.
    auto* list = Ctl<QListWidget>(d, sampid::kList);
    const auto items = list->selectedItems();
    return items.empty() ? -1 : list->row(items.front());
  }
  // Opens the module's sampler dialog and runs the script on it; the dialog
  // itself is at hand for what the controls do not show.
  void WithDialog(KSModul* m, const std::function<void(TSamplerPrp&, QDialog&)>& script) {
    // The sampler class is needed to reach the current entry and the per-sample parameters, which
    // the widgets alone do not expose.
    std::unique_ptr<TModPrp> dlg = CreateModPrp(m, "test");
    auto* s = dynamic_cast<TSamplerPrp*>(dlg.get());
    ASSERT_TRUE(s);
    ModalScript run([&](QDialog& d) {
      script(*s, d);
      // Scripts that closed the dialog themselves are left alone; the rest are ended with OK.
      if (d.isVisible()) Click(d, kIdOk);
    });
    dlg->Execute();
    // Once the dialog has closed, every bracket opened by the edits is closed again and the audio
    // driver runs again.
    EXPECT_EQ(KSModul::GetBracketDepth(), 0);
    EXPECT_FALSE(Driver().IsPaused());
  }
  static std::string Text(QDialog& d, int32_t id) {
    // Reads the "text" property, so it works for labels and buttons alike. The id must exist in
    // the dialog.
    return FindDlgControl(&d, id)->property("text").toString().toStdString();
  }
  // What the map holds, one line per entry: file and every per-sample setting.
  static std::vector<std::string> Describe(IAudioFileMap* map) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < map->GetCount(); ++i) {
      IAudioFileMapEntry* e = map->GetAt(i);
      char line[256];
      // Gives one line per entry, for example "low.wav split 0 root 36 detune -20 gain -6 pan
      // -0.50 dir 1 loop 0/0/1". The three loop numbers are loop on, alternating loop and loop in
      // release. Lines longer than the 256-byte buffer are cut short.
      std::snprintf(line, sizeof line, "%s split %d root %d detune %d gain %d pan %.2f dir %d loop %d/%d/%d",
                    e->GetSoundFile()->GetFileName()->GetName(1).CStr(), int(e->GetLeftSplit()),
                    int(e->GetRootKey()), int(e->GetDetune()), int(e->GetGain()), double(e->GetPan()),
                    int(e->GetDirection()), int(e->GetLoopOn()), int(e->GetAlternatingLoop()),
                    int(e->GetLoopInRelease()));
      out.push_back(line);
    }
    return out;
  }
};

// A *.map file as the map writer stores it (little-endian, version 200, no
// embedded sounds), written byte by byte so the reader is checked against
// the format and not against the writer.
class TMapFile {
public:
  // Holds one sample's settings as the file stores them. The loop field is written on its own; the
  // other loop values in the entry are fixed.
  struct Entry {
    std::string folder, file;
    int32_t split, root, detune, gain;
    float pan;
    int32_t direction, loop;
  };
  // The header is six 32-bit words: 0, 200, the entry count, 1, 1 and 0. It is followed by the
  // map's own folder and name strings and the map type. Each entry is then its folder and file
  // strings followed by eighteen 32-bit words.
  void Write(const std::string& path, const std::vector<Entry>& entries) {
    // Every path passed in these tests has a slash, so the folder and the name come out
    // separately.
    const size_t slash = path.rfind('/');
    U32(0).U32(200).U32(uint32_t(entries.size())).U32(1).U32(1).U32(0);
    Str(path.substr(0, slash)).Str(path.substr(slash + 1)).U32(kTypeMap);
    for (const Entry& e : entries) {
      Str(e.folder).Str(e.file).U32(kTypeWav).U32(0);
      U32(uint32_t(e.split)).U32(uint32_t(e.root)).U32(0).U32(uint32_t(e.detune)).U32(uint32_t(e.gain));
      // The pan is stored as the bit pattern of the float, in the same byte order as the other
      // words.
      uint32_t pan;
      std::memcpy(&pan, &e.pan, 4);
      U32(pan).U32(0).U32(0);
      U32(uint32_t(e.direction)).U32(uint32_t(e.loop)).U32(0).U32(1);
      U32(0).U32(0).U32(0).U32(85);
    }
    // bytes_ is never cleared. A TMapFile is therefore used for a single Write, as the temporary
    // object below does.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes_.data()), std::streamsize(bytes_.size()));
  }

private:
  static constexpr uint32_t kTypeWav = 4, kTypeMap = 6;
  // Writes the least significant byte first: 200 is stored as the bytes C8 00 00 00.
  TMapFile& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  // A string is its byte count as one word followed by its bytes, with no terminator.
  TMapFile& Str(const std::string& text) {
    U32(uint32_t(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

TEST_F(SampleMapEditor, EachSamplerDialogHasItsControls) {
  struct Case {
    TModuleType type;
    int32_t resource;
    // detune follows rootKey and pan follows gain, so each pair of booleans covers two parameters.
    bool rootKey, gain, oscil, direction, loopInRelease;
  } cases[] = {
      {kTypeSampler, prpdlg::kSampler, true, false, true, true, false},
      {kTypeSamplerLoop, prpdlg::kSamplerLoop, true, false, true, true, true},
      {kTypeResynth, prpdlg::kGrainLoop, true, true, false, true, true},
      {kTypePitchFormer, prpdlg::kWaveTable, false, true, false, true, true},
      {kTypeBeatLoop, prpdlg::kBeatWarp, true, true, false, false, false},
  };
  for (const Case& c : cases) {
    KSModul* m = Add(c.type);
    auto dlg = CreateModPrp(m, "test");
    auto* s = dynamic_cast<TSamplerPrp*>(dlg.get());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetResourceId(), c.resource);
    EXPECT_EQ(s->RootKey() != nullptr, c.rootKey);
    EXPECT_EQ(s->Detune() != nullptr, c.rootKey);
    EXPECT_EQ(s->Gain() != nullptr, c.gain);
    EXPECT_EQ(s->Pan() != nullptr, c.gain);
    const std::set<int32_t> ids = ControlIds(*dlg);
    EXPECT_EQ(ids.count(prpid::kOscilMode) == 1, c.oscil);
    EXPECT_EQ(ids.count(prpid::kDirection) == 1, c.direction);
    EXPECT_EQ(ids.count(prpid::kLoopInRelease) == 1, c.loopInRelease);
    const std::set<int32_t> inTemplate = TemplateIds(c.resource);
    // Every control the dialog shows, the file display included, must have its widget in the
    // template.
    for (int32_t id : ids) EXPECT_TRUE(inTemplate.count(id)) << c.resource << ": " << id;
    // An empty map: per-sample controls off, values for no sample.
    EXPECT_FALSE(s->LeftSplit()->IsSliderEnabled());
  }
}

// The map's Save writes the file named, letter for letter: "Drums.map"
// and "Drums" beside drums.map, another map, make Drums.map, and drums.map
// keeps its bytes.
TEST_F(SampleMapEditor, SaveWritesTheNameTypedBesideANameThatDiffersInCase) {
  namespace fs = std::filesystem;
  // A folder of its own, so that the directory listing below holds only the two map files.
  const std::string maps = testkit::TempDir("maps");
  std::ofstream(maps + "/drums.map") << "another map\n";
  const std::string theirs = testkit::ReadAll(maps + "/drums.map");
  for (const char* typed : {"Drums.map", "Drums"}) {
    SCOPED_TRACE(typed);
    // Each pass starts with no Drums.map, so the file found afterwards is the one this pass wrote.
    fs::remove(maps + "/Drums.map");
    KSModul* m = Add(kTypeSamplerLoop);
    // The first choice is taken by Add, the second by Save, and the answer by Save's question
    // about copying the sounds.
    gui.QueueFileChoice(Wav("kick.wav"));
    gui.QueueFileChoice(maps + "/" + typed);
    gui.QueueAnswer(3); // no copy of the sounds in the map file
    WithDialog(m, [&](TSamplerPrp&, QDialog& d) {
      Click(d, sampid::kAdd);
      Click(d, sampid::kSave);
    });
    EXPECT_TRUE(fs::is_regular_file(maps + "/Drums.map"));
    EXPECT_EQ(testkit::ReadAll(maps + "/drums.map"), theirs);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(maps)) names.insert(e.path().filename().string());
    // Typing "Drums" without an extension still produces Drums.map. No other file appears next to
    // it.
    EXPECT_EQ(names, (std::set<std::string>{"Drums.map", "drums.map"}));
  }
}

TEST_F(SampleMapEditor, AddDeleteReplaceAndSliders) {
  KSModul* m = Add(kTypeSamplerLoop);
  // Three sounds, taken in order by the two Adds and the Replace.
  const std::string a = Wav("a.wav"), b = Wav("b.wav"), c = Wav("c.wav");
  gui.QueueFileChoice(a);
  gui.QueueFileChoice(b);
  gui.QueueFileChoice(c);
  const int32_t before = Steps();
  EXPECT_TRUE(Run(m, [&](QDialog& d) {
    Click(d, sampid::kAdd);
    Click(d, sampid::kAdd);
    ASSERT_EQ(Lines(d).size(), 2u);
    EXPECT_NE(Lines(d)[1].find("b.wav"), std::string::npos);
    // With two entries in the map, "apply to all" is enabled.
    EXPECT_TRUE(FindDlgControl(&d, sampid::kApplyToAll)->isEnabled());
    // The new last entry is current: move its split.
    Drag(d, sampid::kLeftSplitBar, 60, 0);
    const auto lines = Lines(d);
    // The split is found with any_of, so the test does not depend on the row the moved entry ends
    // up in. List lines start with the split, two spaces, the note in parentheses, then " - " and
    // the file.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("60  (C3) - b.wav", 0) == 0; }));
    Click(d, sampid::kRootKeyDown);  // "<" of Root Key lowers it
    Click(d, sampid::kReplace);
    const auto replaced = Lines(d);
    EXPECT_TRUE(std::any_of(replaced.begin(), replaced.end(),
                            [](const std::string& l) { return l.find("c.wav") != std::string::npos; }));
    // Two deletes empty the map. The delete button and the split bar then turn off, as there is no
    // current entry.
    Click(d, sampid::kDelete);
    Click(d, sampid::kDelete);
    EXPECT_TRUE(Lines(d).empty());
    EXPECT_FALSE(FindDlgControl(&d, sampid::kDelete)->isEnabled());
    EXPECT_FALSE(FindDlgControl(&d, sampid::kLeftSplitBar)->isEnabled());
    Click(d, kIdOk);
  }));
  // The Adds, the drags, the Replace and the Deletes together record one step.
  EXPECT_EQ(Steps(), before + 1) << "all edits of one dialog are one undo step";
  EXPECT_EQ(m->GetSampleMap()->GetCount(), 0);
  EXPECT_EQ(KSModul::GetBracketDepth(), 0);
  EXPECT_FALSE(Driver().IsPaused());
}

TEST_F(SampleMapEditor, PanAndGainRoundTripThroughTheSliders) {
  KSModul* m = Add(kTypeResynth);
  gui.QueueAnswer(3);  // no, the analysed files are not saved
  gui.QueueAnswer(3);
  gui.QueueFileChoice(Wav("a.wav"));
  gui.QueueFileChoice(Wav("b.wav"));
  EXPECT_TRUE(Run(m, [&](QDialog& d) {
    Click(d, sampid::kAdd);
    Click(d, sampid::kAdd);
    auto* list = Ctl<QListWidget>(d, sampid::kList);
    // Each value is set on row 0, then another row is selected and row 0 selected again. This
    // makes the bar and the text reload from the stored entry rather than show what was just
    // dragged.
    for (int pan : {29, -100, 100, -7}) {
      list->setCurrentRow(0);
      Drag(d, sampid::kPanBar, pan, -100);
      // A gain of -6 dB on a bar whose minimum is -48 dB.
      Drag(d, sampid::kGainBar, -6, -48);
      list->setCurrentRow(1);
      list->setCurrentRow(0);
      // The pan bar runs from 0 to 200 for pans of -100 to 100.
      EXPECT_EQ(Ctl<QSlider>(d, sampid::kPanBar)->value() - 100, pan);
      EXPECT_EQ(FindDlgControl(&d, sampid::kPanText)->property("text").toString().toStdString(), "Pan: " + std::to_string(pan));
    }
    Click(d, kIdOk);
  }));
  IAudioFileMapEntry* first = m->GetSampleMap()->GetAt(0);
  // The last pan of the loop, -7, is stored as -0.07: the slider's percent divided by 100.
  EXPECT_FLOAT_EQ(first->GetPan(), -0.07f);
  EXPECT_EQ(first->GetGain(), -6);
}

TEST_F(SampleMapEditor, TheMapHoldsAtMost128Samples) {
  KSModul* m = Add(kTypeSampler);
  const std::string wav = Wav("one.wav");
  // 129 file choices are queued, one more than the map can hold. The single answer is for the
  // refusal box.
  for (int i = 0; i < 129; ++i) gui.QueueFileChoice(wav);
  gui.QueueAnswer(0);
  IAudioFileMap* map = m->GetSampleMap();
  WithDialog(m, [&](TSamplerPrp& s, QDialog& d) {
    for (int i = 0; i < 128; ++i) Click(d, sampid::kAdd);
    EXPECT_TRUE(gui.Boxes().empty());
    // Each Add makes the new entry current, so after 128 Adds the last entry is current.
    EXPECT_EQ(s.GetCurrentEntry(), map->GetAt(127));
    Click(d, sampid::kAdd);
    EXPECT_EQ(Lines(d).size(), 128u);
    // The 129th sample is refused with a box and changes nothing: the count, the current entry and
    // the selected row all stay as they were.
    EXPECT_EQ(s.GetCurrentEntry(), map->GetAt(127)) << "the refused sample changes no selection";
    EXPECT_EQ(SelectedRow(d), 127);
  });
  EXPECT_EQ(map->GetCount(), 128);
  ASSERT_EQ(gui.Boxes().size(), 1u);
  EXPECT_EQ(gui.Boxes().back().text, "Sorry - map cannot hold more than 128 samples");
}

TEST_F(SampleMapEditor, AFailedReplaceLeavesNoCurrentEntry) {
  KSModul* m = Add(kTypeSampler);
  gui.QueueFileChoice(Wav("a.wav"));
  const std::string bad = tmp + "/broken.wav";
  { FILE* f = fopen(bad.c_str(), "wb"); fputs("not a sound", f); fclose(f); }
  gui.QueueFileChoice(bad);
  // Answers the error box raised by the failed Replace.
  gui.QueueAnswer(0);
  EXPECT_TRUE(Run(m, [&](QDialog& d) {
    Click(d, sampid::kAdd);
    Click(d, sampid::kReplace);
    // The failed Replace keeps the entry in the list but leaves no current entry, so delete is
    // disabled.
    EXPECT_EQ(Lines(d).size(), 1u);
    EXPECT_FALSE(FindDlgControl(&d, sampid::kDelete)->isEnabled());
    Click(d, kIdOk);
  }));
  EXPECT_EQ(KSModul::GetBracketDepth(), 0);
}

TEST_F(SampleMapEditor, ApplyToAllCopiesLoopAndDirectionAndOscilModeLocksPitch) {
  KSModul* m = Add(kTypeSampler);
  gui.QueueFileChoice(Wav("a.wav"));
  gui.QueueFileChoice(Wav("b.wav"));
  EXPECT_TRUE(Run(m, [&](QDialog& d) {
    Click(d, sampid::kAdd);
    Click(d, sampid::kAdd);
    // Loop and the second direction button are set on the current entry. "Apply to all" then
    // copies both settings to every entry.
    Click(d, prpid::kLoop);
    Click(d, prpid::kDirection + 1);
    Click(d, sampid::kApplyToAll);
    // Oscillator mode locks the pitch: the root key and detune bars turn off, while the split bar
    // stays usable.
    Click(d, prpid::kOscilMode);
    EXPECT_FALSE(FindDlgControl(&d, sampid::kRootKeyBar)->isEnabled());
    EXPECT_FALSE(FindDlgControl(&d, sampid::kDetuneBar)->isEnabled());
    EXPECT_TRUE(FindDlgControl(&d, sampid::kLeftSplitBar)->isEnabled());
    Click(d, kIdOk);
  }));
  IAudioFileMap* map = m->GetSampleMap();
  for (int32_t i = 0; i < map->GetCount(); ++i) {
    EXPECT_EQ(map->GetAt(i)->GetLoopOn(), 1) << i;
    EXPECT_EQ(map->GetAt(i)->GetDirection(), 1) << i;
  }
  EXPECT_TRUE(m->IsLoopOn()) << "Done also sets the module's loop flag";
  EXPECT_TRUE(m->IsOscilMode());
}

TEST_F(SampleMapEditor, CancelledFileDialogsChangeNothing) {
  KSModul* m = Add(kTypeSampler);
  // Both the Load and the Add file dialogs are cancelled.
  gui.QueueFileCancel();
  gui.QueueFileCancel();
  const int32_t before = Steps();
  EXPECT_TRUE(Run(m, [&](QDialog& d) {
    Click(d, sampid::kLoad);
    Click(d, sampid::kAdd);
    Click(d, kIdOk);
  }));
  // Pressing OK after cancelled file dialogs records no step and leaves the map empty.
  EXPECT_EQ(Steps(), before);
  EXPECT_EQ(m->GetSampleMap()->GetCount(), 0);
}

TEST_F(SampleMapEditor, ALoadedMapFileShowsItsSamplesAndSavesAndReloadsUnchanged) {
  // Three sounds of different levels, named by the map file below.
  Wav("low.wav", 0.25f);
  Wav("mid.wav", -0.25f);
  Wav("high.wav", 0.5f);
  const std::string mapPath = tmp + "/kit.map";
  // The splits 0, 48 and 72 give each sample the keys up to the next split. Pans of -0.5 and 0.75
  // show as -50 and 75. Only the first entry has direction 1, and only the second has its loop on.
  TMapFile().Write(mapPath, {{tmp, "low.wav", 0, 36, -20, -6, -0.5f, 1, 0},
                             {tmp, "mid.wav", 48, 50, 0, 0, 0.0f, 0, 1},
                             {tmp, "high.wav", 72, 84, 35, 12, 0.75f, 0, 0}});
  KSModul* m = Add(kTypeBeatLoop);
  IAudioFileMap* map = m->GetSampleMap();
  const std::string saved = tmp + "/saved.map";
  gui.QueueFileChoice(mapPath);
  // The first file choice and these three answers serve the first Load. The rest serve the second
  // Load, with its discard question, and the Save.
  for (int i = 0; i < 3; ++i) gui.QueueAnswer(3);  // the analysis of each sound is not saved
  gui.QueueFileChoice(mapPath);
  gui.QueueAnswer(3);  // the changed map is not discarded
  gui.QueueFileChoice(saved);
  gui.QueueAnswer(3);  // no backup copy of the sounds in the map file
  WithDialog(m, [&](TSamplerPrp& s, QDialog& d) {
    Click(d, sampid::kLoad);
    // The list shows the splits and note names taken from the file.
    EXPECT_EQ(Lines(d), (std::vector<std::string>{"0  (C-2) - low.wav", "48  (C2) - mid.wav", "72  (C4) - high.wav"}));
    EXPECT_EQ(SelectedRow(d), 0) << "Load makes the first sample current";
    EXPECT_EQ(s.GetCurrentEntry(), map->GetAt(0));

    // Each line shows its sample's settings.
    struct Row {
      int row;
      const char *split, *root, *detune, *gain, *pan;
    } const rows[] = {
        {2, "Left Split: 72 (C4)", "Root Key: 84 (C5)", "Detune: 35 Cent", "Gain: 12 dB", "Pan: 75"},
        {0, "Left Split: 0 (C-2)", "Root Key: 36 (C1)", "Detune: -20 Cent", "Gain: -6 dB", "Pan: -50"},
        {1, "Left Split: 48 (C2)", "Root Key: 50 (D2)", "Detune: 0 Cent", "Gain: 0 dB", "Pan: 0"},
    };
    // The rows are visited in the order 2, 0, 1, so each change of row changes every text.
    auto* list = Ctl<QListWidget>(d, sampid::kList);
    for (const Row& r : rows) {
      SCOPED_TRACE(r.row);
      list->setCurrentRow(r.row);
      EXPECT_EQ(s.GetCurrentEntry(), map->GetAt(r.row));
      EXPECT_EQ(Text(d, sampid::kLeftSplitText), r.split);
      EXPECT_EQ(Text(d, sampid::kRootKeyText), r.root);
      EXPECT_EQ(Text(d, sampid::kDetuneText), r.detune);
      EXPECT_EQ(Text(d, sampid::kGainText), r.gain);
      EXPECT_EQ(Text(d, sampid::kPanText), r.pan);
    }

    // Keys go to the sample whose range holds them.
    struct Key {
      float key;
      int entry;
    } const keys[] = {{0, 0}, {47, 0}, {48, 1}, {71, 1}, {72, 2}, {127, 2}};
    // A key goes to the entry with the highest split not above it: 47 to the first, 48 to the
    // second, 127 to the last.
    for (const Key& k : keys) EXPECT_EQ(map->FindForKey(k.key), map->GetAt(k.entry)) << k.key;

    // Edit the middle sample: its range now starts at 60.
    list->setCurrentRow(1);
    // Each bar is dragged with its own minimum: 0 for split and root key, -100 for detune and pan,
    // -48 for gain.
    Drag(d, sampid::kLeftSplitBar, 60, 0);
    Drag(d, sampid::kRootKeyBar, 55, 0);
    Drag(d, sampid::kDetuneBar, -12, -100);
    Drag(d, sampid::kGainBar, -3, -48);
    Drag(d, sampid::kPanBar, 40, -100);
    EXPECT_EQ(Lines(d)[1], "60  (C3) - mid.wav");
    EXPECT_EQ(SelectedRow(d), 1) << "the moved sample stays selected";
    // With the middle split moved to 60, key 59 now falls to the first sample.
    EXPECT_EQ(map->FindForKey(59.0f), map->GetAt(0));
    EXPECT_EQ(map->FindForKey(60.0f), map->GetAt(1));
    d.adjustSize();
    // The picture is saved under its own name, and a path must come back.
    EXPECT_FALSE(skytest::SaveShot(d.grab().toImage(), "propdlg_beatloop_map.png").empty());

    // Loading over the changed map asks first; "No" keeps it and selects the first sample.
    Click(d, sampid::kLoad);
    EXPECT_EQ(gui.Boxes().back().text, "Are you sure you want to discard changes made to kit.map?");
    EXPECT_EQ(Lines(d)[1], "60  (C3) - mid.wav");
    EXPECT_EQ(SelectedRow(d), 0);
    EXPECT_EQ(s.GetCurrentEntry(), map->GetAt(0));
    Click(d, sampid::kSave);
  });
  // The second entry's split, root, detune, gain and pan are the dragged values. Direction and
  // loop come from the file.
  EXPECT_EQ(Describe(map), (std::vector<std::string>{
                               "low.wav split 0 root 36 detune -20 gain -6 pan -0.50 dir 1 loop 0/0/1",
                               "mid.wav split 60 root 55 detune -12 gain -3 pan 0.40 dir 0 loop 1/0/1",
                               "high.wav split 72 root 84 detune 35 gain 12 pan 0.75 dir 0 loop 0/0/1"}));

  // The saved file, loaded into another module, is the same map.
  KSModul* other = Add(kTypeBeatLoop);
  // A second module loads the saved map. No question is asked, so no answer is queued.
  gui.QueueFileChoice(saved);
  WithDialog(other, [&](TSamplerPrp&, QDialog& d) {
    Click(d, sampid::kLoad);
    EXPECT_EQ(Lines(d), (std::vector<std::string>{"0  (C-2) - low.wav", "60  (C3) - mid.wav", "72  (C4) - high.wav"}));
  });
  // Both maps must describe the same entries, setting for setting.
  EXPECT_EQ(Describe(other->GetSampleMap()), Describe(map));
}

TEST_F(SampleMapEditor, DeleteMakesTheNextSampleCurrentOrThePreviousAfterTheLast) {
  struct Case {
    int count, selected;
    std::vector<std::string> left;
    // Deleting selects the next sample. Deleting the last one selects the one before it, and
    // deleting the only one leaves none.
    int current;  // row of the new current sample, -1: none
  } const cases[] = {
      {3, 0, {"b.wav", "c.wav"}, 0},
      {3, 1, {"a.wav", "c.wav"}, 1},
      {3, 2, {"a.wav", "b.wav"}, 1},
      {1, 0, {}, -1},
  };
  const char* const names[] = {"a.wav", "b.wav", "c.wav"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected);
    KSModul* m = Add(kTypeSamplerLoop);
    for (int i = 0; i < c.count; ++i) gui.QueueFileChoice(Wav(names[i]));
    WithDialog(m, [&](TSamplerPrp& s, QDialog& d) {
      for (int i = 0; i < c.count; ++i) Click(d, sampid::kAdd);
      Ctl<QListWidget>(d, sampid::kList)->setCurrentRow(c.selected);
      Click(d, sampid::kDelete);
      std::vector<std::string> files;
      // The file name is whatever follows the last space of the line.
      for (const std::string& line : Lines(d)) files.push_back(line.substr(line.rfind(' ') + 1));
      EXPECT_EQ(files, c.left);
      EXPECT_EQ(SelectedRow(d), c.current);
      IAudioFileMap* map = m->GetSampleMap();
      EXPECT_EQ(s.GetCurrentEntry(), c.current < 0 ? nullptr : map->GetAt(c.current));
      // The delete button and the split bar are enabled exactly when a current entry is left.
      EXPECT_EQ(FindDlgControl(&d, sampid::kDelete)->isEnabled(), c.current >= 0);
      EXPECT_EQ(FindDlgControl(&d, sampid::kLeftSplitBar)->isEnabled(), c.current >= 0);
    });
  }
}

TEST_F(SampleMapEditor, ReplaceKeepsTheSettingsAndAFailedOneLeavesNoCurrentSample) {
  KSModul* m = Add(kTypeResynth);
  // Each added sound asks whether its analysis is saved, and each gets a "no". The new sound for
  // Replace is 900 frames long, and the final answer is for the error box of the broken file.
  gui.QueueAnswer(3);  // the analysis of each new sound is not saved
  gui.QueueFileChoice(Wav("a.wav"));
  gui.QueueAnswer(3);
  gui.QueueFileChoice(Wav("b.wav"));
  gui.QueueAnswer(3);
  gui.QueueFileChoice(Wav("new.wav", -0.5f, 900));
  const std::string bad = tmp + "/broken.wav";
  std::ofstream(bad) << "not a sound";
  gui.QueueFileChoice(bad);
  gui.QueueAnswer(0);
  IAudioFileMap* map = m->GetSampleMap();
  WithDialog(m, [&](TSamplerPrp& s, QDialog& d) {
    Click(d, sampid::kAdd);
    Click(d, sampid::kAdd);
    Ctl<QListWidget>(d, sampid::kList)->setCurrentRow(1);
    Drag(d, sampid::kGainBar, -9, -48);
    Drag(d, sampid::kPanBar, -30, -100);
    Drag(d, sampid::kRootKeyBar, 40, 0);
    IAudioFileMapEntry* entry = s.GetCurrentEntry();
    // The split is read from the entry before Replace, because Replace must keep it.
    const int32_t split = entry->GetLeftSplit();
    Click(d, sampid::kReplace);
    EXPECT_EQ(s.GetCurrentEntry(), map->GetAt(1)) << "the sample at the same place stays current";
    EXPECT_EQ(SelectedRow(d), 1);
    IAudioFileMapEntry* replaced = map->GetAt(1);
    EXPECT_EQ(replaced->GetSoundFile()->GetFileName()->GetName(1).Std(), "new.wav");
    // The new sound's own length is now in the entry, while its settings stay those of the entry
    // it replaced.
    EXPECT_EQ(replaced->GetSoundFile()->GetSampleBuf()->GetLength(), 900);
    EXPECT_EQ(replaced->GetLeftSplit(), split);
    EXPECT_EQ(replaced->GetGain(), -9);
    EXPECT_FLOAT_EQ(replaced->GetPan(), -0.3f);
    EXPECT_EQ(replaced->GetRootKey(), 40);
    EXPECT_EQ(Text(d, sampid::kGainText), "Gain: -9 dB");

    // After a failed Replace no entry is current and nothing is selected. The per-sample controls
    // turn off, and the texts fall back to values for no sample.
    Click(d, sampid::kReplace);  // the broken file
    EXPECT_EQ(s.GetCurrentEntry(), nullptr);
    EXPECT_EQ(SelectedRow(d), -1);
    EXPECT_EQ(Lines(d).size(), 2u) << "every sample is still listed";
    EXPECT_FALSE(FindDlgControl(&d, sampid::kReplace)->isEnabled());
    EXPECT_FALSE(FindDlgControl(&d, sampid::kGainBar)->isEnabled());
    EXPECT_EQ(Text(d, sampid::kGainText), "Gain: 0 dB");
  });
  ASSERT_FALSE(gui.Boxes().empty());
  // The error box names the file that could not be read.
  EXPECT_NE(gui.Boxes().back().text.find("broken.wav"), std::string::npos) << gui.Boxes().back().text;
  EXPECT_EQ(map->GetCount(), 2);
}

// Starts programs as the sound pool asks, but waits for each to end: the
// outside editor has done its work when Edit returns, without a clock.
class TWaitingServices : public IAudioServices {
public:
  // standIn_ is declared before previous_, so AudioServices() is read before
  // SetAudioServices(this) installs this object. The destructor puts back whatever was installed
  // before.
  TWaitingServices() : standIn_(AudioServices()), previous_(SetAudioServices(this)) {}
  ~TWaitingServices() override { SetAudioServices(previous_); }
  // These four methods pass straight through to the services that were installed before.
  IAudioPause* GetAudioDriver() override { return standIn_.GetAudioDriver(); }
  float GetProcessingRate() override { return standIn_.GetProcessingRate(); }
  IFileName* GetTmpDirName() override { return standIn_.GetTmpDirName(); }
  IFileName* GetEditorName() override { return standIn_.GetEditorName(); }
  // Runs the program with one argument, in the test's environment, and waits for it to end. It
  // returns 1 only when the program exits with status 0, and 0 when it cannot be started or fails.
  int StartProgram(IFileName& program, const TStr& argument) override {
    const std::string path = program.GetPath().Std(), arg = argument.Std();
    started.push_back(arg);
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
    int status = 0;
    // The wait is repeated when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
  }
  // The argument of each program started, in the order they were started.
  std::vector<std::string> started;

private:
  IAudioServices& standIn_;
  IAudioServices* previous_;
};

TEST_F(SampleMapEditor, EditRunsTheOutsideEditorAndReloadReadsWhatItWrote) {
  // The editor the pool starts is the one the preferences and the
  // "EditorPath" setting name.
  EXPECT_EQ(dirs::Editor(), AudioServices().GetEditorName());
  const std::string edited = Wav("edited.wav", -0.5f, 1000);
  const std::string editor = tmp + "/editor.sh";
  // The script copies the edited sound over the file it is given, so the file becomes longer and
  // changes level.
  std::ofstream(editor) << "#!/bin/sh\n"
                           "# Stands in for a sound editor: the sound becomes longer and of another level.\n"
                           "cp \"" << edited << "\" \"$1\"\n";
  // The script must be executable for posix_spawn to run it.
  ASSERT_EQ(chmod(editor.c_str(), 0755), 0);

  KSModul* m = Add(kTypeSampler);
  const std::string sound = Wav("voice.wav", 0.25f, 400);
  gui.QueueFileChoice(sound);
  // Answers the box about a missing editor, shown by the first Edit.
  gui.QueueAnswer(3);  // no sample editor is known yet: "No"
  // Installed before the dialog opens and removed when the test ends.
  TWaitingServices services;
  WithDialog(m, [&](TSamplerPrp& s, QDialog& d) {
    Click(d, sampid::kAdd);
    IAudioFileBuf* buf = s.GetCurrentEntry()->GetSoundFile();
    const int32_t steps = Steps();
    // With no editor path set, Edit starts nothing and asks instead.
    dirs::Editor()->SetPath(TStr());
    Click(d, sampid::kEdit);
    EXPECT_TRUE(services.started.empty());
    ASSERT_FALSE(gui.Boxes().empty());
    EXPECT_EQ(gui.Boxes().back().text, "Is there a sample-editing-application installed?");

    dirs::Editor()->SetPath(TStr(editor.c_str()));
    Click(d, sampid::kEdit);
    // The sound's own path is the editor's only argument.
    ASSERT_EQ(services.started, std::vector<std::string>{sound});
    // The buffer keeps its 400 frames until Reload reads the file again.
    EXPECT_EQ(buf->GetSampleBuf()->GetLength(), 400) << "nothing is read back before Reload";
    Click(d, sampid::kReload);
    ASSERT_EQ(buf->GetSampleBuf()->GetLength(), 1000);
    EXPECT_NEAR(buf->GetSampleBuf()->GetSample(500, 0), -0.5f, 1e-3f);
    // Reload refills the same buffer object instead of making a new entry, and the list line is
    // unchanged.
    EXPECT_EQ(s.GetCurrentEntry()->GetSoundFile(), buf);
    EXPECT_EQ(Lines(d), std::vector<std::string>{"60  (C3) - voice.wav"});
    EXPECT_EQ(Steps(), steps) << "editing the sound file is no change of the ensemble";
  });
  // The editor path is shared outside this test, so it is cleared again.
  dirs::Editor()->SetPath(TStr());
}

// ---------------------------------------------------------------- pictures

TEST_F(PropDlg, DialogPictures) {
  // One module of each type that has a dialog, the five sampler types included.
  const TModuleType types[] = {{kCatMacro, 0}, kTypeFader, kTypeButton, {kCatSwitch, 0}, kTypeComment,
                               {kCatModule, 152}, {kCatModule, 154}, {kCatSource, 4}, {kCatSource, 3},
                               {kCatSource, 8}, {kCatSource, 10}, {kCatSource, 12}, kTypeClockSync,
                               {kCatSource, 18}, kTypeMidiNoteOut, kTypeMidiControllerOut,
                               kTypeMidiPolyPressureOut, kTypeConstant, kTypeSawFm, kTypeSequencer6,
                               {kCatModule, 38}, kTypeSampleLookup, kTypeStaticDelay, kTypeModDelay,
                               kTypeTapedeck1, {kCatModule, 167}, kTypeScope, kTypeSampler, kTypeSamplerLoop,
                               kTypeResynth, kTypePitchFormer, kTypeBeatLoop};
  for (TModuleType t : types) {
    KSModul* m = Add(t);
    auto dlg = CreateModPrp(m, "test");
    ASSERT_TRUE(dlg);
    const int32_t id = dlg->GetResourceId();
    // Each picture is named by its dialog's resource id. The script presses no button.
    ModalScript s([id](QDialog& d) {
      d.adjustSize();
      const std::string path = skytest::SaveShot(d.grab().toImage(), "propdlg_" + std::to_string(id) + ".png");
      EXPECT_FALSE(path.empty());
    });
    dlg->Execute();
  }
}

} // namespace
