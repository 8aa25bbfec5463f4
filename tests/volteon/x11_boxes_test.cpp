// Every module box as the structure window shows it on a real X server: the
// module's label, each port's label, the state mark and the type's picture
// each have a place of their own, inside the box. The box is drawn once more through the
// program's own drawing path with a context that notes where each text
// lands; the screen must show exactly that drawing, so the places noted
// are the places seen.
#include "pc/sky/draw.h"
#include "pc/sky/dlg.h"
#include "pc/sky/hint.h"
#include "pc/sky/qtext.h"
#include "platform/guihost.h"
#include "src/engine/module_types.h"
#include "src/mod/ensfile.h"
#include "src/mod/undo.h"
#include "src/volteon/propdlg.h"
#include "tests/common/named_types.h"
#include "tests/volteon/x11_screen.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace x11screen;

// What a box drew, in the box's own pixels: the module's label with the
// ground it stands on, each port's label (the advance and the line height
// of its text), and its picture.
struct TDrawnText {
  std::string text;
  TArea area;
  bool ground = false;
  const char* what = nullptr; // for a mark: what it is
};

// A drawing context that draws through the program's own context and notes
// where each text and the picture go.
class TTextRecorder : public TBase, public IDrawContext {
public:
  explicit TTextRecorder(IDrawContext* inner) : inner_(inner) {}
  std::vector<TDrawnText> drawn;

  TPnt GetOrigin() const override { return inner_->GetOrigin(); }
  void SetOrigin(const TPnt& p) override { inner_->SetOrigin(p); }
  void SetFont(IFnt* font) override { inner_->SetFont(font); }
  void DrawBitmap(IBmp* bmp, const TPnt& p) override {
    // The box's picture: the one bitmap the box itself (not a handle) draws
    // that is larger than its marks.
    constexpr int32_t kLargerThanMarks = 20;
    if (bmp && inner_->GetOrigin() == TPnt() && bmp->GetWidth() >= kLargerThanMarks)
      drawn.push_back({"", TArea(p.X(), p.Y(), p.X() + bmp->GetWidth(), p.Y() + bmp->GetHeight()), false, "the picture"});
    inner_->DrawBitmap(bmp, p);
  }
  void BlitBitmap(IBmp* bmp, int32_t sx, int32_t sy, const TArea& dest) override {
    inner_->BlitBitmap(bmp, sx, sy, dest);
  }
  void MoveTo(const TPnt& p) override { inner_->MoveTo(p); }
  void LineTo(const TPnt& p, IColor* color) override { inner_->LineTo(p, color); }
  void FillArea(const TArea& area, IColor* color) override { inner_->FillArea(area, color); }
  void TileBitmap(const TArea& area, IBmp* bmp) override { inner_->TileBitmap(area, bmp); }
  TPnt GetTextExtent(const TStr& text) const override { return inner_->GetTextExtent(text); }
  void DrawTextLeft(const TPnt& p, const TArea& area, IColor* background, IColor* color, const TStr& text) override {
    const TPnt e = inner_->GetTextExtent(text);
    Note(TArea(p.X(), p.Y(), p.X() + e.X(), p.Y() + e.Y()), area, background, text);
    inner_->DrawTextLeft(p, area, background, color, text);
  }
  void DrawTextRight(const TPnt& p, const TArea& area, IColor* background, IColor* color, const TStr& text) override {
    const TPnt e = inner_->GetTextExtent(text);
    Note(TArea(p.X() - e.X(), p.Y(), p.X(), p.Y() + e.Y()), area, background, text);
    inner_->DrawTextRight(p, area, background, color, text);
  }
  void DrawTextCentred(int32_t y, const TArea& area, IColor* background, IColor* color, const TStr& text) override {
    const TPnt e = inner_->GetTextExtent(text);
    const int32_t middle = (area.Left() + area.Right()) / 2;
    Note(TArea(middle - e.X() / 2, y, middle - e.X() / 2 + e.X(), y + e.Y()), area, background, text);
    inner_->DrawTextCentred(y, area, background, color, text);
  }

private:
  // A text clipped to an area takes no more than the area; a ground takes
  // the whole area.
  void Note(TArea text, const TArea& area, IColor* background, const TStr& s) {
    const bool clipped = area != EmptyArea;
    const bool ground = clipped && background && background != StdColor(TStdColor::Transparent);
    TArea at = ground ? area : clipped ? TArea::Intersection(text, area) : text;
    at += inner_->GetOrigin();
    if (!s.IsEmpty() || ground) drawn.push_back({s.Std(), at, ground});
  }
  IDrawContext* inner_;
};

// The box drawn as its window draws it, and the texts it drew.
QImage DrawBox(TModView* box, std::vector<TDrawnText>& texts) {
  const int32_t w = box->GetArea().Width(), h = box->GetArea().Height();
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  TDrawContext real;
  real.SetDC(&painter);
  TTextRecorder recorder(&real);
  box->Paint(&recorder, TArea(0, 0, w, h));
  texts = recorder.drawn;
  return image;
}

// The boxes side by side in rows, for the eye.
QImage Sheet(const std::vector<QImage>& boxes) {
  constexpr int kWidth = 1200, kGap = 8;
  int x = kGap, y = kGap, row = 0;
  std::vector<QPoint> places;
  for (const QImage& b : boxes) {
    if (x + b.width() + kGap > kWidth) {
      x = kGap;
      y += row + kGap;
      row = 0;
    }
    places.emplace_back(x, y);
    x += b.width() + kGap;
    row = std::max(row, b.height());
  }
  QImage sheet(kWidth, y + row + kGap, QImage::Format_RGB32);
  sheet.fill(Qt::lightGray);
  QPainter p(&sheet);
  for (size_t i = 0; i < boxes.size(); ++i) p.drawImage(places[i], boxes[i]);
  return sheet;
}

std::string Describe(const TDrawnText& t) {
  const std::string name = t.what ? std::string(t.what) : (t.ground ? "the label \"" : "the port label \"") + t.text + "\"";
  return name + " at " + std::to_string(t.area.Left()) + "," +
         std::to_string(t.area.Top()) + "-" + std::to_string(t.area.Right()) + "," + std::to_string(t.area.Bottom());
}

