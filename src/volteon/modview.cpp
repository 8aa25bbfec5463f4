/*
 * Lays out and paints a module's box in the structure window and answers its context-menu
 * commands. BoxLayout picks the size, label area and indicator area from the category, type index
 * and port counts. FitBox then keeps the fixed marks where the layout puts them, moves the type
 * picture clear of the port labels, and shortens the port labels and the module's label to the
 * room left over. The constructor stores that result once, and Paint, GetHint and ShownPortLabel
 * read it afterwards. The bitmaps, colours and context menus every box uses are created on first
 * use and kept for the whole run.
 */
#include "src/volteon/modview.h"
#include "src/engine/module_types.h"

#include "src/volteon/instrdlg.h"
#include "src/volteon/propdlg.h"

#include "pc/sky/draw.h"
#include "pc/sky/menu.h"
#include "src/base/file.h"
#include "src/mod/ensemble.h"
#include "src/mod/ensfile.h"
#include "src/mod/instr.h"
#include "src/mod/mod.h"
#include "src/mod/undo.h"
#include "src/mod/modfile.h"
#include "src/mod/modul_def.h"
#include "src/mod/port.h"
#include "src/volteon/portview.h"
#include "src/volteon/commands.h"
#include "src/volteon/ivolteon.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// File-type codes handed to the save dialog, chosen by whether the box holds an instrument or a
// macro.
constexpr int kFileTypeInstrument = 2;
constexpr int kFileTypeMacro = 3;
// A control style equal to this draws the fader mark beside a fader source's label; any other
// style draws the knob mark.
constexpr int32_t kFaderStyle = 1;
// The picture's default left edge, the audio-in box's left edge, and how far above the box's
// vertical middle its top lies: a 56-pixel box puts the top at 28 - 23 = 5.
constexpr int32_t kPictureLeft = 28, kAudioInPictureLeft = 12, kPictureRise = 23;
// Device numbers passed to CallAudioDevice for the audio-in and audio-out modules.
constexpr int32_t kAudioInDevice = 0, kAudioOutDevice = 1;

// Both bounds of Between are inclusive, so Between(29, 26, 29) is true.
bool In(int32_t v, std::initializer_list<int32_t> list) { return std::find(list.begin(), list.end(), v) != list.end(); }
bool Between(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// The one set of resources all boxes draw with; Shared owns every pointer and never releases it.
struct TBoxShared {
  IBmp* background = nullptr;
  IBmp* muted = nullptr;
  IBmp* inactive = nullptr;
  IBmp* poly = nullptr;
  IBmp* mono = nullptr;
  IBmp* fader = nullptr;
  IBmp* knob = nullptr;
  IBmp* button = nullptr;
  IBmp* source = nullptr;
  IBmp* lamp = nullptr;
  IBmp* lampTwin = nullptr;
  IBmp* levelLamp = nullptr;
  IColor* selected = nullptr;
  IColor* module = nullptr;
  IColor* macro = nullptr;
  IColor* instrument = nullptr;
  // Indexed like kMenuIds and kMenuDefaults; MenuOf relies on that order.
  IMenu* menus[8] = {};
};

// Always returns a bitmap object, even when loading fails, so Shared and Paint never see null
// here.
IBmp* LoadBmp(int32_t id) {
  IBmp* b = CreateBmp();
  try {
    b->LoadResource(id);
  } catch (...) {
    RecordCurrentException(); // drawn as nothing
  }
  return b;
}

// The eight context menus, in the order Shared creates them; every id BoxMenuId returns appears
// here.
constexpr int32_t kMenuIds[8] = {menuid::kControl, menuid::kProcessing, menuid::kMonoModule, menuid::kTapedeck,
                                 menuid::kSampler, menuid::kInOut,      menuid::kMacros,     menuid::kInstrument};
// The default item of each menu: properties for the first six, the structure for macros, the panel
// for instruments.
constexpr int32_t kMenuDefaults[8] = {cmd::kBoxProperties, cmd::kBoxProperties, cmd::kBoxProperties,
                                      cmd::kBoxProperties, cmd::kBoxProperties, cmd::kBoxProperties,
                                      cmd::kBoxStructure,  cmd::kBoxPanel};

// Made with the first box and kept for the program's life.
TBoxShared& Shared() {
  // The lambda runs once, on the first call, under C++ rules for function-local statics; later
  // calls only return the same object.
  static TBoxShared* s = [] {
    auto* t = new TBoxShared;
    t->background = LoadBmp(picture::kBoxBackground);
    t->muted = LoadBmp(picture::kBoxMuted);
    t->inactive = LoadBmp(picture::kBoxInactive);
    t->poly = LoadBmp(picture::kBoxPoly);
    t->mono = LoadBmp(picture::kBoxMono);
    t->fader = LoadBmp(picture::kFaderMark);
    t->knob = LoadBmp(picture::kKnobMark);
    t->button = LoadBmp(picture::kButtonMark);
    t->source = LoadBmp(picture::kSourceMark);
    t->lamp = LoadBmp(picture::kLampMark);
    t->lampTwin = LoadBmp(picture::kLampTwinMark);
    t->levelLamp = LoadBmp(picture::kLevelLampMark);
    t->selected = CreateColor(165, 10, 35);
    t->module = CreateColor(50, 100, 98);
    t->macro = CreateColor(98, 98, 110);
    t->instrument = CreateColor(30, 50, 120);
    // Each menu's default item is named by its command id, not by its position in the menu.
    for (int i = 0; i < 8; ++i) {
      t->menus[i] = CreateMenuObject(kMenuIds[i]);
      t->menus[i]->SetDefaultItem(kMenuDefaults[i], menu::kByCommand);
    }
    return t;
  }();
  return *s;
}

// A linear search through the eight ids; an id missing from kMenuIds gives null.
IMenu* MenuOf(int32_t id) {
  for (int i = 0; i < 8; ++i)
    if (kMenuIds[i] == id) return Shared().menus[i];
  return nullptr;
}

// Null for a null module or for a host that is not a KEnsemble; every caller checks the result.
KEnsemble* EnsembleOf(KSModul* m) { return m ? dynamic_cast<KEnsemble*>(m->GetHost()) : nullptr; }

} // namespace

