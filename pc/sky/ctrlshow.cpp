// Separators, bitmaps, buttons, colour fields and sliders.
#include "pc/sky/ctrl.h"

#include "pc/sky/qthost.h"
#include "src/base/tools.h"

#include <QColorDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>

namespace {

// Number of custom colour slots overwritten before the chooser opens: slot 0 gets the current
// colour and slots 1 to 15 get white.
constexpr int kCustomColourCount = 16;
// Mask for the low 24 bits; colours are packed as red in the low byte, green next, blue third.
constexpr uint32_t kWhite = 0xFFFFFF;

// Returns a null image when loading throws TError or no Qt image is available; otherwise it
// returns a copy of the loaded image.
QImage LoadPicture(int32_t bitmapId) {
  EPtr<IBmp> bmp(CreateBmp());
  try {
    bmp->LoadResource(bitmapId);
    if (const QImage* image = sky::QtImage(bmp.Get())) return *image;
  } catch (const TError&) {
    // a missing picture shows nothing
  }
  return QImage();
}

// ---------------------------------------------------------------- separator

class TCtrlerSeparator : public TCtrlerCtrl, public ICtrlerSeparator {
public:
  // A size of -1 asks for a split in the bar rather than a gap. No gadget is made, and IsBarSplit
  // tests exactly that.
  static constexpr int32_t kBarSplit = -1;
  TCtrlerSeparator(TTView* owner, int32_t size) : TCtrlerCtrl(owner, 0, {}, 0) {
    if (size == kBarSplit) return;
    auto* gap = new QWidget;
    // Negative sizes give a zero-wide gap, one pixel high.
    gap->setFixedSize(std::max(size, 0), 1);
    SetGadget(gap);
  }
  void Refresh() override {}
  bool IsBarSplit() const override { return GetGadget() == nullptr; }
};

// ---------------------------------------------------------------- bitmap

class TCtrlerBmp : public TCtrlerCtrl, public ICtrlerBmp {
public:
  // The picture is a strip of imageCount equal frames side by side, with at least 1 frame. For a
  // 96-pixel strip of 4, each frame is 24 wide and image 2 is cut from x = 48. The label is fixed
  // to one frame, at least 1 by 1.
  TCtrlerBmp(TTView* owner, int32_t id, int32_t bitmapId, int imageCount, int firstImage, TCtrlHandler handler)
      : TCtrlerCtrl(owner, id, std::move(handler), 0), picture_(LoadPicture(bitmapId)),
        count_(std::max(imageCount, 1)), index_(firstImage) {
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("ctl%1").arg(id));
    const int w = picture_.isNull() ? 0 : picture_.width() / count_;
    label->setFixedSize(std::max(w, 1), std::max(picture_.isNull() ? 0 : picture_.height(), 1));
    label_ = label;
    SetGadget(label);
  }
  void Refresh() override { Show(); }
  void SelectImage(int index) override {
    // The same index skips the repaint; Refresh still shows the image.
    if (index == index_) return;
    index_ = index;
    if (HasWindow()) Show();
  }

private:
  void Show() {
    if (!label_ || picture_.isNull()) return;
    // An index outside the strip blanks the label.
    if (index_ < 0 || index_ >= count_) {
      label_->clear();
      return;
    }
    const int w = picture_.width() / count_;
    label_->setPixmap(QPixmap::fromImage(picture_.copy(index_ * w, 0, w, picture_.height())));
  }
  QImage picture_;
  int count_;
  int index_;
  QPointer<QLabel> label_;
};

// ---------------------------------------------------------------- buttons