class Boxes : public Screen {
protected:
  // Inserts a type into a structure whose window is active and shown: from
  // the Insert menu where it offers the type, else as the menu would (the
  // types that files or a macro hold).
  KSModul* InsertInto(KSModul* structure, TModuleType type, const TPnt& at) {
    TStructWnd* w = AsStructWnd(structure->GetStructWnd());
    x11real::Click(ScreenPoint(w->GetDWnd(), at));
    const TPnt snapped = w->SnapToGrid(at);
    EXPECT_TRUE(x11real::WaitFor([&] { return structure->GetNextInsertPos() == snapped && !w->IsMouseButtonDown(); },
                                 kPatienceMs));
    // The pointer leaves the place, so that no hint comes up over the box.
    x11real::MoveTo(QPoint(4000, 4000));
    const int32_t before = structure->GetChildCount();
    if (const int32_t id = apptest::InsertItemOf(type)) {
      apptest::ChooseMenuItem(Bar(), id);
    } else {
      TUpdateBracket bracket;
      structure->InsertModule(type, kPlaceNext, true);
    }
    apptest::Settle();
    return structure->GetChildCount() == before + 1 ? structure->GetChild(before) : nullptr;
  }
  // The screen shows the module's box as its drawing path draws it, and
  // there each label (the module's on its ground, each port's), the state
  // mark and the picture lie inside the box, clear of each other. Returns
  // the box as drawn.
  QImage ExpectLabelsApart(TStructWnd* w, KSModul* m, const std::string& name) {
    TModView* box = Box(m);
    EXPECT_NE(box, nullptr);
    if (!box) return {};
    std::vector<TDrawnText> drawn;
    QImage image;
    const QRect onScreen = ScreenRect(w->GetDWnd(), box);
    EXPECT_TRUE(x11real::WaitFor([&] {
      image = DrawBox(box, drawn);
      return x11real::Grab(onScreen) == image;
    }, kPatienceMs)) << "the screen shows the box as it is drawn (picture " << Keep(onScreen, name) << ")";

    std::vector<TDrawnText> taken = drawn;
    if (!box->GetIndicatorArea().IsEmpty()) taken.push_back({"", box->GetIndicatorArea(), false, "the state mark"});
    const TArea inside(1, 1, box->GetArea().Width() - 1, box->GetArea().Height() - 1);
    bool clear = true;
    for (const TDrawnText& t : taken) {
      const bool whole = TArea::Intersection(t.area, inside) == t.area;
      EXPECT_TRUE(whole) << Describe(t) << " lies inside the box of " << name;
      clear = clear && whole;
    }
    for (size_t i = 0; i < taken.size(); ++i)
      for (size_t j = i + 1; j < taken.size(); ++j) {
        const bool overlap = taken[i].area.Intersects(taken[j].area);
        EXPECT_FALSE(overlap) << Describe(taken[i]) << " and " << Describe(taken[j]) << " overlap in the box of "
                              << name;
        clear = clear && !overlap;
      }
    if (!clear) Keep(onScreen, "box of " + name);

    // The module's label, and each port's on its handle, is drawn whole, or
    // its start followed by "...", or not at all; a label not drawn whole
    // stands whole in the hint of its box or its handle.
    auto expectShownOrHinted = [&](const std::string& label, TTView* view, bool ground) {
      std::vector<std::string> shown;
      for (const TDrawnText& t : drawn) {
        // A handle's label starts (or ends) on its handle and may reach past it.
        const bool onView = view == box || t.area.Intersects(view->GetArea());
        if (!t.what && t.ground == ground && onView && !t.text.empty()) shown.push_back(t.text);
      }
      EXPECT_LE(shown.size(), 1u) << "\"" << label << "\" is drawn once on the box of " << name;
      const std::string text = shown.empty() ? std::string() : shown[0];
      const size_t dots = text.size() >= 3 && text.compare(text.size() - 3, 3, "...") == 0 ? text.size() - 3 : 0;
      const bool cut = dots > 0 && label.compare(0, dots, text, 0, dots) == 0;
      EXPECT_TRUE(text == label || cut || text.empty())
          << "\"" << label << "\" is drawn as \"" << text << "\" on the box of " << name;
      if (text == label) return;
      TStr hint;
      TArea area;
      view->GetHint(hint, area);
      EXPECT_NE(hint.Std().find(label), std::string::npos)
          << "the hint of \"" << label << "\", drawn as \"" << text << "\" on the box of " << name << ", holds it: "
          << hint.Std();
    };
    expectShownOrHinted(m->GetLabel().Std(), box, true);
    for (int32_t p = 0; p < m->GetInPortCount(); ++p)
      if (!m->GetInPort(p)->GetLabel().IsEmpty())
        expectShownOrHinted(m->GetInPort(p)->GetLabel().Std(), AsPortView(m->GetInPort(p)->GetView()), false);
    for (int32_t p = 0; p < m->GetOutPortCount(); ++p)
      if (!m->GetOutPort(p)->GetLabel().IsEmpty())
        expectShownOrHinted(m->GetOutPort(p)->GetLabel().Std(), AsPortView(m->GetOutPort(p)->GetView()), false);
    return image;
  }
  // A label typed into the module's Properties (opened from its box's
  // menu) and confirmed with OK.
  void TypeLabel(KSModul* m, const std::string& typed) {
    bool ran = false;
    skytest::ModalScript script([&](QDialog& d) {
      ran = true;
      auto* label = qobject_cast<QLineEdit*>(FindDlgControl(&d, prpid::kLabel));
      ASSERT_NE(label, nullptr);
      label->setText(QString::fromStdString(typed));
      d.accept();
    });
    TModView* box = Box(m);
    ASSERT_NE(box, nullptr);
    ASSERT_NO_FATAL_FAILURE(ContextMenuItem(ScreenRect(Canvas(), box, box->GetLabelArea()).center(), "o"));
    ASSERT_TRUE(ran) << "Properties opens the dialog";
    ASSERT_EQ(m->GetLabel().Std(), typed);
  }
  static constexpr char kLongLabel[] = "The sawtooth that plays the bass line";
  // Edit > Delete of the selection (a new module is the selection).
  void DeleteSelection(KSModul* structure) {
    const int32_t before = structure->GetChildCount();
    apptest::ChooseMenuItem(Bar(), cmd::kDelete);
    EXPECT_EQ(structure->GetChildCount(), before - 1);
  }
};