// Category first, then type index. Within modules the order of the tests matters: the comment type
// is tested first, then the listed index ranges, then tapedecks, in/out and samplers. Example:
// index 153 falls in 152..157 and gets the mono-module menu. An unlisted category gets the
// processing menu.
int32_t BoxMenuId(int32_t c, int32_t i) {
  switch (c) {
  case kCatModule:
    if (i == kTypeComment.type) return menuid::kControl;
    if (Between(i, 26, 29) || Between(i, 69, 72) || Between(i, 152, 157) || i == 159 || Between(i, 164, 168) ||
        In(i, {181, 182, 199}))
      return menuid::kMonoModule;
    if (In(i, {kTypeTapedeck1.type, kTypeTapedeck2.type})) return menuid::kTapedeck;
    if (In(i, {kTypeAudioIn.type, kTypeAudioOut.type})) return menuid::kInOut;
    if (In(i, {130, 131, 135, 136, 170, 173, 174})) return menuid::kSampler;
    return menuid::kProcessing;
  // For sources, the constant, fader and button types share the control menu.
  case kCatSource:
    if (In(i, {kTypeConstant.type, kTypeFader.type, kTypeButton.type})) return menuid::kControl;
    if (In(i, {3, 8}) || Between(i, 10, 13) || Between(i, 18, 23)) return menuid::kMonoModule;
    return menuid::kProcessing;
  case kCatMacro: return menuid::kMacros;
  // In and out terminals and switches share the mono-module menu.
  case kCatInTerminal:
  case kCatOutTerminal:
  case kCatSwitch: return menuid::kMonoModule;
  case kCatInstrument: return menuid::kInstrument;
  default: return menuid::kProcessing;
  }
}

