// Where things land and how they look, met on a real X server: a control
// made with Create Control lies left of the input it feeds, with its wire in
// the open, also where the canvas has no room there at first; a property
// dialog shows the Info text on several lines from its beginning, and its
// disabled fields look disabled.
#include "pc/sky/dlg.h"
#include "src/engine/module_types.h"
#include "src/volteon/portprp.h"
#include "src/volteon/propdlg.h"
#include "tests/volteon/x11_screen.h"

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <algorithm>
#include <map>
#include <vector>

namespace {

using namespace x11screen;

class Layout : public Screen {
protected:
  // Create Control from the in-port's own menu: a right click on its
  // handle, then the item's letter.
  void CreateControl(KInPort* port) {
    const int32_t wires = port->GetWireCount();
    ASSERT_NO_FATAL_FAILURE(ContextMenuItem(HandleOnScreen(port->GetView()), "c"));
    ASSERT_TRUE(x11real::WaitFor([&] { return port->GetWireCount() == wires + 1; }, kPatienceMs))
        << "Create Control wires a control to " << port->GetLabel().CStr();
  }
  // The boxes of the structure window, by module.
  std::map<KSModul*, TArea> Boxes() {
    std::map<KSModul*, TArea> boxes;
    for (int32_t i = 0; i < Top()->GetChildCount(); ++i)
      if (TModView* b = Box(Top()->GetChild(i))) boxes[Top()->GetChild(i)] = b->GetBounds();
    return boxes;
  }
  // The share of the points along a wire, its ends left out, where the
  // screen shows the wire's colour (within a pixel of the point).
  double WireSeen(KInPort* in) {
    KOutPort* out = in->GetSource(0);
    const TPnt from = AsPortView(out->GetView())->GetWindowConnectionPoint();
    const TPnt to = AsPortView(in->GetView())->GetWindowConnectionPoint();
    const QPoint a = ScreenPoint(Canvas(), from), b = ScreenPoint(Canvas(), to);
    const QRect around = QRect(a, b).normalized().adjusted(-2, -2, 2, 2);
    const QImage shown = x11real::Grab(around);
    const QRgb colours[2] = {Rgb(TStructWnd::GetWireColor(0)), Rgb(TStructWnd::GetWireColor(1))};
    const int steps = std::max(std::abs(b.x() - a.x()), std::abs(b.y() - a.y()));
    int seen = 0, looked = 0;
    for (int i = 3; i <= steps - 3; ++i) {
      const QPoint p = a + (b - a) * i / steps - around.topLeft();
      ++looked;
      bool hit = false;
      for (int dy = -1; dy <= 1 && !hit; ++dy)
        for (int dx = -1; dx <= 1 && !hit; ++dx) {
          const QPoint q = p + QPoint(dx, dy);
          if (shown.rect().contains(q))
            for (QRgb c : colours) hit = hit || Near(shown.pixel(q), c);
        }
      if (hit) ++seen;
    }
    // A wire of a few pixels is not seen as one.
    constexpr int kSeenFrom = 8;
    return looked >= kSeenFrom ? double(seen) / looked : 0.0;
  }
};

// Create Control places each control left of the module whose input it
// feeds, on no other box, with its wire seen on the screen: on the README's
// road, beside a box already standing left of the module, at the canvas's
// left edge (the module moves right to make room) and for the four inputs
// of an envelope.
TEST_F(Layout, CreateControlPutsTheControlLeftOfItsInputWithItsWireSeen) {
  struct Build {
    KSModul* module = nullptr;
    std::vector<int32_t> ports;
  };
  struct Case {
    const char* name;
    std::function<Build()> build;
  };
  const Case cases[] = {
      {"the road's Sawtooth", [&] { return Build{Insert(kTypeSawtooth, TPnt(160, 24)), {0, 1}}; }},
      {"a Sawtooth at the left edge", [&] { return Build{Insert(kTypeSawtooth, TPnt(8, 8)), {0, 1}}; }},
      {"a Sawtooth with a box just left of it",
       [&] {
         Insert(kTypeSawtooth, TPnt(24, 24));
         return Build{Insert(kTypeSawtooth, TPnt(124, 24)), {0, 1}};
       }},
      {"an ADSR beside the voice's sources",
       [&] {
         Insert(kTypeNotePitch, TPnt(24, 200));
         Insert(kTypeGate, TPnt(24, 340));
         return Build{Insert(kTypeAdsrEnv, TPnt(140, 240)), {1, 2, 3, 4}};
       }},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) Restart();
    first = false;
    const Build b = c.build();
    ASSERT_NE(b.module, nullptr);
    for (int32_t p : b.ports) ASSERT_NO_FATAL_FAILURE(CreateControl(b.module->GetInPort(p)));
    ClickCanvas(TPnt(700, 480)); // nothing selected
    const std::map<KSModul*, TArea> boxes = Boxes();
    const TArea module = boxes.at(b.module);
    for (int32_t p : b.ports) {
      KInPort* in = b.module->GetInPort(p);
      KSModul* control = in->GetSource(0)->GetOwner();
      const TArea box = boxes.at(control);
      EXPECT_LE(box.Right() + TVolteonWnd::kGridStep, module.Left())
          << "the control of " << in->GetLabel().CStr() << " lies left of the module";
      EXPECT_GE(box.Left(), 0);
      EXPECT_GE(box.Top(), 0);
    }
    for (auto i = boxes.begin(); i != boxes.end(); ++i)
      for (auto j = std::next(i); j != boxes.end(); ++j)
        EXPECT_FALSE(i->second.Intersects(j->second))
            << i->first->GetLabel().CStr() << " and " << j->first->GetLabel().CStr() << " overlap";
    for (int32_t p : b.ports) {
      KInPort* in = b.module->GetInPort(p);
      double seen = 0;
      x11real::WaitFor([&] { return (seen = WireSeen(in)) > 0.9; }, kPatienceMs);
      EXPECT_GT(seen, 0.9) << "the wire to " << in->GetLabel().CStr() << " is seen";
    }
    Keep({}, std::string("create control ") + c.name);
  }
}