// For every type of the catalogue, inserted as a user inserts it: the
// screen shows the box as its drawing path draws it, and there each label
// (the module's on its ground, each port's) and the state mark lie inside
// the box, clear of each other.
TEST_F(Boxes, EveryBoxDrawsItsLabelsApart) {
  // The terminals go into a macro's structure, the rest into the top one.
  // Side by side: the top structure and the macro's.
  Place(Canvas(), QRect(0, 0, 540, 520));
  KSModul* macro = InsertInto(Top(), kTypeMacro, TPnt(300, 300));
  ASSERT_NE(macro, nullptr);
  macro->OpenStructure();
  TStructWnd* inner = AsStructWnd(macro->GetStructWnd());
  ASSERT_NE(inner, nullptr);
  Place(inner->GetDWnd(), QRect(560, 0, 400, 400));
  ASSERT_TRUE(x11real::WaitFor([&] { return Drawn(inner); }, kPatienceMs));

  // Two places taken in turn: two clicks at one place would be a double
  // click, which opens the panel.
  const TPnt places[2] = {TPnt(40, 40), TPnt(240, 40)};
  int turn = 0;
  std::vector<QImage> pictures;
  for (const testkit::TNamedType& n : testkit::kNamedTypes) {
    if (n.type == kTypeMacro) continue; // the macro holding the terminals stands for it
    SCOPED_TRACE(n.constant);
    const bool terminal = n.type.category == kCatInTerminal || n.type.category == kCatOutTerminal;
    KSModul* structure = terminal ? macro : Top();
    TStructWnd* w = AsStructWnd(structure->GetStructWnd());
    if (auto* frame = FrameOf(w)) Area()->setActiveSubWindow(frame);
    KSModul* m = InsertInto(structure, n.type, places[turn++ % 2]);
    ASSERT_NE(m, nullptr) << "the insert places the module";
    // The box has the size of its type's layout: stored places, the port
    // handles and the wires count on it.
    const TBoxLayout table = BoxLayout(m->GetCategory(), m->GetTypeIndex(), m->GetInPortCount(), m->GetOutPortCount());
    ASSERT_NE(Box(m), nullptr);
    EXPECT_EQ(Box(m)->GetArea().Width(), table.width) << "the width of the box of " << n.constant;
    EXPECT_EQ(Box(m)->GetArea().Height(), table.height) << "the height of the box of " << n.constant;
    pictures.push_back(ExpectLabelsApart(w, m, n.constant));
    DeleteSelection(structure);
    if (HasFatalFailure()) return;
  }
  std::printf("picture: %s\n", skytest::SaveShot(Sheet(pictures), "x11_boxes_all.png").c_str());
}

// A label the user gives a module, longer than its box has room for, is
// cut short with "..." in the room it has, clear of the state mark and the
// ports' labels: typed into the Properties and drawn at once.
TEST_F(Boxes, ALongLabelAUserGivesEndsWithDotsInsideItsRoom) {
  KSModul* saw = InsertInto(Top(), kTypeSawtooth, TPnt(40, 40));
  ASSERT_NE(saw, nullptr);
  ASSERT_NO_FATAL_FAILURE(TypeLabel(saw, kLongLabel));
  TModView* box = Box(saw);
  ExpectLabelsApart(Wnd(), saw, "a Sawtooth with a long label");
  std::vector<TDrawnText> drawn;
  DrawBox(box, drawn);
  const auto label = std::find_if(drawn.begin(), drawn.end(), [](const TDrawnText& t) { return t.ground; });
  ASSERT_NE(label, drawn.end());
  EXPECT_EQ(label->text.substr(label->text.size() - 3), "...") << label->text;
  EXPECT_EQ(std::string(kLongLabel).rfind(label->text.substr(0, label->text.size() - 3), 0), 0u)
      << "the label's start: " << label->text;
  Keep(ScreenRect(Canvas(), box), "a Sawtooth with a long label");
}

} // namespace

namespace {

// An ensemble laid out by an earlier build: boxes of the types whose labels
// are longest for their layout (and a Sawtooth), each row's boxes 8 pixels
// apart at their layout's sizes, with a wire from the Spread to the
// Sawtooth beside it. Opened with File > Open, every box lies where it was
// stored at its layout's size: the screen shows each box whole, as its own
// drawing path draws it, none covering another's handles or label, and a
// drag from where the Spread's output shows wires the Spread.
TEST_F(Boxes, AStoredEnsembleOpensWithEveryBoxWholeBesideItsNeighbours) {
  const TModuleType rows[][5] = {
      {kTypeSpread, kTypeSawtooth, kTypeController, kTypeNotePitch, kTypeAudioVoiceCombiner},
      {kTypeMidiControllerOut, kTypeMidiPitchBendOut, kTypeEventSmoother, kTypeAudioToEventSmoothed, kTypeChangesOnly},
      {kTypeDifferentiator, kTypeDiffuserDelay, kTypeSwitch2x2, kTypeUnitDelay, kTypeLamp},
      {kTypeSamplerLoop, kTypePitchFormer, kTypeMidiPolyPressureOut, kTypeSelectedPolyPressure, kTypeEventVoiceCombiner},
  };
  constexpr int32_t kApart = 8;
  // The rows stand right of the Audio In and the Audio Out of the new
  // ensemble.
  int32_t left = 0;
  for (int32_t i = 0; i < Top()->GetChildCount(); ++i)
    if (TModView* box = Box(Top()->GetChild(i))) left = std::max(left, box->GetBounds().Right());
  left = (left + 2 * kApart + 3) / 4 * 4;
  // The ensemble is put together with no window on its structure, so that
  // nothing moves a box out of another's way, and written as Save writes.
  Top()->CloseAllStructWnds();
  std::vector<KSModul*> placed;
  {
    TUpdateBracket bracket;
    TStructureChange change(Top());
    int32_t y = kApart;
    for (const auto& row : rows) {
      int32_t x = left, tallest = 0;
      for (const TModuleType& type : row) {
        Top()->SetNextInsertPos(TPnt(x, y));
        KSModul* m = Top()->InsertModule(type, kPlaceNext, false);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->GetPos(), TPnt(x, y));
        const TBoxLayout l = BoxLayout(m->GetCategory(), m->GetTypeIndex(), m->GetInPortCount(), m->GetOutPortCount());
        x += l.width + kApart;
        tallest = std::max(tallest, l.height);
        placed.push_back(m);
      }
      y += tallest + kApart;
    }
    Top()->DeselectAll();
  }
  KSModul* spread = placed[0];
  KSModul* saw = placed[1];
  ASSERT_TRUE(saw->GetInPort(0)->CanConnect(spread->GetOutPort(0)));
  saw->GetInPort(0)->Connect(spread->GetOutPort(0));
  Top()->OpenStructure();
  const std::string path = home + "/laid-out.ens";
  gui.QueueFileChoice(path);
  apptest::ChooseMenuItem(Bar(), cmd::kSaveEnsembleAs);
  ASSERT_TRUE(x11real::WaitFor([&] { return Ens()->IsClean() != 0; }, kPatienceMs)) << "the ensemble is saved";

  // A new ensemble, then the one laid out, opened as the user opens it.
  apptest::ChooseMenuItem(Bar(), cmd::kNewEnsemble);
  ASSERT_TRUE(x11real::WaitFor([&] { return Top()->GetChildCount() < int32_t(placed.size()); }, kPatienceMs));
  gui.QueueFileChoice(path);
  apptest::ChooseMenuItem(Bar(), cmd::kOpen);
  ASSERT_TRUE(x11real::WaitFor([&] { return TopWnd() && Drawn(TopWnd()); }, kPatienceMs));
  Place(Canvas(), QRect(0, 0, 980, 660));
  ASSERT_TRUE(x11real::WaitFor([&] { return Drawn(TopWnd()); }, kPatienceMs));
  x11real::MoveTo(QPoint(4000, 4000));