// Returns width, height, label area and indicator area in box pixels; the first matching test
// wins.
TBoxLayout BoxLayout(int32_t c, int32_t i, int32_t inCount, int32_t outCount) {
  // Boxes with fewer than three ports on each side are 56 high; otherwise 16 pixels per port on
  // the busier side plus 24, so 4 ins and 2 outs give 16 * 4 + 24 = 88.
  const int32_t h = (inCount < 3 && outCount < 3) ? 56 : 16 * std::max(inCount, outCount) + 24;
  auto make = [](int32_t w, int32_t hh, TArea label, TArea ind) { return TBoxLayout{w, hh, label, ind}; };
  const TArea none = EmptyArea;
  if (c == kCatModule) {
    if (In(i, {2, 11, 100, 102})) return make(32, 80, {9, 25, 22, 38}, {9, 63, 22, 76});
    if (In(i, {4, 13, 101})) return make(32, 112, {9, 41, 22, 54}, {9, 95, 22, 108});
    if (i == 5) return make(32, 144, {9, 57, 22, 70}, {9, 124, 22, 137});
    if (In(i, {1, 3, 10, 12})) return make(32, 64, {9, 17, 22, 30}, {9, 47, 22, 60});
    if (In(i, {0, 6, 9, 14, 116, 118})) return make(32, 48, {9, 9, 22, 22}, {9, 31, 22, 44});
    if (In(i, {7, 8, 69, 70, 147, 167, 168})) return make(32, 40, {9, 5, 22, 18}, {9, 23, 22, 36});
    if (In(i, {73, 115, 117, 193})) return make(40, 40, {9, 5, 30, 18}, {13, 23, 26, 36});
    if (In(i, {74, 75, 103, 121, 122, 123})) return make(48, 40, {17, 23, 43, 36}, {3, 23, 16, 36});
    // These layouts put the label and indicator on the bottom rows of a height-dependent box: with
    // h = 56 they span rows 39..52.
    if (In(i, {82, 83, 85, 113, 114})) return make(72, h, {16, h - 17, 67, h - 4}, {2, h - 17, 15, h - 4});
    // This type has only a label and no indicator.
    if (i == 151) return make(64, 16, {6, 1, 56, 14}, none);
    if (Between(i, 152, 157) || In(i, {159, 181, 182, 199})) return make(88, 16, {9, 1, 59, 14}, {71, 1, 84, 14});
    if (i == 158) return make(88, 40, {19, 14, 59, 27}, {71, 14, 84, 27});
    // Fallback for module types not listed above: 88 wide, label and indicator at the bottom.
    return make(88, h, {16, h - 17, 83, h - 4}, {2, h - 17, 15, h - 4});
  }
  // Sources are one row 16 high; only the last two layouts have an indicator left of the label.
  if (c == kCatSource) {
    if (i == 0) return make(64, 16, {4, 1, 54, 14}, none);
    if (In(i, {1, 17})) return make(72, 16, {12, 1, 62, 14}, none);
    if (i == 24) return make(88, 16, {28, 1, 78, 14}, {11, 1, 24, 14});
    return make(88, 16, {28, 1, 78, 14}, {3, 1, 16, 14});
  }
  // Terminals are 32 by 24 and have no indicator; the in and out terminals differ only in where
  // the label sits.
  if (c == kCatInTerminal) return make(32, 24, {3, 5, 23, 18}, none);
  if (c == kCatOutTerminal) return make(32, 24, {8, 5, 28, 18}, none);
  if (c == kCatSwitch) return make(72, h, {9, h - 17, 62, h - 4}, none);
  // Macros, instruments and any other category share the default module layout.
  return make(88, h, {16, h - 17, 83, h - 4}, {2, h - 17, 15, h - 4});
}

namespace {

// Air between two texts drawn side by side, and between the label's ground
// and a mark beside it.
constexpr int32_t kTextGap = 3, kMarkGap = 1;
// The label's ground reaches this far beyond its text on either side.
constexpr int32_t kGroundMargin = 1;
// The box's own frame: two lines on each side.
constexpr int32_t kFrameWidth = 2;

// The mark a box draws beside its label (the kind of a panel control or a
// source, a lamp, a MIDI output), where the layout table puts it.
struct TLabelMark {
  // Null when the box draws no mark beside its label.
  IBmp* bmp = nullptr;
  // The mark's top-left corner, in box pixels.
  TPnt at;
};
// FitBox and Paint both call this, so the place a mark is kept clear for is the place it is drawn.
// Constants and spreads get no mark, other sources get one, and among modules only the lamps, the
// listed indices and MIDI note out get one.
TLabelMark LabelMarkOf(KSModul* m) {
  TBoxShared& s = Shared();
  const int32_t c = m->GetCategory(), i = m->GetTypeIndex();
  if (c == kCatSource) {
    // The fader type shows a fader or knob mark according to its control style.
    if (i == kTypeFader.type) return {m->GetCtrlStyle() == kFaderStyle ? s.fader : s.knob, TPnt(2, 1)};
    if (i == kTypeButton.type) return {s.button, TPnt(2, 1)};
    if (i != kTypeConstant.type && i != kTypeSpread.type) return {s.source, TPnt(17, 1)};
    return {};
  }
  if (c != kCatModule) return {};
  if (i == kTypeLamp.type) return {s.lamp, TPnt(60, 1)};
  if (i == kTypeLampTwin.type) return {s.lampTwin, TPnt(60, 1)};
  if (i == kTypeLevelLamp.type) return {s.levelLamp, TPnt(60, 1)};
  // These module types show the source mark near the right end of their one-row label.
  if (Between(i, 154, 157) || In(i, {159, 181, 182})) return {s.source, TPnt(61, 1)};
  if (i == kTypeMidiNoteOut.type) return {s.source, TPnt(61, 12)};
  return {};
}

// The bitmap's own size placed at `at`.
TArea BitmapArea(IBmp* bmp, const TPnt& at) {
  return TArea(at.X(), at.Y(), at.X() + bmp->GetWidth(), at.Y() + bmp->GetHeight());
}
// Vertical overlap with strict comparisons: an area ending at row 14 and one starting at row 14 do
// not share rows.
bool SameRows(const TArea& a, const TArea& b) { return a.Top() < b.Bottom() && b.Top() < a.Bottom(); }
// Integer midpoint, so 9..22 gives 15.
int32_t Middle(const TArea& a) { return (a.Left() + a.Right()) / 2; }

// Something a box draws: a text, or a mark that stays where it is.
struct TDrawn {
  // Where it is drawn, in box pixels.
  TArea area;
  // True for a text, false for a mark; this picks the gap GapTo keeps.
  bool text;
};
// Text beside text keeps 3 pixels, text beside a mark 1, mark beside mark 0.
int32_t GapTo(const TDrawn& d, bool text) { return d.text && text ? kTextGap : d.text || text ? kMarkGap : 0; }

// The room a text may take on its rows, from `left` rightwards (or up to
// `right` leftwards): up to whatever it meets there, and the frame.
int32_t RoomRightOf(int32_t left, const TArea& rows, const std::vector<TDrawn>& taken, int32_t width) {
  // Starts at the inner edge of the right frame, then pulls back before anything on the same rows
  // that reaches right of `left`. In an 88-wide box the start is 86; a mark at 71..84 lowers it to
  // 71 - 1 = 70. The caller subtracts `left` to get the width.
  int32_t right = width - kFrameWidth;
  for (const TDrawn& d : taken)
    if (SameRows(d.area, rows) && d.area.Right() > left) right = std::min(right, d.area.Left() - GapTo(d, true));
  return right;
}
// The mirror of RoomRightOf: starts at the left frame's inner edge and moves right past anything
// on the same rows that begins left of `right`.
int32_t RoomLeftOf(int32_t right, const TArea& rows, const std::vector<TDrawn>& taken) {
  int32_t left = kFrameWidth;
  for (const TDrawn& d : taken)
    if (SameRows(d.area, rows) && d.area.Left() < right) left = std::max(left, d.area.Right() + GapTo(d, true));
  return left;
}

// A port's label as its handle wants to draw it, whole.
struct TPortLabel {
  // Which side the port is on; together with index it picks the slot in inLabels or outLabels.
  bool in;
  int32_t index;
  // The full label text, before fitting.
  TStr label;
  // The handle's area, needed again to place the shortened text.
  TArea handle;
  TArea whole; // empty: the port has no label
};

} // namespace

