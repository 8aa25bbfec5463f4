// The texts of a module's box and of its port handles in the room the box
// has for them: the box keeps the size its type's layout gives it (stored
// places, the handles and the wires count on it), so a text too long for
// its room is drawn narrower, cut short or left out, and a hint holds it.
#pragma once

#include "src/base/str.h"

#include <cstddef>
#include <cstdint>

class IFnt;

// A text as it fits a room: whole in the box's font; else whole in its
// narrow cut; else cut short with "..." in the narrow cut; else, when not
// even one character fits, nothing.
struct TFittedText {
  TStr text;
  bool narrow = false;
};
TFittedText FitText(const TStr& text, int32_t width);

// The font a box's texts are drawn in, or its narrow cut; made with the
// first text and kept for the program's life.
IFnt* BoxFont(bool narrow);

// A hint headed by a label that its box shows cut short or not at all; a
// label longer than this many bytes is cut short there too.
constexpr size_t kHintLabelBytes = 240;
TStr HintWithLabel(const TStr& label, const TStr& hint);

// What a box tells the handles of its ports: what each one writes of its
// port's label.
class IPortLabels {
public:
  // Null for a port the box was not laid out with.
  virtual const TFittedText* ShownPortLabel(bool in, int32_t index) const = 0;

protected:
  ~IPortLabels() = default;
};