  std::vector<KSModul*> opened, all;
  for (int32_t i = 0; i < Top()->GetChildCount(); ++i) {
    all.push_back(Top()->GetChild(i));
    if (!Top()->GetChild(i)->IsType(kTypeAudioIn) && !Top()->GetChild(i)->IsType(kTypeAudioOut))
      opened.push_back(Top()->GetChild(i));
  }
  ASSERT_EQ(opened.size(), placed.size());
  for (KSModul* m : all) {
    TModView* box = Box(m);
    ASSERT_NE(box, nullptr);
    SCOPED_TRACE(m->GetLabel().Std());
    const TBoxLayout l = BoxLayout(m->GetCategory(), m->GetTypeIndex(), m->GetInPortCount(), m->GetOutPortCount());
    EXPECT_EQ(box->GetArea().Width(), l.width);
    EXPECT_EQ(box->GetArea().Height(), l.height);
    const QRect onScreen = ScreenRect(Canvas(), box);
    ASSERT_TRUE(Canvas()->viewport()->rect().contains(QRect(Canvas()->viewport()->mapFromGlobal(onScreen.topLeft()),
                                                            onScreen.size())))
        << "the box lies in the window";
    std::vector<TDrawnText> drawn;
    QImage own;
    EXPECT_TRUE(x11real::WaitFor([&] {
      own = DrawBox(box, drawn);
      return x11real::Grab(onScreen) == own;
    }, kPatienceMs)) << "the screen shows the box of " << m->GetLabel().Std()
                     << " whole, with its handles and its label (picture " << Keep(onScreen, "stored " + m->GetLabel().Std())
                     << ")";
  }
  Keep({}, "a stored ensemble with its boxes 8 pixels apart");

  // Where the Spread's output shows, a drag to the Sawtooth's A wires the Spread.
  KSModul* openedSpread = opened[0];
  KSModul* openedSaw = opened[1];
  ASSERT_TRUE(openedSpread->IsType(kTypeSpread) && openedSaw->IsType(kTypeSawtooth));
  KInPort* a = nullptr;
  for (int32_t p = 0; p < openedSaw->GetInPortCount(); ++p)
    if (openedSaw->GetInPort(p)->GetLabel() == TStr("A")) a = openedSaw->GetInPort(p);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(a->CanConnect(openedSpread->GetOutPort(0)));
  x11real::Drag(HandleOnScreen(openedSpread->GetOutPort(0)->GetView()), HandleOnScreen(a->GetView()));
  EXPECT_TRUE(x11real::WaitFor([&] { return a->GetWireCount() == 1; }, kPatienceMs)) << "the drag makes a wire";
  EXPECT_TRUE(a->GetWireCount() == 1 && a->GetSource(0) == openedSpread->GetOutPort(0)) << "the wire comes from the Spread";
  for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "unexpected message: " << b.text;
}

// A label a box cannot show whole stands whole in the hint that comes up
// when the mouse rests on it: a long label typed into a Sawtooth's
// Properties, and the "In" of an Audio Voice Combiner's input, whose handle
// has no room beside the "}".
TEST_F(Boxes, ALabelABoxCannotShowWholeStandsWholeInItsHint) {
  KSModul* saw = InsertInto(Top(), kTypeSawtooth, TPnt(40, 40));
  KSModul* combiner = InsertInto(Top(), kTypeAudioVoiceCombiner, TPnt(240, 40));
  ASSERT_TRUE(saw && combiner);
  ASSERT_NO_FATAL_FAILURE(TypeLabel(saw, kLongLabel));
  struct Case {
    const char* what;
    TTView* view;
    TArea at;
    std::string first;
  };
  TModView* sawBox = Box(saw);
  ASSERT_NE(sawBox, nullptr);
  auto* in = AsPortView(combiner->GetInPort(0)->GetView());
  ASSERT_NE(in, nullptr);
  const Case cases[] = {
      {"the Sawtooth's label", sawBox, sawBox->GetLabelArea(), kLongLabel},
      {"the combiner's input", in, TArea(0, 0, in->GetArea().Width(), in->GetArea().Height()), "In"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DHint* hint = HintOver(c.view, c.at);
    ASSERT_NE(hint, nullptr);
    const std::vector<TStr> lines = DHint::Lines(hint->Text());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].Std(), c.first) << "the hint's first line; it reads: " << hint->Text().Std();
    const QRect shown(hint->mapToGlobal(QPoint(0, 0)), hint->size());
    EXPECT_TRUE(x11real::WaitFor([&] { return x11real::Grab(shown) == hint->grab().toImage().convertToFormat(QImage::Format_RGB32); },
                                 kPatienceMs))
        << "the screen shows the hint";
    Keep(shown, std::string("the hint of ") + c.what);
  }
}

} // namespace