// The steps depend on their order. The fixed marks are collected first, the picture is placed
// against them and the full port labels, then the port labels are fitted one by one against
// everything placed so far, and finally the module's label gets what is left on its rows. Each
// fitted label joins `taken`, so it limits the labels fitted after it.
TFittedBox FitBox(KSModul* m, IBmp* picture) {
  const int32_t c = m->GetCategory(), i = m->GetTypeIndex(), nIn = m->GetInPortCount(), nOut = m->GetOutPortCount();
  const TBoxLayout table = BoxLayout(c, i, nIn, nOut);
  const int32_t width = table.width;

  // What stays where the layout puts it: each port's mark (and an
  // unlabelled event port's), the state mark and the mark beside the label.
  std::vector<TDrawn> taken;
  std::vector<TPortLabel> labels;
  // In-ports come before out-ports, so on a shared row an in-port's label claims its room first.
  for (const bool in : {true, false})
    for (int32_t p = 0; p < (in ? nIn : nOut); ++p) {
      // The cast gives both branches of the conditional one type.
      const KPort* port = in ? static_cast<const KPort*>(m->GetInPort(p)) : m->GetOutPort(p);
      const TStr& label = port->GetLabel();
      // The handle's place depends on whether the port has a label, so the label is tested before
      // the handle is asked for.
      const TArea handle = PortHandleArea(c, i, in, p, nIn, nOut, width, !label.IsEmpty());
      taken.push_back({PortMarkArea(handle, in), false});
      const TArea text = PortTextArea(handle, in, label, IsEventKind(port->GetKind()));
      // An unlabelled port whose text area is not empty has that area kept as a fixed mark; its
      // `whole` stays empty so it is never fitted.
      if (label.IsEmpty() && !text.IsEmpty()) taken.push_back({text, false});
      labels.push_back({in, p, label, handle, label.IsEmpty() ? EmptyArea : text});
    }
  // The state mark Paint draws at the indicator stays where the layout puts it.
  if (!table.indicator.IsEmpty()) taken.push_back({table.indicator, false});
  const TLabelMark mark = LabelMarkOf(m);
  // The label's mark occupies exactly its bitmap's area.
  if (mark.bmp) taken.push_back({BitmapArea(mark.bmp, mark.at), false});

  // The type's picture stands in the middle of the box, where no mark does.
  // Where it would lie on a port's label it moves sideways to the nearest
  // place clear of them all, if the box has one.
  TArea pictureArea;
  // A picture is placed only when there is one, when no mark stands beside the label, and never in
  // a source box. Paint draws one or the other, never both.
  if (picture && !mark.bmp && c != kCatSource) {
    pictureArea = BitmapArea(picture, TPnt(c == kCatModule && i == kTypeAudioIn.type ? kAudioInPictureLeft : kPictureLeft,
                                           table.height / 2 - kPictureRise));
    // A place is rejected when it overlaps the module's label area or any fixed mark, or when, on
    // a port label's rows, it comes within one pixel of that label. A picture ending at 44 beside
    // a label starting at 45 passes, because 44 + 1 <= 45.
    auto clear = [&](const TArea& at) {
      if (SameRows(at, table.label) && at.Intersects(table.label)) return false;
      for (const TDrawn& d : taken)
        if (at.Intersects(d.area)) return false;
      for (const TPortLabel& l : labels)
        if (!l.whole.IsEmpty() && SameRows(at, l.whole) &&
            !(at.Right() + kMarkGap <= l.whole.Left() || l.whole.Right() + kMarkGap <= at.Left()))
          return false;
      return true;
    };
    // The search moves outward one pixel at a time and tries left before right at each distance,
    // so a tie goes left. It stays inside the frame, and if no place clears, the picture keeps its
    // first place.
    if (!clear(pictureArea)) {
      const int32_t from = pictureArea.Left();
      for (int32_t d = 1; d < width; ++d) {
        TArea left = pictureArea, right = pictureArea;
        left += TPnt(-d, 0);
        right += TPnt(d, 0);
        // `from - d` is the shifted left edge; it may not enter the left frame.
        if (from - d >= kFrameWidth && clear(left)) {
          pictureArea = left;
          break;
        }
        if (right.Right() <= width - kFrameWidth && clear(right)) {
          pictureArea = right;
          break;
        }
      }
    }
    // Whichever place was chosen is blocked for the port labels.
    taken.push_back({pictureArea, false});
  }

  // Each port's label in the room its handle has on its rows, clear of the
  // marks, the picture, the module's label area and the labels before it:
  // whole, cut short with "...", or left out.
  TFittedBox fit{table, TArea(), pictureArea, std::vector<TFittedText>(size_t(nIn)),
                 std::vector<TFittedText>(size_t(nOut))};
  // The module's label area is added as a text for now, so port labels keep the 3-pixel text gap
  // from it. It is removed again below by its index, which is stable because everything after it
  // is only pushed on the end.
  taken.push_back({table.label, true});
  const size_t labelAreaAt = taken.size() - 1;
  for (const TPortLabel& l : labels) {
    // Ports without a label keep the default entry in their slot.
    if (l.whole.IsEmpty()) continue;
    // In-port labels grow rightwards from their left edge and out-port labels leftwards from their
    // right edge. An in-label starting at 16 whose RoomRightOf is 70 gets 54 pixels.
    const int32_t room = l.in ? RoomRightOf(l.whole.Left(), l.whole, taken, width) - l.whole.Left()
                              : l.whole.Right() - RoomLeftOf(l.whole.Right(), l.whole, taken);
    // Per the header, the result is the whole text, a text cut short with "...", or an empty text.
    const TFittedText shown = FitText(l.label, room);
    (l.in ? fit.inLabels : fit.outLabels)[size_t(l.index)] = shown;
    // What joins `taken` is the area of the text actually shown, in the font it chose, so later
    // labels and the module's label keep the text gap only from what is drawn.
    if (!shown.text.IsEmpty())
      taken.push_back({PortTextArea(l.handle, l.in, shown.text, false, BoxFont(shown.narrow)), true});
  }
  // The label area is taken out again because its own room is worked out next from everything else
  // on its rows.
  taken.erase(taken.begin() + std::ptrdiff_t(labelAreaAt));

  // The module's label: its rows between what stands left and right of it.
  int32_t left = kFrameWidth, right = width - kFrameWidth;
  // Each item on the label's rows limits one side, chosen by whether its middle lies left or right
  // of the label's middle. Label 16..83 has middle 49; a mark at 2..15, middle 8, raises the left
  // limit to max(2, 15 + 1) = 16.
  for (const TDrawn& d : taken) {
    if (!SameRows(d.area, table.label)) continue;
    const int32_t gap = d.text ? kTextGap : kMarkGap;
    if (Middle(d.area) < Middle(table.label)) left = std::max(left, d.area.Right() + gap);
    else right = std::min(right, d.area.Left() - gap);
  }
  // max keeps the width from going negative, so a crowded row gives an empty room instead of an
  // inverted one.
  fit.labelRoom = TArea(left, table.label.Top(), std::max(left, right), table.label.Bottom());
  return fit;
}

