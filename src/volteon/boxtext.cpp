#include "src/volteon/boxtext.h"

#include "pc/sky/draw.h"
#include "pc/sky/qtext.h"

#include <string>

namespace {

struct TBoxFonts {
  IFnt* normal;
  IFnt* narrow;
};
const TBoxFonts& Fonts() {
  static const TBoxFonts fonts{CreateFnt(TStr("MS Sans Serif"), 8, 6), CreateNarrowFnt(TStr("MS Sans Serif"), 8, 6)};
  return fonts;
}

} // namespace

IFnt* BoxFont(bool narrow) { return narrow ? Fonts().narrow : Fonts().normal; }

TFittedText FitText(const TStr& text, int32_t width) {
  if (TextFits(BoxFont(false), text, width)) return {text, false};
  if (TextFits(BoxFont(true), text, width)) return {text, true};
  return {CutTextToWidth(BoxFont(true), text, width), true};
}

TStr HintWithLabel(const TStr& label, const TStr& hint) {
  // A label longer than a line of the screen ends in "..." here too: the
  // hint stays a few lines that can be read, whatever a file holds.
  const TStr shown = sky::StartWithDots(label, kHintLabelBytes);
  if (hint.IsEmpty() || hint == label) return shown;
  return shown + TStr("\n") + hint;
}
