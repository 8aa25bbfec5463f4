// Names as the user reads them on the X server: a label longer than a
// window's title has room for is cut, and the window's kind (" - Structure",
// " - Panel", " - Properties") still ends its title, its dialog's caption and
// its entry in the Window menu, which lies within the screen; a hint cuts a
// long word between two characters, never inside one.
#include "pc/sky/hint.h"
#include "pc/sky/qtext.h"
#include "src/engine/module_types.h"
#include "src/volteon/instrdlg.h"
#include "src/volteon/propdlg.h"
#include "tests/volteon/x11_screen.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace x11screen;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A text of UTF-8 bytes reads back as the same bytes: no character of it
// was split and read as single bytes.
bool ReadsAsUtf8(const std::string& bytes) { return sky::FromQString(sky::ToQString(bytes)) == bytes; }

// The smallest rectangle that holds every stroke of a picture of strokes.
QRect InkBounds(const QImage& strokes) {
  QRect bounds;
  for (int y = 0; y < strokes.height(); ++y)
    for (int x = 0; x < strokes.width(); ++x)
      if (strokes.pixelIndex(x, y)) bounds |= QRect(x, y, 1, 1);
  return bounds;
}

class Names : public Screen {
protected:
  // The module's Properties, opened from its box's menu: the script sees
  // the dialog as it shows and closes it.
  void WithProperties(KSModul* m, const std::function<void(QDialog&)>& script) {
    bool ran = false;
    skytest::ModalScript modal([&](QDialog& d) {
      ran = true;
      script(d);
    });
    TModView* box = Box(m);
    ASSERT_NE(box, nullptr);
    ASSERT_NO_FATAL_FAILURE(ContextMenuItem(ScreenRect(Canvas(), box, box->GetLabelArea()).center(), "o"));
    ASSERT_TRUE(ran) << "Properties opens the dialog";
  }
  // A label typed into the module's Properties and confirmed with OK.
  void TypeLabel(KSModul* m, const std::string& typed) {
    ASSERT_NO_FATAL_FAILURE(WithProperties(m, [&](QDialog& d) {
      // The instrument's dialog and a module's have their label field
      // under one id.
      static_assert(instrdlg::kLabel == prpid::kLabel);
      auto* label = qobject_cast<QLineEdit*>(FindDlgControl(&d, prpid::kLabel));
      ASSERT_NE(label, nullptr);
      label->setText(sky::ToQString(typed));
      d.accept();
    }));
    ASSERT_EQ(m->GetLabel().Std(), typed);
  }
  // The item of a box's menu (by its key), and the window it opens.
  TWnd* OpenFromBox(KSModul* m, const char* key, bool panel) {
    TModView* box = Box(m);
    EXPECT_NE(box, nullptr);
    if (!box) return nullptr;
    ContextMenuItem(ScreenRect(Canvas(), box, box->GetLabelArea()).center(), key);
    TWnd* opened = nullptr;
    EXPECT_TRUE(x11real::WaitFor([&] {
      opened = dynamic_cast<TWnd*>(panel ? m->GetPanelWnd() : m->GetStructWnd());
      return opened && Drawn(opened);
    }, kPatienceMs)) << "the box's menu opens its " << (panel ? "panel" : "structure");
    return opened;
  }
};

// A name a user types, longer than any title shows, with characters of two
// bytes all along it.
std::string LongName() {
  std::string name;
  while (name.size() < 900) name += "R\xC3\xA9sonance \xC3\xA9tendue du th\xC3\xA8me ";
  return name;
}