// ---------------------------------------------------------------------------

TModView::TModView(TTView* parent, KSModul* module)
    : TVolteonView(parent, 1, EnsembleOf(module)), module_(module) {
  // Shared is called so the shared resources exist before the first box is used; `s` is otherwise
  // unused.
  TBoxShared& s = Shared();
  // Each box loads its own copy of its type's picture; if loading fails, the box goes on without a
  // picture and FitBox gets null.
  if (const KModulDef* def = module_->GetTypeDef(); def && def->picture) {
    typeBitmap_ = CreateBmp();
    try {
      typeBitmap_->LoadResource(def->picture);
    } catch (...) {
      RecordCurrentException();
      SafeDelete(typeBitmap_);
      typeBitmap_ = nullptr;
    }
  }
  // BoxMenuId only returns ids that MenuOf knows, so the box always gets one of the shared menus.
  SetContextMenu(MenuOf(BoxMenuId(module_->GetCategory(), module_->GetTypeIndex())));
  // The layout is worked out once here. Paint, GetHint and ShownPortLabel read only the stored
  // results.
  const TFittedBox fit = FitBox(module_, typeBitmap_);
  const TBoxLayout& l = fit.layout;
  label_ = l.label;
  labelRoom_ = fit.labelRoom;
  indicator_ = l.indicator;
  picture_ = fit.picture;
  inLabels_ = fit.inLabels;
  outLabels_ = fit.outLabels;
  // The box takes the layout's size at the module's stored position.
  TArea area(0, 0, l.width, l.height);
  area.MoveTo(module_->GetPos());
  SetArea(area);
  (void)s;
}