namespace {

// What a file may hold beyond anything the program itself writes: a label
// of any length, a place anywhere in 32 bits. Such a file opens, its
// structure window shows it, and the program goes on answering the user.
class StoredExtremes : public Boxes {
protected:
  // The ensemble as it stands, saved with File > Save Ensemble As, then
  // File > New: the path of the file.
  std::string SaveAndClose(const std::string& name) {
    const std::string path = home + "/" + name;
    gui.QueueFileChoice(path);
    apptest::ChooseMenuItem(Bar(), cmd::kSaveEnsembleAs);
    EXPECT_TRUE(x11real::WaitFor([&] { return Ens()->IsClean() != 0; }, kPatienceMs)) << "the ensemble is saved";
    apptest::ChooseMenuItem(Bar(), cmd::kNewEnsemble);
    return path;
  }
  // A text of 64 KiB, the phrase again and again.
  static std::string Long(const std::string& phrase) {
    std::string text;
    while (text.size() < 65536) text += phrase;
    text.resize(65536);
    return text;
  }
  // A new ensemble holding a module of each type, one below the other from
  // (200, 40), each labelled `label`: put together with no window on its
  // structure (nothing moves a box), saved and opened with File > Open.
  void StoreAndOpen(const std::vector<TModuleType>& types, const std::string& label, const std::string& name) {
    apptest::ChooseMenuItem(Bar(), cmd::kNewEnsemble);
    Top()->CloseAllStructWnds();
    {
      TUpdateBracket bracket;
      TStructureChange change(Top());
      int32_t y = 40;
      for (const TModuleType& type : types) {
        Top()->SetNextInsertPos(TPnt(200, y));
        KSModul* m = Top()->InsertModule(type, kPlaceNext, false);
        ASSERT_NE(m, nullptr);
        m->SetLabel(TStr(label.c_str()));
        y += 120;
      }
      Top()->DeselectAll();
    }
    Top()->OpenStructure();
    const std::string path = SaveAndClose(name);
    ASSERT_NO_FATAL_FAILURE(OpenWithTheMenu(path));
  }
  // File > Open of a path; the structure window shows what it read.
  void OpenWithTheMenu(const std::string& path) {
    gui.QueueFileChoice(path);
    apptest::ChooseMenuItem(Bar(), cmd::kOpen);
    ASSERT_TRUE(x11real::WaitFor([&] { return TopWnd() && Drawn(TopWnd()); }, kPatienceMs))
        << "the structure window shows the ensemble";
    Place(Canvas(), QRect(0, 0, 760, 520));
    ASSERT_TRUE(x11real::WaitFor([&] { return Drawn(TopWnd()); }, kPatienceMs));
  }
  // A module's box as the screen shows it, once it equals what the box's
  // drawing path draws (the texts drawn go to drawn); null without a box.
  TModView* ExpectBoxShown(KSModul* m, std::vector<TDrawnText>& drawn, const std::string& picture) {
    TModView* box = Box(m);
    EXPECT_NE(box, nullptr) << picture;
    if (!box) return nullptr;
    const QRect onScreen = ScreenRect(Canvas(), box);
    EXPECT_TRUE(x11real::WaitFor([&] { return x11real::Grab(onScreen) == DrawBox(box, drawn); }, kPatienceMs))
        << "the screen shows the box (picture " << Keep(onScreen, picture) << ")";
    return box;
  }
  // Pixels of a box's label ground in the selected colour, in what the
  // window last drew (its back buffer).
  int SelectedGround(TModView* box) {
    const TPnt o = CanvasOrigin(box), s = Canvas()->ScrollPos();
    const TArea label = box->GetLabelArea();
    const QRect r(o.X() + label.Left() - s.X(), o.Y() + label.Top() - s.Y(), label.Width(), label.Height());
    const QImage& drawn = Canvas()->BackBuffer();
    if (!drawn.rect().contains(r)) return 0;
    return Count(drawn.copy(r), qRgb(165, 10, 35));
  }
  // The structure window answers a key at once: Ctrl+A selects every box,
  // and the window has drawn the box selected within a second. A window
  // busy with what a file holds answers minutes later or never.
  void ExpectAKeyAnsweredWithinASecond(KSModul* shown) {
    // A click on a spot of the canvas that no box or wire covers gives the
    // window the keyboard.
    const TPnt s = Canvas()->ScrollPos();
    TPnt empty = NoPnt;
    for (int32_t y = s.Y() + 24; y < s.Y() + 400 && empty == NoPnt; y += 24)
      for (int32_t x = s.X() + 24; x < s.X() + 600 && empty == NoPnt; x += 24) {
        TPnt at(x, y);
        if (Wnd()->FindViewAt(at) == Wnd()) empty = TPnt(x, y);
      }
    ASSERT_NE(empty, NoPnt) << "the window shows some empty canvas";
    // A click soon after one at the same spot (the one of a step before) is
    // a double click, which opens the panel.
    x11real::RunFor(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
    ClickCanvas(empty);
    if (HasFatalFailure()) {
      Keep({}, "a click on the canvas that did not arrive");
      return;
    }
    x11real::MoveTo(QPoint(4000, 4000));
    TModView* box = Box(shown);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(SelectedGround(box), 0);
    QElapsedTimer answer;
    answer.start();
    x11real::Tap("ctrl+a");
    const bool answered = x11real::WaitFor([&] { return shown->IsSelected() && SelectedGround(box) > 0; }, 1000);
    EXPECT_TRUE(answered) << "Ctrl+A selects the box and the window draws it so within a second; it took "
                          << answer.elapsed() << " ms (picture " << Keep({}, "a key answered late") << ")";
    std::vector<TDrawnText> drawn;
    EXPECT_TRUE(WaitForScreen([&] { return x11real::Grab(ScreenRect(Canvas(), box)) == DrawBox(box, drawn); },
                              "the box drawn selected", ScreenRect(Canvas(), box)));
  }
  // The process's resident memory, in MB.
  static long ResidentMb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key)
      if (key == "VmRSS:") {
        status >> kb;
        break;
      }
    return kb / 1024;
  }
};

// A label of 64 KiB, as a file changed by hand may hold (the program's own
// writer writes it; the Properties take no label that long): opened with
// File > Open, the structure window shows the box at once with the label's
// start and "...", the window answers a key within a second, and the hint
// of the box holds the label's start in a few lines ending in "...".
TEST_F(StoredExtremes, ALabelOfAnyLengthIsDrawnAtOnce) {
  const std::string label = Long("The long bass line ");
  ASSERT_NO_FATAL_FAILURE(StoreAndOpen({kTypeSawtooth}, label, "long-label.ens"));
  KSModul* saw = Find(kTypeSawtooth);
  ASSERT_NE(saw, nullptr);
  ASSERT_EQ(saw->GetLabel().Length(), 65536u) << "the label is read whole";

  // The box: the label's start and "...", as its drawing path draws it.
  std::vector<TDrawnText> drawn;
  TModView* box = ExpectBoxShown(saw, drawn, "a box with a label of 64 KiB");
  ASSERT_NE(box, nullptr);
  const auto ground = std::find_if(drawn.begin(), drawn.end(), [](const TDrawnText& t) { return t.ground; });
  ASSERT_NE(ground, drawn.end());
  ASSERT_GT(ground->text.size(), 3u);
  EXPECT_EQ(ground->text.substr(ground->text.size() - 3), "...");
  EXPECT_EQ(label.rfind(ground->text.substr(0, ground->text.size() - 3), 0), 0u) << ground->text;

  ASSERT_NO_FATAL_FAILURE(ExpectAKeyAnsweredWithinASecond(saw));

  // The hint: the label's start, cut short, above the module's help; a
  // few lines, all of them on the screen.
  DHint* hint = HintOver(box, box->GetLabelArea());
  ASSERT_NE(hint, nullptr);
  const std::string text = hint->Text().Std();
  EXPECT_LT(text.size(), 1000u) << "the hint holds the label's start, not all of it";
  EXPECT_EQ(text.rfind(label.substr(0, 40), 0), 0u) << text.substr(0, 100);
  const size_t dots = text.find("...\n");
  ASSERT_NE(dots, std::string::npos) << "the label ends in \"...\" in the hint: " << text;
  EXPECT_EQ(label.rfind(text.substr(0, dots), 0), 0u) << "before the dots stands the label's start";
  EXPECT_NE(text.find(saw->GetHelp().Std()), std::string::npos) << "the module's help follows it";
  const QRect shown(hint->mapToGlobal(QPoint(0, 0)), hint->size());
  EXPECT_TRUE(x11real::ScreenRect().contains(shown)) << "the hint lies on the screen";
  EXPECT_TRUE(x11real::WaitFor([&] {
    return x11real::Grab(shown) == hint->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }, kPatienceMs)) << "the screen shows the hint";
  Keep(shown, "the hint of a label of 64 KiB");
  for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "unexpected message: " << b.text;
}