// The Blank Instrument from the Instruments pop-up, named at length (typed
// into its Properties), opens its structure and its panel: each title is
// the name's start, "..." and the window's kind; the Window menu lists the
// two apart, each ending in its kind and the menu lying within the screen;
// and the Properties of the instrument and of a module named so are
// captioned the same way.
TEST_F(Names, ALongNameIsCutAndEachWindowStillSaysWhatItIs) {
  const std::string name = LongName();
  KSModul* instr = FromLibrary("Instruments", "Blank Instrument", kTypeInstrument, TPnt(200, 40));
  KSModul* saw = Insert(kTypeSawtooth, TPnt(200, 200));
  ASSERT_TRUE(instr && saw);
  ASSERT_NO_FATAL_FAILURE(TypeLabel(instr, name));
  ASSERT_NO_FATAL_FAILURE(TypeLabel(saw, name));

  // What the user reads: the name's start, cut between characters and
  // ending in "...", then the kind whole.
  auto expectNamed = [&](const std::string& shown, const std::string& kind, const std::string& what) {
    EXPECT_TRUE(EndsWith(shown, "..." + kind)) << what << " reads: " << shown;
    if (!EndsWith(shown, "..." + kind)) return;
    const std::string start = shown.substr(0, shown.size() - kind.size() - 3);
    EXPECT_GE(start.size(), 20u) << what << " shows the name's start: " << shown;
    EXPECT_EQ(name.compare(0, start.size(), start), 0) << what << " reads: " << shown;
    EXPECT_TRUE(ReadsAsUtf8(shown)) << what;
  };

  // The dialogs' captions.
  struct Dialog {
    const char* what;
    KSModul* module;
  };
  for (const Dialog& d : {Dialog{"the instrument's Properties", instr}, Dialog{"the Sawtooth's Properties", saw}}) {
    SCOPED_TRACE(d.what);
    std::string caption;
    ASSERT_NO_FATAL_FAILURE(WithProperties(d.module, [&](QDialog& dialog) {
      caption = sky::FromQString(dialog.windowTitle());
      dialog.reject();
    }));
    expectNamed(caption, " - Properties", d.what);
  }

  // The windows' titles: the panel opened from the box's menu, then from
  // the panel its structure with Goto Structure's key.
  struct Window {
    const char* what;
    std::string kind;
    TWnd* wnd;
  };
  Window windows[] = {{"the panel", " - Panel", OpenFromBox(instr, "p", true)}, {"the structure", " - Structure", nullptr}};
  ASSERT_NE(windows[0].wnd, nullptr);
  x11real::Tap("ctrl+b");
  ASSERT_TRUE(x11real::WaitFor([&] {
    windows[1].wnd = dynamic_cast<TWnd*>(instr->GetStructWnd());
    return windows[1].wnd && Drawn(windows[1].wnd);
  }, kPatienceMs)) << "Goto Structure opens the instrument's structure";
  for (const Window& w : windows)
    expectNamed(sky::FromQString(FrameOf(w.wnd)->windowTitle()), w.kind, std::string(w.what) + "'s title");

  // The Window menu, opened with its key.
  QMenu* popup = OpenMenu({"alt+w"});
  ASSERT_NE(popup, nullptr);
  const std::vector<QMdiSubWindow*> listed = Area()->ListedWindows();
  std::vector<std::string> entries;
  for (const Window& w : windows) {
    SCOPED_TRACE(w.what);
    int32_t id = 0;
    for (size_t i = 0; i < listed.size(); ++i)
      if (listed[i] == FrameOf(w.wnd)) id = cmd::kWindowListFirst + int32_t(i);
    QAction* a = id ? skytest::ActionOf(popup, id) : nullptr;
    ASSERT_NE(a, nullptr) << "the Window menu lists " << w.what;
    // As the menu shows it: "&2 " before the caption, "&&" for an "&".
    const std::string text = sky::FromQString(a->text());
    const size_t blank = text.find(' ');
    ASSERT_NE(blank, std::string::npos) << text;
    entries.push_back(text.substr(blank + 1));
    expectNamed(entries.back(), w.kind, std::string("the Window menu's entry of ") + w.what);
    EXPECT_TRUE(x11real::ScreenRect().contains(QRect(popup->mapToGlobal(popup->actionGeometry(a).topLeft()),
                                                     popup->actionGeometry(a).size())))
        << "the entry of " << w.what << " lies within the screen";
  }
  EXPECT_NE(entries[0], entries[1]) << "the Window menu tells the two windows apart";
  const QRect menuOnScreen(popup->mapToGlobal(QPoint(0, 0)), popup->size());
  EXPECT_TRUE(x11real::ScreenRect().contains(menuOnScreen))
      << "the Window menu lies within the screen: " << menuOnScreen.width() << " wide at " << menuOnScreen.x();
  EXPECT_TRUE(x11real::WaitFor([&] { return x11real::Grab(popup).size() == popup->size(); }, kPatienceMs))
      << "the screen shows the Window menu whole";
  Keep(menuOnScreen.intersected(x11real::ScreenRect()), "the Window menu of a long name");
  CloseMenus(Bar());
  for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "unexpected message: " << b.text;
}