// A property dialog, opened from a box's or a port's menu: Info shows a
// long text on several lines from its beginning, and the fields the dialog
// only shows (Instrument, Voices, a port's type, an Info the module keeps to
// itself) look disabled beside the ones the user may type in.
TEST_F(Layout, PropertyDialogsShowInfoOnLinesAndDisabledFieldsDisabled) {
  const std::string longInfo =
      "Begins here: a long text about what this module does in the ensemble, written by the user, "
      "which goes on well beyond what one line of the field can show, and ends here.";
  struct Case {
    const char* name;
    TModuleType type;
    int32_t port; // the in-port whose dialog opens; -1: the module's
    int32_t labelId, infoId;
    bool labelEnabled, infoEnabled;
    std::vector<int32_t> disabled;
  };
  const Case cases[] = {
      {"a Fader", kTypeFader, -1, prpid::kLabel, prpid::kInfo, true, true, {prpid::kInstrument}},
      {"a Sawtooth", kTypeSawtooth, -1, prpid::kLabel, prpid::kInfo, true, false,
       {prpid::kInstrument, prpid::kVoices, prpid::kInfo}},
      {"a Sawtooth's amplitude input", kTypeSawtooth, 1, ctlid::kPortLabel, ctlid::kPortInfo, false, false,
       {ctlid::kPortType, ctlid::kPortInfo}},
  };
  TPnt at(40, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KSModul* m = Insert(c.type, at);
    at = TPnt(at.X() + 160, at.Y());
    ASSERT_NE(m, nullptr);
    KInPort* port = c.port >= 0 ? m->GetInPort(c.port) : nullptr;
    if (port) port->SetInfo(TStr(longInfo.c_str()));
    else m->SetHelp(TStr(longInfo.c_str()));
    bool ran = false;
    skytest::ModalScript script([&](QDialog& d) {
      ran = true;
      ASSERT_TRUE(x11real::WaitFor([&] { return d.windowHandle() && d.windowHandle()->isExposed(); }, kPatienceMs));
      const QRect whole(d.mapToGlobal(QPoint(0, 0)), d.size());
      // The ground of a field on the screen: the colour most of its inside shows.
      const auto ground = [](QWidget* w) {
        const QImage shown = x11real::Grab(QRect(w->mapToGlobal(QPoint(3, 3)), w->size() - QSize(6, 6)));
        std::map<QRgb, int> counts;
        for (int y = 0; y < shown.height(); ++y)
          for (int x = 0; x < shown.width(); ++x) ++counts[shown.pixel(x, y)];
        return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })
            ->first;
      };
      // Where a field shows its text: a text of lines shows it in its viewport.
      const auto inside = [](QWidget* field) -> QWidget* {
        if (auto* lines = qobject_cast<QPlainTextEdit*>(field)) return lines->viewport();
        return field;
      };
      QWidget* label = FindDlgControl(&d, c.labelId);
      QWidget* infoField = FindDlgControl(&d, c.infoId);
      ASSERT_TRUE(label && infoField);
      const QRgb infoGround = ground(inside(infoField));
      auto* info = qobject_cast<QPlainTextEdit*>(infoField);
      EXPECT_NE(info, nullptr) << "Info is a field of several lines";
      if (info) {
        EXPECT_EQ(info->toPlainText().toStdString(), longInfo);
        // The text's lines on the screen: bands of rows holding the text's
        // pixels, the first at the field's top.
        const auto bands = [&] {
          const QImage shown = x11real::Grab(info->viewport());
          std::vector<int> firstRows;
          bool inBand = false;
          for (int y = 0; y < shown.height(); ++y) {
            bool ink = false;
            for (int x = 0; x < shown.width() && !ink; ++x) ink = qGray(shown.pixel(x, y)) < qGray(infoGround) - 30;
            if (ink && !inBand) firstRows.push_back(y);
            inBand = ink;
          }
          return firstRows;
        };
        std::vector<int> lines;
        EXPECT_TRUE(x11real::WaitFor([&] { return (lines = bands()).size() >= 2; }, kPatienceMs))
            << "the Info text shows on several lines (picture " << Keep(whole, std::string("info ") + c.name) << ")";
        if (!lines.empty()) {
          EXPECT_LT(lines.front(), info->fontMetrics().lineSpacing()) << "from its first line";
        }
        EXPECT_EQ(info->verticalScrollBar()->value(), 0) << "from its beginning";
      }
      // Fields the user may type in show the field ground; the others the
      // ground of a disabled field.
      const QRgb typing = d.palette().color(QPalette::Active, QPalette::Base).rgb();
      if (c.labelEnabled) {
        EXPECT_EQ(ground(label), typing) << "Label";
      }
      if (c.infoEnabled) {
        EXPECT_EQ(infoGround, typing) << "Info";
      }
      for (int32_t id : c.disabled) {
        QWidget* field = FindDlgControl(&d, id);
        ASSERT_NE(field, nullptr) << id;
        EXPECT_NE(ground(inside(field)), typing) << "field " << id << " looks disabled (picture "
                                                 << Keep(whole, std::string("disabled ") + c.name) << ")";
      }
      Keep(whole, std::string("properties of ") + c.name);
      d.reject();
    });
    if (port) {
      ASSERT_NO_FATAL_FAILURE(ContextMenuItem(HandleOnScreen(port->GetView()), "o"));
    } else {
      const TBoxLayout l = BoxLayout(m->GetCategory(), m->GetTypeIndex(), m->GetInPortCount(), m->GetOutPortCount());
      ASSERT_NO_FATAL_FAILURE(ContextMenuItem(ScreenRect(Canvas(), Box(m), l.label).center(), "o"));
    }
    EXPECT_TRUE(ran) << "Properties opens the dialog";
  }
}

} // namespace