// A macro and an instrument whose labels are 64 KiB: their boxes show
// their labels' starts, and the windows that carry their names (the
// macro's structure, opened by a double click on its box; the instrument's
// panel, the same way; the instrument bar that lists it) open and answer
// at once.
TEST_F(StoredExtremes, ALabelOfAnyLengthNamesItsWindowsAtOnce) {
  const std::string label = Long("A name that goes on ");
  ASSERT_NO_FATAL_FAILURE(StoreAndOpen({kTypeMacro, kTypeInstrument}, label, "long-names.ens"));
  for (const TModuleType type : {kTypeMacro, kTypeInstrument}) {
    KSModul* m = Find(type);
    ASSERT_NE(m, nullptr);
    SCOPED_TRACE(type == kTypeMacro ? "the macro" : "the instrument");
    ASSERT_EQ(m->GetLabel().Length(), label.size()) << "the label is read whole";
    std::vector<TDrawnText> drawn;
    TModView* box = ExpectBoxShown(m, drawn, "a box named at length");
    ASSERT_NE(box, nullptr);
    // A double click opens the macro's structure, the instrument's panel,
    // within a second.
    x11real::Click(ScreenRect(Canvas(), box, box->GetLabelArea()).center());
    QElapsedTimer opening;
    opening.start();
    x11real::Click(ScreenRect(Canvas(), box, box->GetLabelArea()).center());
    TWnd* opened = nullptr;
    ASSERT_TRUE(x11real::WaitFor([&] {
      opened = dynamic_cast<TWnd*>(type == kTypeMacro ? m->GetStructWnd() : m->GetPanelWnd());
      return opened && Drawn(opened);
    }, kPatienceMs)) << "the double click opens its window (picture " << Keep({}, "a window named at length") << ")";
    EXPECT_LT(opening.elapsed(), 1000) << "the window opens within a second";
    // Its title names it by the label's start, "..." and what the window is.
    const std::string title = FrameOf(opened)->windowTitle().toStdString();
    const std::string kind = type == kTypeMacro ? " - Structure" : " - Panel";
    EXPECT_LE(title.size(), sky::kLongestShownLine + kind.size()) << title;
    EXPECT_EQ(title.rfind(label.substr(0, 40), 0), 0u) << title;
    ASSERT_GT(title.size(), kind.size() + 3) << title;
    EXPECT_EQ(title.substr(title.size() - kind.size() - 3), "..." + kind) << title;
    Keep({}, type == kTypeMacro ? "a macro named at length" : "an instrument named at length");
    // Back in the top structure, a key is answered within a second.
    x11real::MoveTo(QPoint(4000, 4000));
    FrameOf(TopWnd())->raise();
    ASSERT_NO_FATAL_FAILURE(ExpectAKeyAnsweredWithinASecond(m));
  }
  for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "unexpected message: " << b.text;
}

// The ensemble's file with the two words of a place replaced, in the byte
// order the file holds them.
void ReplacePlace(const std::string& path, TPnt from, TPnt to) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  in.close();
  auto words = [](TPnt p, bool big) {
    std::string w;
    for (int32_t v : {p.X(), p.Y()})
      for (int i = 0; i < 4; ++i) w += char(uint32_t(v) >> (big ? 24 - 8 * i : 8 * i) & 0xFF);
    return w;
  };
  int replaced = 0;
  for (const bool big : {false, true}) {
    const std::string old = words(from, big);
    for (size_t at = bytes.find(old); at != std::string::npos; at = bytes.find(old, at + 1)) {
      bytes.replace(at, old.size(), words(to, big));
      ++replaced;
    }
  }
  ASSERT_EQ(replaced, 1) << "the place stands once in the file";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A box stored at the edge of the 32-bit places, with a wire to a box near
// the origin: opened with File > Open (and once from the command
// line) in every direction, the box comes to lie as far out as a window
// scrolls, the window answers a key within a second and the process
// holds no more memory than a few hundred MB more than before.
TEST_F(StoredExtremes, APlaceFarOutInAFileNeitherEndsNorStallsTheProgram) {
  struct Case {
    const char* where;
    TPnt place;
    TPnt read;
    bool commandLine;
  };
  constexpr int32_t kFar = KSModul::kPlaceLimit;
  const Case cases[] = {
      {"right", TPnt(INT32_MAX, 40), TPnt(kFar, 40), false},
      {"below", TPnt(40, INT32_MAX), TPnt(40, kFar), false},
      {"left", TPnt(INT32_MIN, 40), TPnt(-kFar, 40), false},
      {"above", TPnt(40, INT32_MIN), TPnt(40, -kFar), false},
      {"far left, far below, from the command line", TPnt(INT32_MIN, INT32_MAX), TPnt(-kFar, kFar), true},
  };
  // Where the far box stands before its place is changed in the file: a
  // place no other word of the file holds.
  const TPnt marked(777776, 654320);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    apptest::ChooseMenuItem(Bar(), cmd::kNewEnsemble);
    Top()->CloseAllStructWnds();
    {
      TUpdateBracket bracket;
      TStructureChange change(Top());
      Top()->SetNextInsertPos(TPnt(200, 40));
      KSModul* saw = Top()->InsertModule(kTypeSawtooth, kPlaceNext, false);
      Top()->SetNextInsertPos(marked);
      KSModul* far = Top()->InsertModule(kTypeSpread, kPlaceNext, false);
      ASSERT_TRUE(saw && far);
      ASSERT_EQ(far->GetPos(), marked);
      ASSERT_TRUE(saw->GetInPort(0)->CanConnect(far->GetOutPort(0)));
      saw->GetInPort(0)->Connect(far->GetOutPort(0));
      Top()->DeselectAll();
    }
    Top()->OpenStructure();
    const std::string path = SaveAndClose(std::string("far-") + std::to_string(&c - cases) + ".ens");
    ASSERT_NO_FATAL_FAILURE(ReplacePlace(path, marked, c.place));
    const long before = ResidentMb();
    auto expectOpened = [&](TVolteon* running) {
      KSModul* top = running->GetEnsemble()->GetTopModule();
      KSModul* saw = nullptr;
      KSModul* far = nullptr;
      for (int32_t i = 0; i < top->GetChildCount(); ++i) {
        if (top->GetChild(i)->IsType(kTypeSawtooth)) saw = top->GetChild(i);
        if (top->GetChild(i)->IsType(kTypeSpread)) far = top->GetChild(i);
      }
      ASSERT_TRUE(saw && far) << "the file is read";
      EXPECT_EQ(far->GetPos(), c.read) << "the far box lies as far out as a window scrolls";
      ASSERT_EQ(saw->GetInPort(0)->GetWireCount(), 1) << "its wire is read";
      ASSERT_TRUE(x11real::WaitFor([&] { return Drawn(AsStructWnd(top->GetStructWnd())); }, kPatienceMs))
          << "the structure window shows";
      EXPECT_LT(ResidentMb() - before, 300) << "the program holds a few hundred MB more at most";
    };
    if (!c.commandLine) {
      ASSERT_NO_FATAL_FAILURE(OpenWithTheMenu(path));
      ASSERT_NO_FATAL_FAILURE(expectOpened(app));
      ASSERT_NO_FATAL_FAILURE(ExpectAKeyAnsweredWithinASecond(Find(kTypeSawtooth)));
      Keep({}, std::string("a box stored far out, ") + c.where);
    } else {
      // The program started by its main with the file on its command line.
      TearDown();
      std::vector<char> program{'Q', 'u', 'o', 'r', 'v', 'e', 'x', '\0'}, file(path.begin(), path.end());
      file.push_back('\0');
      char* argv[] = {program.data(), file.data()};
      bool checked = false;
      const int result = sky::RunMain(2, argv, [&]() -> IApp* {
        platform::SetHost(&gui);
        IApp* made = CreateApplication();
        auto* running = dynamic_cast<TVolteon*>(made);
        QTimer::singleShot(0, [&, running] {
          expectOpened(running);
          checked = true;
          running->GetCommandLineFile()->SetPath(TStr());
          running->Quit();
        });
        return made;
      });
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(checked);
      platform::SetHost(&gui);
      apptest::Settle();
      ASSERT_NO_FATAL_FAILURE(Begin());
    }
    EXPECT_LT(ResidentMb() - before, 300) << "the program holds a few hundred MB more at most";
  }
  for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "unexpected message: " << b.text;
}

} // namespace

