// A module's box in the structure window: label on a coloured ground, a
// state mark (muted, inactive, mono, poly), an optional picture of the
// type, port handles on both edges and a context menu by module type.
#pragma once

#include "src/mod/modwnd.h"
#include "src/volteon/boxtext.h"
#include "src/volteon/voltwnd.h"

#include <vector>

class IBmp;
class KSModul;
class IStructHost;

// Size, label area and indicator area of a box, in box pixels.
struct TBoxLayout {
  int32_t width = 0;
  int32_t height = 0;
  TArea label;
  TArea indicator; // empty: no indicator
};
TBoxLayout BoxLayout(int32_t category, int32_t index, int32_t inCount, int32_t outCount);

// A box laid out for what it draws, at its layout's size (stored places,
// the port handles and the wires assume that size): the marks stay where
// the layout puts them, the picture moves sideways off the ports' labels,
// each port's label takes the room its handle has clear of the marks, the
// picture and the module's label area, and the module's label the room
// left on its rows. The hints hold a text that does not show whole.
struct TFittedBox {
  TBoxLayout layout;
  TArea labelRoom;                     // where the label's ground may lie
  TArea picture;                       // where the type's picture goes; empty: none
  std::vector<TFittedText> inLabels;   // what each in-port's handle draws of its label
  std::vector<TFittedText> outLabels;  // the same for the out-ports
};
// `picture` is the type's picture, null for none.
TFittedBox FitBox(KSModul* module, IBmp* picture);
// The resource id of the context menu of a module type.
int32_t BoxMenuId(int32_t category, int32_t index);

// Bitmap ids of the boxes.
namespace picture {
constexpr int32_t kBoxMuted = 7600;
constexpr int32_t kBoxPoly = 7601;
constexpr int32_t kBoxMono = 7602;
constexpr int32_t kBoxInactive = 7603;
constexpr int32_t kBoxBackground = 7604;
constexpr int32_t kLampMark = 8014;
constexpr int32_t kLampTwinMark = 8015;
constexpr int32_t kLevelLampMark = 8016;
constexpr int32_t kButtonMark = 8088;
constexpr int32_t kFaderMark = 8089;
constexpr int32_t kKnobMark = 8090;
constexpr int32_t kSourceMark = 8091;
constexpr int32_t kFirstModulePicture = 8000, kLastModulePicture = 8112;
} // namespace picture

class TModView : public TVolteonView, public IModelView, public IPortLabels {
public:
  TModView(TTView* parent, KSModul* module);
  ~TModView() override;

  KSModul* GetModule() const { return module_; }
  const TArea& GetIndicatorArea() const { return indicator_; }
  const TArea& GetLabelArea() const { return label_; }
  // What the handle of a port of this box draws of the port's label; null
  // for a port the box was not laid out with.
  const TFittedText* ShownPortLabel(bool in, int32_t index) const override;

  void Redraw() { Invalidate(); }
  IStructHost* GetStructWnd() const;

  int IsSelected() override;
  void Select(int on, int exclusive) override;
  int GetHint(TStr& text, TArea& area) override;
  void DoubleClick(int32_t x, int32_t y) override;
  int Command(int32_t id, int mode, int& result) override;
  void Paint(IDrawContext* ctx, const TArea& clip) override;
  int IsInSelection() override;
  void DragTo(const TPnt& p) override;
  UndoKind GetMoveUndoKind() override;

private:
  // The module's label (or its processor load) as the label's room shows it.
  TFittedText FitLabel(const TStr& text) const;

  KSModul* module_;
  IBmp* typeBitmap_ = nullptr;
  TArea label_;
  TArea labelRoom_;
  TArea indicator_;
  TArea picture_;
  std::vector<TFittedText> inLabels_, outLabels_;
};