// The order matters. The position goes back to the module before anything is torn down. The ports
// drop their handles before the children are deleted. The module forgets its box only if it still
// points at this one, since another box may have taken its place.
TModView::~TModView() {
  DestructorBody([this] {
    SafeDelete(typeBitmap_);
    typeBitmap_ = nullptr;
    module_->SetPos(GetOrigin());
    // The handles go with the box (its children); the ports forget them.
    for (int32_t i = 0; i < module_->GetInPortCount(); ++i) module_->GetInPort(i)->ViewGone();
    for (int32_t i = 0; i < module_->GetOutPortCount(); ++i) module_->GetOutPort(i)->ViewGone();
    while (TTView* child = FirstChild()) delete child;
    // The cast gives the IModelView address the module stored, which can differ from `this` under
    // multiple inheritance.
    if (module_->GetBoxView() == static_cast<IModelView*>(this)) module_->BoxViewGone();
  });
}

// Null when the parent is not a structure host; every caller checks for it.
IStructHost* TModView::GetStructWnd() const { return dynamic_cast<IStructHost*>(GetParent()); }

// Both this and IsInSelection report only the module's own selection flag.
int TModView::IsSelected() { return module_->IsSelected() ? 1 : 0; }
int TModView::IsInSelection() { return module_->IsSelected() ? 1 : 0; }

// With `exclusive` set, every other module loses its selection before this one changes, and then
// the box repaints.
void TModView::Select(int on, int exclusive) {
  if (exclusive)
    if (IStructHost* w = GetStructWnd()) w->DeselectAllFrom(module_);
  if (on) module_->Select();
  else module_->Deselect();
  Invalidate();
  MarkToFront();
}

// The hint puts the label first when the box cannot show it whole: either the label does not fit
// its room, or the processor load is showing in its place. `area` is not used.
int TModView::GetHint(TStr& text, TArea& area) {
  (void)area;
  // A label the box cannot show whole heads its hint.
  const TStr& label = module_->GetLabel();
  const bool whole = module_->GetCpuLoad() <= 0 && FitLabel(label).text == label;
  text = whole || label.IsEmpty() ? module_->GetHelp() : HintWithLabel(label, module_->GetHelp());
  return 1;
}

// The room minus the ground's margin on both sides: a 67-wide room leaves 65 for the text.
TFittedText TModView::FitLabel(const TStr& text) const { return FitText(text, labelRoom_.Width() - 2 * kGroundMargin); }

// Null for a negative index or one past the ports the box was laid out with.
const TFittedText* TModView::ShownPortLabel(bool in, int32_t index) const {
  const std::vector<TFittedText>& shown = in ? inLabels_ : outLabels_;
  return index >= 0 && size_t(index) < shown.size() ? &shown[size_t(index)] : nullptr;
}

// A double-click does the same as the box's default menu item: the panel for instruments, the
// structure for macros, the properties for the rest.
void TModView::DoubleClick(int32_t x, int32_t y) {
  (void)x;
  (void)y;
  if (module_->IsCategory(kCatInstrument)) module_->OpenPanel(true);
  else if (module_->IsCategory(kCatMacro)) module_->OpenStructure();
  else Execute(cmd::kBoxProperties);
}