namespace {

// A macro's or an instrument's terminal, renamed in the terminal's
// Properties, renames a port of its owner: the owner's box in the parent
// structure shows the new label at once, as a box built anew for the owner
// shows it, and Undo and Redo take the label back and forth on the box.
class RenamedTerminals : public Boxes {
protected:
  void SetUp() override { SetUpWithUndo(); }
  // Keys for a text of letters, as the keyboard types it.
  static void TypeLetters(const std::string& text) {
    for (const char c : text) {
      const std::string key(1, char(std::tolower(static_cast<unsigned char>(c))));
      x11real::Tap(std::isupper(static_cast<unsigned char>(c)) ? "shift+" + key : key);
    }
  }
  static std::string FileName(const std::string& name) {
    std::string file;
    for (const char c : name) file += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return file;
  }
  static TStructWnd* WndOf(KSModul* structure) {
    return structure ? AsStructWnd(structure->GetStructWnd()) : nullptr;
  }
  // The Properties of a module, opened from its box's menu in its
  // structure window: the label typed with the keys over what the field
  // holds, then a click on OK.
  void RenameInProperties(KSModul* m, const std::string& typed) {
    bool ran = false;
    skytest::ModalScript script([&](QDialog& d) {
      ran = true;
      ASSERT_TRUE(x11real::Focus(&d)) << "the Properties show and take the keyboard";
      auto* label = qobject_cast<QLineEdit*>(FindDlgControl(&d, prpid::kLabel));
      QWidget* ok = FindDlgControl(&d, kIdOk);
      ASSERT_TRUE(label && ok);
      x11real::Click(x11real::Global(label, label->rect().center()));
      ASSERT_TRUE(x11real::WaitFor([label] { return label->hasFocus(); }, kPatienceMs)) << "the label field takes the keys";
      x11real::Tap("ctrl+a");
      TypeLetters(typed);
      ASSERT_TRUE(x11real::WaitFor([&] { return label->text().toStdString() == typed; }, kPatienceMs))
          << "the field reads what was typed: " << label->text().toStdString();
      x11real::Click(x11real::Global(ok, ok->rect().center()));
      ASSERT_TRUE(x11real::WaitFor([&d] { return !d.isVisible(); }, kPatienceMs)) << "OK closes the Properties";
    });
    TStructWnd* w = WndOf(m->GetParent());
    TModView* box = Box(m);
    ASSERT_TRUE(w && box);
    if (auto* frame = FrameOf(w)) Area()->setActiveSubWindow(frame);
    ASSERT_NO_FATAL_FAILURE(ContextMenuItem(ScreenRect(w->GetDWnd(), box, box->GetLabelArea()).center(), "o"));
    ASSERT_TRUE(ran) << "Properties opens the dialog";
    ASSERT_EQ(m->GetLabel().Std(), typed);
  }
  // The top structure on the left, the owner's structure (when open) on
  // the right, neither covering the other.
  void Arrange(KSModul* owner) {
    Place(Canvas(), QRect(0, 0, 540, 520));
    if (TStructWnd* inner = WndOf(owner)) {
      Place(inner->GetDWnd(), QRect(560, 0, 400, 400));
      ASSERT_TRUE(x11real::WaitFor([&] { return Drawn(inner); }, kPatienceMs)) << "the owner's structure shows";
    }
    ASSERT_TRUE(x11real::WaitFor([&] { return Drawn(Wnd()); }, kPatienceMs));
  }
  // The screen shows the box of m as the box draws itself; that drawing is
  // the one of the same box built anew, at the size of its layout. Answers
  // the port labels the box built anew draws, in-ports first.
  // With `whole`, the main window as the screen shows it then is kept as a
  // picture of that name.
  std::vector<std::string> ExpectShownAsBuiltAnew(KSModul* m, const std::string& name, const std::string& whole = {}) {
    IModelWnd* wnd = m->GetParent() ? m->GetParent()->GetStructWnd() : nullptr;
    TStructWnd* w = AsStructWnd(wnd);
    TModView* box = Box(m);
    EXPECT_TRUE(w && box) << "the box of " << name << " lies in its structure window";
    if (!w || !box) return {};
    const QRect onScreen = ScreenRect(w->GetDWnd(), box);
    std::vector<TDrawnText> drawn;
    QImage shown;
    EXPECT_TRUE(x11real::WaitFor([&] {
      shown = DrawBox(box, drawn);
      return x11real::Grab(onScreen) == shown;
    }, kPatienceMs)) << "the screen shows the box of " << name << " as it draws itself (picture "
                     << Keep(onScreen, name) << ")";
    if (!whole.empty()) Keep({}, whole);

    // The same box, made again as the program makes a module's box.
    {
      TUpdateBracket bracket;
      m->CreateView(wnd);
    }
    TModView* fresh = Box(m);
    EXPECT_NE(fresh, nullptr);
    if (!fresh) return {};
    const QImage anew = DrawBox(fresh, drawn);
    EXPECT_TRUE(x11real::WaitFor([&] { return x11real::Grab(onScreen) == anew; }, kPatienceMs))
        << "the screen shows the box of " << name << " built anew (picture " << Keep(onScreen, name + " anew") << ")";
    EXPECT_TRUE(shown == anew) << "the box of " << name << " shows what the same box built anew shows (pictures "
                               << skytest::SaveShot(shown, "x11_" + FileName(name) + "_shown.png") << " and "
                               << skytest::SaveShot(anew, "x11_" + FileName(name) + "_anew.png") << ")";
    const TBoxLayout table = BoxLayout(m->GetCategory(), m->GetTypeIndex(), m->GetInPortCount(), m->GetOutPortCount());
    EXPECT_EQ(fresh->GetArea().Width(), table.width) << "the box of " << name << " keeps its layout's width";
    EXPECT_EQ(fresh->GetArea().Height(), table.height) << "the box of " << name << " keeps its layout's height";
    // Left to right: the in-ports' labels stand left of the out-ports'.
    std::vector<TDrawnText> labels;
    for (const TDrawnText& t : drawn)
      if (!t.ground && !t.what && !t.text.empty()) labels.push_back(t);
    std::stable_sort(labels.begin(), labels.end(),
                     [](const TDrawnText& a, const TDrawnText& b) { return a.area.Left() < b.area.Left(); });
    std::vector<std::string> ports;
    for (const TDrawnText& t : labels) ports.push_back(t.text);
    return ports;
  }
  // Undo (Ctrl+Z) or Redo (Ctrl+Y) with the keys; the ensemble is read
  // again, so the owner is looked up anew once its ports carry the labels.
  KSModul* UndoOrRedo(const std::string& key, TModuleType ownerType, const std::vector<std::string>& labels) {
    EXPECT_TRUE(x11real::Focus(MainFrame()));
    x11real::Tap(key);
    KSModul* owner = nullptr;
    EXPECT_TRUE(x11real::WaitFor([&] {
      owner = Find(ownerType);
      return owner && owner->GetInPortCount() == 1 && owner->GetOutPortCount() == 1 &&
             owner->GetInPort(0)->GetLabel().Std() == labels[0] && owner->GetOutPort(0)->GetLabel().Std() == labels[1] &&
             Box(owner) && Wnd() && Drawn(Wnd());
    }, kPatienceMs)) << key << " gives the owner's ports the labels " << labels[0] << " and " << labels[1] << "; they read "
                     << (owner && owner->GetInPortCount() > 0 ? owner->GetInPort(0)->GetLabel().Std() : "(none)") << " and "
                     << (owner && owner->GetOutPortCount() > 0 ? owner->GetOutPort(0)->GetLabel().Std() : "(none)")
                     << "; the Undo item reads " << Ens()->GetFiles()->GetUndo().GetUndoText().Std();
    x11real::MoveTo(QPoint(4000, 4000));
    Arrange(owner);
    return owner;
  }
};

TEST_F(RenamedTerminals, ShowOnTheirOwnersBoxAtOnceAndUndoTakesThemBack) {
  struct Case {
    const char* what;
    TModuleType owner;
  };
  const Case cases[] = {{"a macro", kTypeMacro}, {"an instrument", kTypeInstrument}};
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!first) Restart();
    first = false;
    x11real::MoveTo(QPoint(4000, 4000));
    Arrange(nullptr);
    KSModul* owner = InsertInto(Top(), c.owner, TPnt(40, 40));
    ASSERT_NE(owner, nullptr);
    // Its structure opens from its box's menu, beside the top one.
    TModView* box = Box(owner);
    ASSERT_NE(box, nullptr);
    ASSERT_NO_FATAL_FAILURE(ContextMenuItem(ScreenRect(Canvas(), box, box->GetLabelArea()).center(), "s"));
    ASSERT_TRUE(x11real::WaitFor([&] { return WndOf(owner) != nullptr; }, kPatienceMs)) << "Structure opens it";
    ASSERT_NO_FATAL_FAILURE(Arrange(owner));
    // An in- and an out-terminal, from the Insert menu of its window.
    if (auto* frame = FrameOf(WndOf(owner))) Area()->setActiveSubWindow(frame);
    KSModul* in = InsertInto(owner, kTypeAudioPolyInTerminal, TPnt(40, 40));
    KSModul* out = InsertInto(owner, kTypeAudioPolyOutTerminal, TPnt(240, 40));
    ASSERT_TRUE(in && out);
    ASSERT_TRUE(owner->GetInPortCount() == 1 && owner->GetOutPortCount() == 1);
    const std::vector<std::string> before{owner->GetInPort(0)->GetLabel().Std(), owner->GetOutPort(0)->GetLabel().Std()};
    EXPECT_EQ(ExpectShownAsBuiltAnew(owner, std::string(c.what) + " with its new terminals"), before);

