#include "src/volteon/boxtext.h"

#include "pc/sky/draw.h"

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

// The longest start of a text that, followed by "...", is at most `width`
// pixels wide in a font; empty when not even one character fits.
TStr CutToWidth(const TStr& text, int32_t width, IFnt* font) {
  const std::string whole = text.Std();
  for (size_t n = whole.size(); n-- > 1;) {
    // Never cut a character of several bytes in two.
    if ((static_cast<unsigned char>(whole[n]) & 0xC0) == 0x80) continue;
    const TStr part((whole.substr(0, n) + "...").c_str());
    if (TextExtent(font, part).X() <= width) return part;
  }
  return TStr();
}

} // namespace

IFnt* BoxFont(bool narrow) { return narrow ? Fonts().narrow : Fonts().normal; }

TFittedText FitText(const TStr& text, int32_t width) {
  if (TextExtent(BoxFont(false), text).X() <= width) return {text, false};
  if (TextExtent(BoxFont(true), text).X() <= width) return {text, true};
  return {CutToWidth(text, width, BoxFont(true)), true};
}

TStr HintWithLabel(const TStr& label, const TStr& hint) {
  if (hint.IsEmpty() || hint == label) return label;
  return label + TStr("\n") + hint;
}