class TCtrlerButton : public TCtrlerCtrl, public ICtrlerButton {
public:
  // Dialog variant.
  TCtrlerButton(TTView* owner, int32_t id, TCtrlHandler handler) : TCtrlerCtrl(owner, id, std::move(handler), 0) {
    button_ = qobject_cast<QAbstractButton*>(BoundWidget(id));
  }
  // Tool-bar variant.
  TCtrlerButton(TTView* owner, int32_t id, int32_t bitmapId, TCtrlHandler handler, int toggle, int down)
      : TCtrlerCtrl(owner, id, std::move(handler), 0), gadgetVariant_(true) {
    auto* b = new QToolButton;
    b->setObjectName(QStringLiteral("ctl%1").arg(id));
    const QImage picture = LoadPicture(bitmapId);
    if (!picture.isNull()) {
      b->setIcon(QIcon(QPixmap::fromImage(picture)));
      b->setIconSize(picture.size());
    }
    b->setAutoRaise(true);
    b->setCheckable(toggle != 0);
    // Starts disabled until ApplyEnabled applies the controller's state. Only a toggle button
    // takes the initial down state.
    b->setEnabled(false);
    if (toggle) b->setChecked(down != 0);
    // A click is reported to the window controller as kClicked for this id.
    QObject::connect(b, &QToolButton::clicked, b, [this] {
      if (ICtrlerWnd* d = GetCtrlerWnd()) d->Notify(Id(), ctlnote::kClicked);
    });
    button_ = b;
    SetGadget(b);
  }
  void ApplyEnabled() override { EnableWidget(button_, IsEnabled()); }
  // Applies only to the tool-bar variant: a toggle button is checked, and any other button is only
  // drawn pressed.
  void SetDown(int flag) override {
    if (!gadgetVariant_ || !button_) return;
    QSignalBlocker block(button_.data());
    if (button_->isCheckable()) button_->setChecked(flag != 0);
    else button_->setDown(flag != 0);
  }

private:
  QPointer<QAbstractButton> button_;
  bool gadgetVariant_ = false;
};

// ---------------------------------------------------------------- colour

class DColorCtrl : public TBase, public IColor {
public:
  // Keeps 0x00BBGGRR, masked to 24 bits. Each setter replaces one byte: SetGreen(0x1234) stores
  // 0x34 in bits 8 to 15.
  explicit DColorCtrl(uint32_t v) : value_(v & kWhite) {}
  uint32_t GetColor() const override { return value_; }
  void SetColor(uint32_t v) override { value_ = v & kWhite; }
  int GetRed() const override { return int(value_ & 0xFF); }
  int GetGreen() const override { return int((value_ >> 8) & 0xFF); }
  int GetBlue() const override { return int((value_ >> 16) & 0xFF); }
  void SetRed(int v) override { value_ = (value_ & 0xFFFF00) | (uint32_t(v) & 0xFF); }
  void SetGreen(int v) override { value_ = (value_ & 0xFF00FF) | ((uint32_t(v) & 0xFF) << 8); }
  void SetBlue(int v) override { value_ = (value_ & 0x00FFFF) | ((uint32_t(v) & 0xFF) << 16); }

private:
  uint32_t value_;
};

// 0x0000FF becomes pure red, since red is the low byte.
QColor ToQColor(uint32_t v) { return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF)); }
uint32_t FromQColor(const QColor& c) { return uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16; }

class TCtrlerColor : public TCtrlerCtrl, public ICtrlerColor {
public:
  // The base takes id 0 and no handler. The given id goes to a child button whose handler opens
  // the chooser, and the colour handler is kept apart to run after it.
  TCtrlerColor(TTView* owner, int32_t id, const IColor& color, TCtrlHandler handler)
      : TCtrlerCtrl(owner, 0, {}, 0), color_(color.GetColor()), handler_(std::move(handler)) {
    CreateCtrlerButton(this, id, [this] { Choose(); });
  }
  void SetColor(const IColor& color) override { color_.SetColor(color.GetColor()); }
  const IColor& GetColor() override { return color_; }

private:
  void Choose() {
    ICtrlerWnd* d = GetCtrlerWnd();
    sky::PointToolkitSettingsWhereTheHomeIs();
    QColorDialog dialog(d ? d->GetWindow() : nullptr);
    // The custom colours belong to QColorDialog as a whole, so they are rewritten each time the
    // chooser opens.
    QColorDialog::setCustomColor(0, ToQColor(color_.GetColor()));
    for (int i = 1; i < kCustomColourCount; ++i) QColorDialog::setCustomColor(i, ToQColor(kWhite));
    dialog.setCurrentColor(ToQColor(color_.GetColor()));
    // A cancelled chooser keeps the old colour, but the handler still runs.
    if (sky::RunModal(dialog) == QDialog::Accepted) color_.SetColor(FromQColor(dialog.selectedColor()));
    if (handler_) handler_();
  }
  DColorCtrl color_;
  TCtrlHandler handler_;
};