// The view moves to the position the module ends up storing, not to `p`, so the two always agree.
void TModView::DragTo(const TPnt& p) {
  module_->SetPos(p);
  MoveTo(module_->GetPos());
  // Wires that are not selected follow their boxes too.
  module_->ShowWires();
}

UndoKind TModView::GetMoveUndoKind() { return UndoKind::kMoveModules; }




// `answer` serves all three modes: run calls the action, enabled and checked write 0 or 1 into
// result. Handled ids return 1; any other id returns 0 with result left at 0. Run mode does not
// look at `enabled`, so the actions check their own conditions.
int TModView::Command(int32_t id, int mode, int& result) {
  result = 0;
  KSModul* m = module_;
  KEnsemble* ens = EnsembleOf(m);
  auto answer = [&](bool enabled, bool checked, auto&& run) {
    if (mode == command_mode::kRun) run();
    else if (mode == command_mode::kEnabled) result = enabled ? 1 : 0;
    else result = checked ? 1 : 0;
    return 1;
  };
  // Refreshes the control box only when the ensemble and its owner exist.
  auto refreshBox = [ens] {
    if (ens && ens->GetOwner()) ens->GetOwner()->RefreshCtrlBox();
  };
  switch (id) {
  case cmd::kBoxProperties: {
    // Instruments open their instrument dialog, the driver modules their
    // driver's settings, every other module its own property dialog.
    return answer(true, false, [&] {
      // The audio driver modules open the device settings with their own device number.
      if (m->IsType(kTypeAudioIn)) {
        if (ens) ens->CallAudioDevice(kAudioInDevice);
      } else if (m->IsType(kTypeAudioOut)) {
        if (ens) ens->CallAudioDevice(kAudioOutDevice);
      } else if (m->IsCategory(kCatInstrument)) {
        RunInstrPrp(m);
      } else if (RunModPrp(m)) {
        Redraw();
      }
    });
  }
  case cmd::kBoxLoadAudio:
    return answer(true, false, [&] {
      // The pending undo is set before LoadAudio, so the change is recorded as a property change
      // of this module.
      if (ens && ens->GetFiles()) ens->GetFiles()->GetUndo().SetPendingUndo(UndoKind::kChangeProperties, m, 0);
      m->LoadAudio();
    });
  // Enabled only while the module has audio.
  case cmd::kBoxReloadAudio: return answer(m->HasAudio() != 0, false, [&] { m->ReloadAudio(); });
  // Export and overwrite are always disabled here and do nothing when run.
  case cmd::kBoxExportAudio: return answer(false, false, [] {});
  case cmd::kBoxOverwriteAudio: return answer(false, false, [] {});
  case cmd::kBoxSaveAs:
    // Enabled only for macros and instruments; the action checks again because run mode ignores
    // `enabled`.
    return answer(m->IsMacroOrInstrument(), false, [&] {
      if (!m->IsMacroOrInstrument() || !ens || !ens->GetFiles()) return;
      const bool instr = m->IsCategory(kCatInstrument);
      EPtr<IFileName> name(CreateFileName());
      name->Assign(m->GetFileName());
      dirs::AwayFromShipped(name.Get());
      // Nothing is saved if the dialog returns false. The start folder and the file type follow
      // whether the box is an instrument or a macro.
      if (!name->SaveDialog(TStr("Save As"), instr ? dirs::InstrWork() : dirs::MacroWork(),
                            instr ? kFileTypeInstrument : kFileTypeMacro))
        return;
      // The module takes the new name only after the save succeeds; a failure is recorded and
      // shown, and the old name stays.
      try {
        KModulFile::SaveModuleFile(*name, *m, *ens->GetFiles());
        m->SetFileName(*name);
      } catch (...) {
        RecordCurrentException();
        ShowLastError();
      }
    });
  case cmd::kBoxStructure: return answer(true, false, [&] { m->OpenStructure(); });
  case cmd::kBoxPanel:
    return answer(true, false, [&] {
      // Other modules open the panel of their owning instrument's owner, and nothing happens if
      // either is missing.
      if (m->IsCategory(kCatInstrument)) m->OpenPanel(true);
      else if (KInstr* in = m->GetOwnerInstr(); in && in->GetOwner()) in->GetOwner()->OpenPanel(true);
    });
  case cmd::kBoxMute:
    // Checked reflects the module's mute state; the change itself goes through the structure host,
    // and the control box is refreshed after it.
    return answer(true, m->IsMuted(), [&] {
      if (IStructHost* w = GetStructWnd()) w->Mute();
      refreshBox();
    });
  case cmd::kBoxMono:
    return answer(true, m->IsMono(), [&] {
      if (IStructHost* w = GetStructWnd()) w->Mono();
    });
  case cmd::kBoxSolo:
    // The undo step is added before the state flips, and its kind follows the direction of the
    // change.
    return answer(true, m->IsSolo(), [&] {
      if (!m->IsSolo()) {
        if (ens) ens->AddUndoStep(UndoKind::kSoloModule, nullptr);
        m->Solo();
      } else {
        if (ens) ens->AddUndoStep(UndoKind::kUnsoloModule, nullptr);
        m->Unsolo();
      }
      Invalidate();
      refreshBox();
    });
  default: return 0;
  }
}

