// Every module box as the structure window shows it on a real X server: the
// module's label, each port's label, the state mark and the type's picture
// each have a place of their own, inside the box. The box is drawn once more through the
// program's own drawing path with a context that notes where each text
// lands; the screen must show exactly that drawing, so the places noted
// are the places seen.
#include "pc/sky/draw.h"
#include "pc/sky/dlg.h"
#include "src/engine/module_types.h"
#include "src/volteon/propdlg.h"
#include "tests/common/named_types.h"
#include "tests/volteon/x11_screen.h"

#include <QDialog>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>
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
  // The Insert menu's item of a type; 0 for a type it does not offer.
  static int32_t InsertItem(TModuleType type) {
    for (const TInsertCommand& c : InsertCommands())
      if (c.type == type) return c.id;
    return 0;
  }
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
    if (const int32_t id = InsertItem(type)) {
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
    int32_t labelled = 0;
    for (int32_t p = 0; p < m->GetInPortCount(); ++p) labelled += m->GetInPort(p)->GetLabel().IsEmpty() ? 0 : 1;
    for (int32_t p = 0; p < m->GetOutPortCount(); ++p) labelled += m->GetOutPort(p)->GetLabel().IsEmpty() ? 0 : 1;
    EXPECT_EQ(std::count_if(drawn.begin(), drawn.end(), [](const TDrawnText& t) { return !t.what; }), labelled + 1)
        << "every port label and the module's label are drawn";
    return image;
  }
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
  const std::string typed = "The sawtooth that plays the bass line";
  bool ran = false;
  skytest::ModalScript script([&](QDialog& d) {
    ran = true;
    auto* label = qobject_cast<QLineEdit*>(FindDlgControl(&d, prpid::kLabel));
    ASSERT_NE(label, nullptr);
    label->setText(QString::fromStdString(typed));
    d.accept();
  });
  TModView* box = Box(saw);
  ASSERT_NE(box, nullptr);
  ASSERT_NO_FATAL_FAILURE(ContextMenuItem(ScreenRect(Canvas(), box, box->GetLabelArea()).center(), "o"));
  ASSERT_TRUE(ran) << "Properties opens the dialog";
  ASSERT_EQ(saw->GetLabel().Std(), typed);
  ExpectLabelsApart(Wnd(), saw, "a Sawtooth with a long label");
  std::vector<TDrawnText> drawn;
  DrawBox(box, drawn);
  const auto label = std::find_if(drawn.begin(), drawn.end(), [](const TDrawnText& t) { return t.ground; });
  ASSERT_NE(label, drawn.end());
  EXPECT_EQ(label->text.substr(label->text.size() - 3), "...") << label->text;
  EXPECT_EQ(typed.rfind(label->text.substr(0, label->text.size() - 3), 0), 0u) << "the label's start: " << label->text;
  Keep(ScreenRect(Canvas(), box), "a Sawtooth with a long label");
}

} // namespace