// ---------------------------------------------------------------- slider

class TCtrlerSlider : public TCtrlerCtrl, public ICtrlerSlider {
public:
  // The widget counts steps 0..Positions(). With min 10, max 50 and step 5 it spans 0..8; value 35
  // shows as 5 and reads back as 5 * 5 + 10 = 35, while 37 also shows as 5 and reads back as 35.
  TCtrlerSlider(TTView* owner, int32_t id, TCtrlHandler handler) : TCtrlerCtrl(owner, id, std::move(handler), 0) {
    slider_ = qobject_cast<QSlider*>(BoundWidget(id));
  }
  void ReadBack() override {
    if (slider_) value_ = slider_->value() * step_ + minimum_;
  }
  void Refresh() override {
    ApplyEnabled();
    ApplyRange();
    ShowPosition();
  }
  void ApplyEnabled() override { EnableWidget(slider_, IsEnabled()); }
  void SetRange(int32_t minimum, int32_t maximum, int32_t step, int32_t ticks) override {
    minimum_ = minimum;
    maximum_ = maximum;
    step_ = step == 0 ? 1 : step; // a step of 0 would divide by zero
    ticks_ = ticks;
    if (HasWindow()) ApplyRange();
  }
  int32_t GetValue() override {
    if (HasWindow()) ReadBack();
    return value_;
  }
  void SetValue(int32_t value) override {
    value_ = value;
    if (HasWindow()) ShowPosition();
  }

private:
  // The subtraction is done in 64 bits so that wide ranges such as INT32_MIN..INT32_MAX do not
  // overflow.
  int32_t Positions() const { return int32_t((int64_t(maximum_) - minimum_) / step_); }
  void ApplyRange() {
    if (!slider_) return;
    QSignalBlocker block(slider_.data());
    slider_->setRange(0, std::max(Positions(), 0));
    // Without a tick count, ticks stand only at the ends. Otherwise ticks - 1 positions lie
    // between ticks: 5 gives an interval of 4, marking 0, 4 and 8 on an 8-step range.
    const int32_t gap = ticks_ == kNoCnt ? Positions() : ticks_ - 1;
    slider_->setTickInterval(std::max(gap, 1));
  }
  void ShowPosition() {
    if (!slider_) return;
    QSignalBlocker block(slider_.data());
    slider_->setValue(int32_t((int64_t(value_) - minimum_) / step_));
  }
  QPointer<QSlider> slider_;
  int32_t minimum_ = 0, maximum_ = 100, step_ = 1, ticks_ = kNoCnt, value_ = 0;
};

} // namespace

ICtrlerSeparator* CreateCtrlerSeparator(TTView* owner, int32_t size) { return new TCtrlerSeparator(owner, size); }
ICtrlerBmp* CreateCtrlerBmp(TTView* owner, int32_t id, int32_t bitmapId, int imageCount, int firstImage,
                            TCtrlHandler handler) {
  return new TCtrlerBmp(owner, id, bitmapId, imageCount, firstImage, std::move(handler));
}
ICtrlerButton* CreateCtrlerButton(TTView* owner, int32_t id, TCtrlHandler handler) {
  return new TCtrlerButton(owner, id, std::move(handler));
}
ICtrlerButton* CreateCtrlerButtonGadget(TTView* owner, int32_t id, int32_t bitmapId, TCtrlHandler handler, int toggle,
                                        int down) {
  return new TCtrlerButton(owner, id, bitmapId, std::move(handler), toggle, down);
}
ICtrlerColor* CreateCtrlerColor(TTView* owner, int32_t id, const IColor& color, TCtrlHandler handler) {
  return new TCtrlerColor(owner, id, color, std::move(handler));
}
ICtrlerSlider* CreateCtrlerSlider(TTView* owner, int32_t id, TCtrlHandler handler) {
  return new TCtrlerSlider(owner, id, std::move(handler));
}
