// The windows and views of modules, seen through a recording stand-in for
// the window code: which window opens, closes or refreshes, and in which
// order.
#include "tests/mod/ensemble_fixture.h"
#include "tests/engine/testhost.h"
#include "src/engine/module_types.h"

#include "tests/common/testkit.h"

#include "src/base/file.h"
#include "src/base/inout.h"
#include "src/base/settings.h"
#include "src/mod/ensfile.h"
#include "src/mod/moddata.h"
#include "src/mod/modfile.h"
#include "src/mod/modwnd.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using ensfix::TEnsembleFixture;

namespace {

// The name is all the log prints for a window; TFakeWindows casts each IModelWnd it receives back
// to TFakeWnd, so the model may only pass back handles that TFakeWindows created.
struct TFakeWnd : IModelWnd {
  std::string name;
};
// The name of a view is fixed when the view is made and never follows later label changes, so a
// renamed module's old view still logs under its first label.
struct TFakeView : IModelView {
  std::string name;
};

// Records every request as "<operation> <what>", a window or view named by
// its kind and its module's label.
class TFakeWindows : public IModelWindows {
public:
  // Every request in call order; tests clear it just before the step whose requests they compare,
  // so setup calls do not show up.
  std::vector<std::string> log;
  // Returned by GetClientArea; a test may change it before a call that places a module in an open
  // window.
  TArea clientArea{0, 0, 600, 400};

  // Each call makes a new handle and logs "create panel <label>", so reopening a closed window
  // shows up as a second "create".
  IModelWnd* CreatePanelWnd(KSModul* m) override { return Wnd("panel " + Label(m)); }
  IModelWnd* CreateStructWnd(KSModul* m) override { return Wnd("struct " + Label(m)); }
  void ShowWnd(IModelWnd* w) override { Log("show", w); }
  void BringToFront(IModelWnd* w) override { Log("front", w); }
  void CloseWnd(IModelWnd* w) override { Log("close", w); }
  void RefreshWnd(IModelWnd* w) override { Log("refresh", w); }
  void RedrawWnd(IModelWnd* w) override { Log("redraw", w); }
  void RebuildCtrlViews(IModelWnd* w) override { Log("rebuild views", w); }
  TArea GetClientArea(IModelWnd* w) override {
    Log("area", w);
    return clientArea;
  }
  void PrepareLibraryMenus(IModelWnd* w) override { Log("prepare menus", w); }
  // This request names no window, so its entry holds only whether the check flag was set.
  void UpdateLibraryMenus(bool check) override { log.push_back(check ? "library menus checked" : "library menus"); }
  void RebuildMenus(IModelWnd* w) override { Log("menus", w); }
  // The entry names the box and its window, but the view is named "box <label>" only, so later
  // entries for it read like "destroy box M".
  IModelView* CreateModView(IModelWnd* w, KSModul* m) override {
    log.push_back("box " + Label(m) + " in " + Name(w));
    return View("box " + Label(m));
  }
  // Port views are not logged; their names only let later entries tell which port and box a
  // request was for.
  IModelView* CreateInPortView(IModelView* box, KInPort* p) override {
    return View("in " + std::to_string(p->GetIndex()) + " of " + Name(box));
  }
  IModelView* CreateOutPortView(IModelView* box, KOutPort* p) override {
    return View("out " + std::to_string(p->GetIndex()) + " of " + Name(box));
  }
  void InvalidateView(IModelView* v) override { Log("invalidate", v); }
  void DestroyView(IModelView* v) override { Log("destroy", v); }
  // The kind is logged exactly as the model passes it, and the view's name includes its window, so
  // controls on different panels log differently.
  IModelView* CreateCtrlView(IModelWnd* w, KSModul* m, int32_t kind) override {
    log.push_back("control " + Label(m) + " kind " + std::to_string(kind) + " in " + Name(w));
    return View("control " + Label(m) + " in " + Name(w));
  }
  void ShowCtrlView(IModelView* v) override { Log("show", v); }
  void PlaceCtrlView(IModelView* v) override { Log("place", v); }
  void RebuildCtrlView(IModelView* v) override { Log("rebuild", v); }
  void UpdateCtrlView(IModelView* v) override { Log("update", v); }
  // Any view the model holds counts as visible, and the answer is not logged, so visibility checks
  // leave the log unchanged.
  bool IsCtrlViewVisible(IModelView* v) override { return v != nullptr; }
  void DestroyCtrlView(IModelView* v) override { Log("destroy", v); }