// The dark strokes of a text as a font draws it in black on white, cut to
// their bounds.
QImage TextStrokes(const QString& text, const QFont& font) {
  const QFontMetrics fm(font);
  constexpr int kPad = 4;
  QImage drawn(fm.horizontalAdvance(text) + 2 * kPad, fm.height() + 2 * kPad, QImage::Format_RGB32);
  drawn.fill(Qt::white);
  {
    QPainter p(&drawn);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(kPad, kPad + fm.ascent(), text);
  }
  const QImage strokes = Strokes(drawn);
  return strokes.copy(InkBounds(strokes));
}

// Whether two pictures of strokes, each cut to its bounds, show the same
// glyphs: nearly every stroke pixel of each has one of the other in its row
// a pixel away at most (glyphs fall on whole pixels, a pixel apart where a
// text is drawn from another place).
bool SameGlyphs(const QImage& a, const QImage& b) {
  constexpr double kLike = 0.9;
  auto share = [](const QImage& from, const QImage& in) {
    int strokes = 0, met = 0;
    for (int y = 0; y < from.height(); ++y)
      for (int x = 0; x < from.width(); ++x) {
        if (!from.pixelIndex(x, y)) continue;
        ++strokes;
        bool near = false;
        for (int dx = -1; dx <= 1 && !near; ++dx)
          near = in.rect().contains(QPoint(x + dx, y)) && in.pixelIndex(x + dx, y) != 0;
        if (near) ++met;
      }
    return strokes ? double(met) / strokes : 0.0;
  };
  return !a.isNull() && !b.isNull() && std::abs(a.width() - b.width()) <= 1 && std::abs(a.height() - b.height()) <= 1 &&
         share(a, b) >= kLike && share(b, a) >= kLike;
}

// The dark strokes a frame's title bar shows on the screen.
QImage TitleBarStrokes(const QMdiSubWindow* frame) {
  return Strokes(x11real::Grab(QRect(x11real::Global(frame, QPoint(0, 0)), QSize(frame->width(), frame->widget()->y()))));
}

// Where a piece of text stands in a picture of strokes: the left edge of
// each place that shows its glyphs, from left to right.
std::vector<int> Found(const QImage& strokes, const QImage& piece) {
  std::vector<int> at;
  for (int x = 0; x + piece.width() <= strokes.width(); ++x) {
    const QImage here = strokes.copy(x, 0, piece.width(), strokes.height());
    const QRect ink = InkBounds(here);
    // A place begins with the piece's first stroke.
    if (ink.isNull() || ink.left() != 0 || !SameGlyphs(here.copy(ink), piece)) continue;
    at.push_back(x);
    x += piece.width() - 1;
  }
  return at;
}

// The panel of an instrument named at length (typed into its Properties):
// its frame's title bar shows the name's start and, at the right end of its
// text, " - Panel" whole, read from the screen; dragged narrower and then
// wider by its corner, the frame fits its title again each time and shows
// as much more of the name as it has room for.
TEST_F(Names, AFramesTitleBarShowsItsKindWholeAtEveryWidth) {
  const std::string name = LongName();
  Place(Canvas(), QRect(0, 0, 990, 260));
  KSModul* instr = FromLibrary("Instruments", "Blank Instrument", kTypeInstrument, TPnt(200, 40));
  ASSERT_NE(instr, nullptr);
  ASSERT_NO_FATAL_FAILURE(TypeLabel(instr, name));
  TWnd* panel = OpenFromBox(instr, "p", true);
  ASSERT_NE(panel, nullptr);
  QMdiSubWindow* frame = FrameOf(panel);
  Place(panel->GetDWnd(), QRect(0, 270, 600, 220));

  // The frame's title bar draws its title in the toolkit's title-bar font;
  // the name's first word and the kind as that font draws them.
  const QFont font = QApplication::font("QMdiSubWindowTitleBar");
  const QImage nameStart = TextStrokes(sky::ToQString(name.substr(0, name.find(' '))), font);
  const QImage kind = TextStrokes(QStringLiteral(" - Panel"), font);
  ASSERT_FALSE(nameStart.isNull() || kind.isNull());

  // With the structure window in front the panel's bar shows its title in
  // dark strokes: the name's first word at its start and the kind once,
  // whole, after it; how wide the title shows from the one to the other.
  int shownWidth = 0;
  auto expectTitle = [&](const std::string& when) {
    ASSERT_NO_FATAL_FAILURE(ClickCanvas(TPnt(700, 150)));
    const QRect bar(x11real::Global(frame, QPoint(0, 0)), QSize(frame->width(), frame->widget()->y()));
    std::string seen;
    EXPECT_TRUE(WaitForScreen([&] {
      const QImage strokes = TitleBarStrokes(frame);
      const std::vector<int> starts = Found(strokes, nameStart), kinds = Found(strokes, kind);
      seen = std::to_string(starts.size()) + " first words, " + std::to_string(kinds.size()) + " kinds";
      if (starts.empty() || kinds.size() != 1 || kinds[0] <= starts[0]) return false;
      shownWidth = kinds[0] + kind.width() - starts[0];
      return true;
    }, "the panel's title bar " + when + " beginning with the name and ending in \" - Panel\"", bar))
        << "the bar shows " << seen << "; the frame's title: " << sky::FromQString(frame->windowTitle());
    Keep(bar, "a long named panel's title bar " + when);
  };
  ASSERT_NO_FATAL_FAILURE(expectTitle("as placed"));

  // Its bottom right corner dragged, as a hand sizes a window.
  auto dragCorner = [&](int by) {
    const QPoint from = x11real::Global(frame, QPoint(frame->width() - 2, frame->height() - 2));
    const int before = frame->width();
    x11real::Drag(from, from + QPoint(by, 0));
    ASSERT_TRUE(x11real::WaitFor([&] { return frame->width() == before + by; }, kPatienceMs))
        << "the frame follows its corner; it is " << frame->width() << " wide";
  };
  ASSERT_NO_FATAL_FAILURE(dragCorner(-250));
  ASSERT_NO_FATAL_FAILURE(expectTitle("made narrower"));
  const int narrow = shownWidth;
  ASSERT_NO_FATAL_FAILURE(dragCorner(400));
  ASSERT_NO_FATAL_FAILURE(expectTitle("made wider"));
  EXPECT_GT(shownWidth, narrow + 300) << "the wider frame shows more of the name";
  for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "unexpected message: " << b.text;
}