    // Each terminal renamed in its Properties: the owner's box shows it.
    ASSERT_NO_FATAL_FAILURE(RenameInProperties(in, "Freq"));
    EXPECT_EQ(owner->GetInPort(0)->GetLabel().Std(), "Freq") << "the terminal names its owner's port";
    EXPECT_EQ(ExpectShownAsBuiltAnew(owner, std::string(c.what) + " whose in-terminal is renamed"),
              (std::vector<std::string>{"Freq", before[1]}));
    ASSERT_NO_FATAL_FAILURE(RenameInProperties(out, "Lvl"));
    EXPECT_EQ(owner->GetOutPort(0)->GetLabel().Std(), "Lvl");
    EXPECT_EQ(ExpectShownAsBuiltAnew(owner, std::string(c.what) + " whose out-terminal is renamed",
                                     std::string(c.what) + " with renamed terminals"),
              (std::vector<std::string>{"Freq", "Lvl"}));

    // Undo takes each name back on the box, Redo makes it again.
    struct Step {
      const char* key;
      std::vector<std::string> labels;
    };
    const Step steps[] = {{"ctrl+z", {"Freq", before[1]}}, {"ctrl+z", before}, {"ctrl+y", {"Freq", before[1]}}};
    for (const Step& s : steps) {
      SCOPED_TRACE(s.key);
      owner = UndoOrRedo(s.key, c.owner, s.labels);
      ASSERT_NE(owner, nullptr);
      EXPECT_EQ(ExpectShownAsBuiltAnew(owner, std::string(c.what) + " after " + s.key), s.labels);
    }
    for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "unexpected message: " << b.text;
  }
}

} // namespace