  // The entries that start with a word.
  std::vector<std::string> Only(const std::string& word) const {
    // Collects the entries in log order that begin with the word and a space.
    std::vector<std::string> out;
    // rfind with position 0 only matches at the start, so "show" picks "show panel M" but not an
    // entry that merely contains "show" later on.
    for (const std::string& e : log)
      if (e.rfind(word + " ", 0) == 0) out.push_back(e);
    return out;
  }

private:
  // The label as it is at the moment of the call; a box made before Add sets the label logs the
  // type's own label, as the "+" entries show.
  static std::string Label(KSModul* m) { return m->GetLabel().Std(); }
  // An unchecked downcast: any IModelWnd passed in must be a TFakeWnd made by Wnd.
  static std::string Name(IModelWnd* w) { return static_cast<TFakeWnd*>(w)->name; }
  static std::string Name(IModelView* v) { return static_cast<TFakeView*>(v)->name; }
  void Log(const char* what, IModelWnd* w) { log.push_back(std::string(what) + " " + Name(w)); }
  void Log(const char* what, IModelView* v) { log.push_back(std::string(what) + " " + Name(v)); }
  // Owns the new window in wnds_, logs its creation and hands out a raw pointer that stays valid
  // until the TFakeWindows object is destroyed.
  IModelWnd* Wnd(const std::string& name) {
    auto w = std::make_unique<TFakeWnd>();
    w->name = name;
    wnds_.push_back(std::move(w));
    log.push_back("create " + name);
    return wnds_.back().get();
  }
  // Unlike Wnd, makes no log entry; callers that want one log before calling it.
  IModelView* View(const std::string& name) {
    auto v = std::make_unique<TFakeView>();
    v->name = name;
    views_.push_back(std::move(v));
    return views_.back().get();
  }
  // Handles live as long as the fake: the model may name a closed one in a
  // later entry only by mistake, and the log shows it.
  std::vector<std::unique_ptr<TFakeWnd>> wnds_;
  // Same lifetime rule as wnds_: views are never freed while the object lives, even after
  // DestroyView.
  std::vector<std::unique_ptr<TFakeView>> views_;
};

// Each test gets an ensemble from TEnsembleFixture whose window requests all go to wnds.
class Windows : public ::testing::Test, public TEnsembleFixture {
protected:
  // files is built on the fixture's ensemble; the settings are opened and the recorder attached
  // before any test body adds or opens anything.
  Windows() : files(ens) {
    OpenSettings(TStr("Quorvex 2.0"));
    ens.SetWindows(&wnds);
  }
  // Members such as wnds still exist while this body runs, so closing windows here can still be
  // recorded.
  ~Windows() override {
    // The modules go before the windows do.
    while (Top()->GetChildCount() > 0) Top()->DeleteChild(Top()->GetChild(0));
    Top()->CloseAllPanels();
    Top()->CloseAllStructWnds();
    // Detached only after the tree is emptied and every window closed through the recorder.
    ens.SetWindows(nullptr);
  }
  // The module is inserted first and labelled afterwards, so requests made during insertion see
  // the type's label, not the label given here.
  KSModul* Add(KSModul* parent, TModuleType type, const char* label) {
    KSModul* m = parent->InsertModule(type, 1);
    m->SetLabel(TStr(label));
    return m;
  }

  // Answers the message boxes the model shows; a test queues one answer per box it expects.
  testkit::ScriptedHost boxes;
  TFakeWindows wnds;
  // Declared after wnds, so it is destroyed before it.
  KEnsembleFiles files;
};

} // namespace