// A hint's line longer than the hint's width, with no blank in it, is cut
// between two characters where a character of two bytes stands across the
// cut: every line reads as the name was typed, and the screen shows those
// lines.
TEST_F(Names, AHintCutsALongWordBetweenCharacters) {
  constexpr size_t kWidth = size_t(DHint::kLineChars);
  // The last byte a line may hold begins a character of two bytes.
  std::string name = "Oscillateur-de-basse-pour-le-morceau-du-soir";
  name.resize(kWidth - 1, '-');
  name += "\xC3\xA9tendu-et-r\xC3\xA9sonant";
  KSModul* saw = Insert(kTypeSawtooth, TPnt(200, 40));
  ASSERT_NE(saw, nullptr);
  ASSERT_NO_FATAL_FAILURE(TypeLabel(saw, name));
  TModView* box = Box(saw);
  ASSERT_NE(box, nullptr);
  DHint* hint = HintOver(box, box->GetLabelArea());
  ASSERT_NE(hint, nullptr);
  ASSERT_EQ(hint->Text().Std().rfind(name, 0), 0u) << "the hint begins with the name: " << hint->Text().Std();

  const std::vector<TStr> lines = DHint::Lines(hint->Text());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].Std(), name.substr(0, kWidth - 1)) << "the first line ends before the character";
  EXPECT_EQ(lines[1].Std().rfind(name.substr(kWidth - 1), 0), 0u) << "the next line begins with it";
  for (const TStr& l : lines) EXPECT_TRUE(ReadsAsUtf8(l.Std())) << l.Std();

  // The screen shows these lines as the hint draws them: on the hint's
  // ground in its font, one below the other, inside its border.
  const QRect shown(hint->mapToGlobal(QPoint(0, 0)), hint->size());
  QImage expected(hint->size(), QImage::Format_RGB32);
  {
    QPainter p(&expected);
    p.fillRect(expected.rect(), hint->palette().color(QPalette::ToolTipBase));
    p.setPen(hint->palette().color(QPalette::ToolTipText));
    p.setFont(hint->font());
    QRect r = expected.rect().adjusted(DHint::kTextIndent, DHint::kPadHeight / 2, 0, 0);
    for (const TStr& l : lines) {
      p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, sky::ToQString(l));
      r.setTop(r.top() + hint->LineHeight());
    }
    p.drawRect(expected.rect().adjusted(0, 0, -1, -1));
  }
  EXPECT_TRUE(x11real::WaitFor([&] { return x11real::Grab(shown) == expected; }, kPatienceMs))
      << "the screen shows the hint's lines (picture " << Keep(shown, "a hint cut between characters") << ")";
  Keep(shown, "a hint cut between characters");
  for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "unexpected message: " << b.text;
}

} // namespace