// Paint order: the tiled background, then the frame (black on the bottom and right, white on the
// top and left, grey just inside), the state mark, the label on its ground, the label's mark or
// the picture, and the base class last, so its drawing lands on top.
void TModView::Paint(IDrawContext* ctx, const TArea& clip) {
  TBoxShared& s = Shared();
  const int32_t w = GetArea().Width(), h = GetArea().Height();
  ctx->TileBitmap(TArea(0, 0, w, h), s.background);
  IColor* black = StdColor(TStdColor::Black);
  IColor* white = StdColor(TStdColor::White);
  IColor* grey = StdColor(TStdColor::Grey);
  ctx->MoveTo(TPnt(0, h - 1));
  ctx->LineTo(TPnt(w - 1, h - 1), black);
  ctx->LineTo(TPnt(w - 1, -1), black);
  ctx->MoveTo(TPnt(0, h - 2));
  ctx->LineTo(TPnt(0, 0), white);
  ctx->LineTo(TPnt(w - 1, 0), white);
  ctx->MoveTo(TPnt(1, h - 2));
  ctx->LineTo(TPnt(w - 2, h - 2), grey);
  ctx->LineTo(TPnt(w - 2, 0), grey);
  if (!indicator_.IsEmpty()) {
    // Muted takes precedence over inactive, inactive over poly or mono; the mark sits one pixel
    // left of the indicator area.
    IBmp* mark = module_->IsMuted() ? s.muted : module_->IsInactive() ? s.inactive : !module_->IsMono() ? s.poly : s.mono;
    ctx->DrawBitmap(mark, TPnt(indicator_.Left() - 1, indicator_.Top()));
  }
  TStr text;
  IColor* ground;
  // While there is a load to show, it replaces the label, with one decimal on a black ground: a
  // load of 12.34 shows "12.3".
  if (module_->GetCpuLoad() > 0) {
    text = FormatStr("%.1f", double(module_->GetCpuLoad()));
    ground = black;
  } else {
    text = module_->GetLabel();
    const int32_t c = module_->GetCategory();
    // The ground colour, first match wins: selected, macro, a terminal coloured by its parent,
    // instrument, plain module.
    if (module_->IsSelected()) ground = s.selected;
    else if (c == kCatMacro) ground = s.macro;
    else if (c == kCatInTerminal || c == kCatOutTerminal) {
      KSModul* p = module_->GetParent();
      ground = p && p->IsCategory(kCatInstrument) ? s.instrument : s.macro;
    } else if (c == kCatInstrument) ground = s.instrument;
    else ground = s.module;
  }
  // The ground covers the text's cells, centred in the label area as far
  // as its room allows; a text longer than the room ends in "...".
  const int32_t room = labelRoom_.Width();
  // The load text is fitted the same way as a label.
  const TFittedText shown = FitLabel(text);
  // A label with no room for even one character still shows its ground, so
  // that the box shows its kind and whether it is selected.
  const bool cutAway = shown.text.IsEmpty() && !text.IsEmpty();
  text = shown.text;
  ctx->SetFont(BoxFont(shown.narrow));
  // The ground is the text's width plus both margins, capped at the room; a label cut away
  // completely fills the whole room.
  const int32_t tw = cutAway ? room : std::min(ctx->GetTextExtent(text).X() + 2 * kGroundMargin, room);
  // The ground is centred on the layout's label area and then pulled inside the room. Label 16..83
  // (67 wide) with tw = 41 gives 16 + 13 = 29; a room of 16..70 allows at most 70 - 41 = 29, so it
  // stays at 29.
  int32_t left = label_.Left() + (label_.Width() - tw) / 2;
  left = std::max(labelRoom_.Left(), std::min(left, labelRoom_.Right() - tw));
  ctx->DrawTextCentred(label_.Top(), TArea(left, label_.Top(), left + tw, label_.Bottom()), ground, white, text);
  // FitBox gives the picture a place only when there is no mark, so only one of the two is ever
  // drawn.
  if (const TLabelMark mark = LabelMarkOf(module_); mark.bmp)
    ctx->DrawBitmap(mark.bmp, mark.at);
  else if (typeBitmap_ && !picture_.IsEmpty())
    ctx->DrawBitmap(typeBitmap_, TPnt(picture_.Left(), picture_.Top()));
  TVolteonView::Paint(ctx, clip);
}