// Stored numbers set the reopening order: struct Ensemble 1, panel and struct B 2, struct C 3,
// panel A 4; equal numbers put the panel first, and 0, -3 and 1073741823 stay closed.
TEST_F(Windows, ALoadReopensTheStoredWindowsInTheirOrder) {
  KSModul* a = Add(Top(), kTypeMacro, "A");
  KSModul* b = Add(Top(), kTypeInstrument, "B");
  KSModul* c = Add(b, kTypeMacro, "C");
  KSModul* d = Add(Top(), kTypeMacro, "D");
  struct Stored {
    KSModul* m;
    int32_t panel, structure;
  };
  // Never reopened: 0, below 0, and 1073741823 or above.
  for (const Stored& s : {Stored{Top(), 0, 1}, Stored{a, 4, -3}, Stored{b, 2, 2}, Stored{c, 0, 3},
                          Stored{d, 1073741823, 0}}) {
    s.m->Data().panelOpenNo = s.panel;
    s.m->Data().structOpenNo = s.structure;
  }
  // The numbers go through a write and a read, so ReopenWindows acts on what the file held rather
  // than on the modules set up above.
  TMemInOut out;
  KModulFile::WriteEnsemble(out, files);
  TMemInOut in(out.Data());
  ASSERT_EQ(files.OpenEnsembleStream(in, TStr("windows.ens")), 1);
  // Loading may make its own requests; only those of ReopenWindows are compared.
  wnds.log.clear();
  Top()->ReopenWindows();
  EXPECT_EQ(wnds.Only("show"), (std::vector<std::string>{"show struct Ensemble", "show panel B", "show struct B",
                                                          "show struct C", "show panel A"}));
  // Child 1 is B, whose panel had number 2; child 2 is D, whose panel number 1073741823 is not
  // reopened.
  EXPECT_NE(Top()->GetChild(1)->GetPanelWnd(), nullptr);
  EXPECT_EQ(Top()->GetChild(2)->GetPanelWnd(), nullptr);
}

// A second open of an already open window only brings it forward: exactly one "create" and "show"
// per window.
TEST_F(Windows, OpeningAnOpenWindowBringsItToTheFront) {
  KSModul* macro = Add(Top(), kTypeMacro, "M");
  macro->OpenPanel(true);
  macro->OpenStructure();
  macro->OpenPanel(true);
  macro->OpenStructure();
  EXPECT_EQ(wnds.log, (std::vector<std::string>{"create panel M", "show panel M", "create struct M", "show struct M",
                                                "front panel M", "front struct M"}));
  // The user closes the panel: the module forgets it and opens a new one.
  macro->PanelWndClosed();
  wnds.log.clear();
  macro->OpenPanel(false);
  EXPECT_EQ(wnds.log, (std::vector<std::string>{"create panel M", "show panel M"}));
}

// Two answers are queued because each of the two OpenStructure calls shows one message box: one
// for the instrument, one for the macro inside it.
TEST_F(Windows, AnInstrumentThatHidesItsStructureSaysSo) {
  KSModul* instr = Add(Top(), kTypeInstrument, "I");
  KSModul* inside = Add(instr, kTypeMacro, "Inside");
  instr->GetOwnInstr()->SetStructureHidden(true);
  boxes.QueueAnswer(0);
  boxes.QueueAnswer(0);
  instr->OpenStructure();
  inside->OpenStructure();
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(boxes.Boxes()[0].text, "No structure will be shown for this instrument.");
  // No window request at all: the message box replaces the structure window.
  EXPECT_TRUE(wnds.log.empty());
  EXPECT_EQ(instr->GetStructWnd(), nullptr);
  instr->OpenPanel(false);
  EXPECT_NE(instr->GetPanelWnd(), nullptr) << "its panel still opens";
}

// Windows are opened in the order B, Inner, Ensemble, A, but each command visits module before
// children: Ensemble, A, Inner, B.
TEST_F(Windows, WindowCommandsWalkTheTreeModuleFirst) {
  KSModul* a = Add(Top(), kTypeMacro, "A");
  KSModul* inner = Add(a, kTypeMacro, "Inner");
  KSModul* b = Add(Top(), kTypeInstrument, "B");
  for (KSModul* m : {b, inner, Top(), a}) {
    m->OpenPanel(false);
    m->OpenStructure();
  }
  wnds.log.clear();
  Top()->BringPanelsToFront();
  EXPECT_EQ(wnds.log, (std::vector<std::string>{"front panel Ensemble", "front panel A", "front panel Inner",
                                                "front panel B"}));
  wnds.log.clear();
  // Every structure window is prepared first, then one library-menu request is made, then every
  // structure window's menus are rebuilt.
  Top()->UpdateLibraryMenus(true);
  EXPECT_EQ(wnds.log,
            (std::vector<std::string>{"prepare menus struct Ensemble", "prepare menus struct A",
                                      "prepare menus struct Inner", "prepare menus struct B", "library menus checked",
                                      "menus struct Ensemble", "menus struct A", "menus struct Inner", "menus struct B"}));
  wnds.log.clear();
  Top()->RefreshAllStructWnds();
  EXPECT_EQ(wnds.Only("refresh").size(), 4u);
  wnds.log.clear();
  // Only A's own subtree is closed; B's panel stays open.
  a->CloseAllPanels();
  EXPECT_EQ(wnds.log, (std::vector<std::string>{"close panel A", "close panel Inner"}));
  EXPECT_EQ(inner->GetPanelWnd(), nullptr);
  EXPECT_NE(b->GetPanelWnd(), nullptr);
  wnds.log.clear();
  Top()->CloseAllStructWnds();
  EXPECT_EQ(wnds.log, (std::vector<std::string>{"close struct Ensemble", "close struct A", "close struct Inner",
                                                "close struct B"}));
  wnds.log.clear();
  // The first pass cleared every handle, so a second pass finds nothing to close.
  Top()->CloseAllStructWnds();
  EXPECT_TRUE(wnds.log.empty()) << "nothing is closed twice";
}

// The ensemble's structure window is open and M has a box in it before the insertions and deletion
// below.
TEST_F(Windows, InsertingAndDeletingKeepTheOpenStructureInStep) {
  KSModul* macro = Add(Top(), kTypeMacro, "M");
  Top()->OpenStructure();
  Top()->OpenPanel(false);
  macro->CreateView(Top()->GetStructWnd());
  wnds.log.clear();
  // A module inserted into an open structure gets its box there; the panels refresh.
  KSModul* osc = Add(Top(), kTypeEventSum3, "Osc");
  // "+" is the type's label: Add relabels the module only after its box exists.
  EXPECT_EQ(wnds.log, (std::vector<std::string>{"box + in struct Ensemble", "refresh panel Ensemble"}))
      << "the box is made before the label is changed";
  EXPECT_NE(osc->GetBoxView(), nullptr);
  // A terminal inside the macro gives the macro a port: its box is made anew.
  wnds.log.clear();
  // The terminal gives M a port, so M's box is destroyed and made again in the same window.
  Add(macro, kTypeAudioPolyInTerminal, "T");
  EXPECT_EQ(wnds.log, (std::vector<std::string>{"destroy box M", "box M in struct Ensemble", "refresh panel Ensemble"}));
  // Deleting closes the module's windows and views and redraws the structure.
  macro->OpenPanel(false);
  macro->OpenStructure();
  wnds.log.clear();
  // Order: the module's structure window, its panel, its box, then a redraw of the structure that
  // held it.
  Top()->DeleteChild(macro);
  EXPECT_EQ(wnds.log, (std::vector<std::string>{"close struct M", "close panel M", "destroy box M",
                                                "redraw struct Ensemble"}));
  // An Audio Out is placed in the open window's client area.
  wnds.clientArea = TArea(0, 0, 808, 446);
  KSModul* out = AddAudioOut();
  EXPECT_EQ(out->GetPos(), TPnt(800 - 104, 400 / 16 * 8 - (8 * out->GetInPortCount() + 8)));
}

// A port that takes a new label has the box that shows it made anew, once,
// and its terminal's box redrawn: a box fits its ports' labels when it is
// made. The same label again, or a port without a box, asks nothing.
TEST_F(Windows, ARenamedPortRemakesTheBoxThatShowsIt) {
  KSModul* macro = Add(Top(), kTypeMacro, "M");
  KSModul* in = Add(macro, kTypeAudioPolyInTerminal, "T");
  KSModul* out = Add(macro, kTypeAudioPolyOutTerminal, "U");
  ASSERT_TRUE(macro->GetInPortCount() == 1 && macro->GetOutPortCount() == 1);
  wnds.log.clear();
  macro->GetInPort(0)->SetName(TStr("Gate"));
  EXPECT_TRUE(wnds.log.empty()) << "no box, nothing to make anew";
  EXPECT_EQ(in->GetLabel().Std(), "Gate") << "the terminal takes its port's label";

  // From here M has a box in the ensemble's structure and both terminals have boxes in M's own
  // structure window.
  Top()->OpenStructure();
  macro->CreateView(Top()->GetStructWnd());
  macro->OpenStructure();
  // This box is made after the rename, so it is named "box Gate" for good and every later entry
  // for it reads that way.
  in->CreateView(macro->GetStructWnd());
  out->CreateView(macro->GetStructWnd());
  const std::vector<std::string> remade{"destroy box M", "box M in struct Ensemble"};
  struct Case {
    const char* what;
    std::function<void()> rename;
    std::vector<std::string> log;
  };
  // The cases run in order on shared state: the third repeats the label the second set, so it
  // requests nothing.
  const Case cases[] = {
      {"an in-port", [&] { macro->GetInPort(0)->SetName(TStr("Freq")); }, {"invalidate box Gate", remade[0], remade[1]}},
      {"an out-port", [&] { macro->GetOutPort(0)->SetLabel(TStr("Lvl")); }, {"invalidate box U", remade[0], remade[1]}},
      {"the same label again", [&] { macro->GetOutPort(0)->SetLabel(TStr("Lvl")); }, {}},
      {"a label cleared", [&] { macro->GetInPort(0)->SetName(TStr()); }, {"invalidate box Gate", remade[0], remade[1]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wnds.log.clear();
    // Each rename invalidates the terminal's box and remakes M's box; the new box gets new port
    // views, checked below.
    c.rename();
    EXPECT_EQ(wnds.log, c.log);
    EXPECT_NE(macro->GetBoxView(), nullptr);
    EXPECT_NE(macro->GetInPort(0)->GetView(), nullptr) << "the new box has its handles";
    EXPECT_NE(macro->GetOutPort(0)->GetView(), nullptr);
  }
  // The in-terminal followed its port to an empty label; the out-terminal keeps the last label
  // set.
  EXPECT_EQ(in->GetLabel().Std(), "");
  EXPECT_EQ(out->GetLabel().Std(), "Lvl");
}

// Both the ensemble and the instrument have open panels, so controls can be created on each.
TEST_F(Windows, PanelControlsComeAndGoWithTheirPanel) {
  KSModul* macro = Add(Top(), kTypeMacro, "M");
  KSModul* fader = Add(macro, kTypeFader, "F");
  KSModul* instr = Add(Top(), kTypeInstrument, "I");
  KSModul* inner = Add(instr, kTypeFader, "G");
  Top()->OpenPanel(false);
  instr->OpenPanel(false);
  wnds.log.clear();
  // Controls are made for M, then F inside it, then I; G, inside the instrument, gets none on the
  // ensemble panel.
  Top()->CreateEnsCtrlViews(Top()->GetPanelWnd());
  EXPECT_EQ(wnds.Only("control"), (std::vector<std::string>{"control M kind 8 in panel Ensemble",
                                                            "control F kind 1 in panel Ensemble",
                                                            "control I kind 9 in panel Ensemble"}));
  instr->CreateInstrCtrlViews(instr->GetPanelWnd());
  EXPECT_NE(inner->GetInstrCtrlView(), nullptr);
  // F's control lives only on the ensemble panel, while G's is on the instrument panel.
  EXPECT_FALSE(fader->HasInstrCtrlView());
  // A fader's new step reaches its own views and the macro around it.
  wnds.log.clear();
  // The update reaches F's own control first, then the control of the macro M that holds it.
  fader->SetControlStep(90);
  EXPECT_EQ(wnds.Only("update"), (std::vector<std::string>{"update control F in panel Ensemble",
                                                           "update control M in panel Ensemble"}));
  // Taken off the ensemble panel and put back.
  wnds.log.clear();
  fader->SetVisibleInEns(false);
  EXPECT_FALSE(fader->HasEnsCtrlView());
  fader->SetVisibleInEns(true);
  // Hiding destroys the control and refreshes the panel; showing makes, places and shows a new one
  // and refreshes again.
  EXPECT_EQ(wnds.log, (std::vector<std::string>{"destroy control F in panel Ensemble", "refresh panel Ensemble",
                                                "control F kind 1 in panel Ensemble", "place control F in panel Ensemble",
                                                "show control F in panel Ensemble", "refresh panel Ensemble"}));
  // A changed look rebuilds the control.
  wnds.log.clear();
  fader->SetValueShown(false);
  EXPECT_EQ(wnds.log, (std::vector<std::string>{"rebuild control F in panel Ensemble"}));
  wnds.log.clear();
  Top()->DestroyEnsCtrlViews();
  // Three destroys, one each for M, F and I; G's control on the instrument panel stays.
  EXPECT_EQ(wnds.Only("destroy").size(), 3u);
  EXPECT_FALSE(macro->HasEnsCtrlView());
  EXPECT_TRUE(inner->HasInstrCtrlView()) << "the instrument panel keeps its own";
}

TEST_F(Windows, AMergedMacroFileShowsInTheOpenWindows) {
  // Undo files go to a scratch folder before the merge writes any.
  files.GetUndo().SetFolder(TStr(testkit::TempDir("windows").c_str()));
  KSModul* source = Add(Top(), kTypeMacro, "Source");
  KSModul* in = Add(source, kTypeAudioPolyInTerminal, "T");
  KSModul* lfo = Add(source, kTypeEventSum3, "Lfo");
  // Saves a macro with a wired terminal and module to a file, then removes it from the ensemble so
  // only the file holds it.
  Wire(in, 0, lfo, 0);
  EPtr<IFileName> file(CreateFileName());
  file->SetPath(TStr((testkit::TempDir("windows") + "/Merge.mdl").c_str()));
  KModulFile::SaveModuleFile(*file, *source, files);
  Top()->DeleteChild(source);

  KSModul* target = Add(Top(), kTypeMacro, "M");
  Top()->OpenStructure();
  Top()->OpenPanel(false);
  // M has a box in the ensemble's structure and its own structure window open before the merge.
  target->CreateView(Top()->GetStructWnd());
  target->OpenStructure();
  ASSERT_NE(target->GetBoxView(), nullptr);
  wnds.log.clear();
  ASSERT_EQ(files.ImportModuleFile(*target, *file), 1);
  // The merge deselects everything first; a "+" takes its type's label again.
  EXPECT_EQ(wnds.log, (std::vector<std::string>{"invalidate box M", "destroy box M", "box M in struct Ensemble",
                                                "box T in struct M", "box + in struct M", "refresh struct M",
                                                "rebuild views panel Ensemble"}));
  ASSERT_EQ(target->GetChildCount(), 2);
  EXPECT_NE(target->GetInPort(0)->GetView(), nullptr) << "the new port has its handle on the box";
  EXPECT_NE(target->GetChild(1)->GetInPort(0)->GetView(), nullptr);
}

namespace {
// A tree whose host records the undo steps asked for.
class TUndoHost : public testhost::THost {
public:
  // Only the kind is kept, in call order; the object pointer is ignored.
  void AddUndoStep(UndoKind kind, const void* object) override {
    (void)object;
    kinds.push_back(kind);
  }
  // The tree asks the host for its windows, so setting windows attaches or detaches the recorder.
  IModelWindows* GetWindows() const override { return windows; }
  std::vector<UndoKind> kinds;
  IModelWindows* windows = nullptr;
};
} // namespace

// Only the first OpenPanel(true) records a step; the second only brings the window forward, and
// OpenPanel(false) after a close opens a panel without recording a step.
TEST(WindowUndo, OpeningAPanelRecordsItsStepOnlyWhenItOpens) {
  testkit::ScriptedHost boxes;
  TFakeWindows wnds;
  TUndoHost host;
  host.windows = &wnds;
  // Inserting with the third argument true records kInsertModule before any panel is opened.
  KSModul* macro = host.Top()->InsertModule(kTypeMacro, 1, true);
  EXPECT_EQ(host.kinds, std::vector<UndoKind>{UndoKind::kInsertModule});
  macro->OpenPanel(true);
  macro->OpenPanel(true);
  macro->PanelWndClosed();
  macro->OpenPanel(false);
  EXPECT_EQ(host.kinds, (std::vector<UndoKind>{UndoKind::kInsertModule, UndoKind::kOpenPanel}));
  // Closed while the recorder is still attached, then detached, so no later request reaches it.
  host.Top()->CloseAllPanels();
  host.windows = nullptr;
}
