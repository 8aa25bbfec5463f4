// The control base, static texts, the edit kinds, the spinner and the value field.
#include "pc/sky/ctrl.h"

#include "pc/sky/qtext.h"

#include <QLabel>
#include <QPalette>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// The message has three parameters: the field's name and its lower and upper bound, which
// RangeText fills.
QV_MESSAGE(RangeError, "Value of $1 has to be between $2 and $3.")

constexpr int kEditTextLimit = 999;   // characters an edit holds (1000 bytes with the terminator)
// Static texts are cut to this many bytes of their std::string before they are shown; text_ itself
// stays whole.
constexpr int kTextLimit = 255;       // characters of a static text
constexpr int kTextGadgetHeight = 17; // pixels
constexpr int kTextGadgetPad = 4;     // room beside a tool-box text that had to grow
constexpr int kEditGadgetHeight = 20;
constexpr int kSpinWidth = 13, kSpinHeight = 20;
// These are the deltas the up and down arrows pass to the spinner's step callback.
constexpr int kSpinUp = 1, kSpinDown = -1;

TStr TrimBlanks(const TStr& text) {
  std::string s = text.Std();
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // Only spaces and tabs are trimmed: " 12\t" becomes "12", while any other whitespace stays and
  // makes a number fail to parse.
  size_t a = 0, b = s.size();
  while (a < b && blank(s[a])) ++a;
  while (b > a && blank(s[b - 1])) --b;
  return TStr(s.substr(a, b - a));
}

// A whole decimal number that fits 32 bits, blanks around it allowed.
bool ParseWholeInt(const TStr& text, int32_t& out) {
  const std::string s = TrimBlanks(text).Std();
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  // An empty text or a lone sign is not a number.
  if (i >= s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
    // Parsing stops once past 2147483648, the size of INT32_MIN, so the 64-bit sum never overflows
    // however many digits follow. "-2147483648" passes here and below; "2147483648" passes here
    // but fails the range check below.
    if (v > int64_t(INT32_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = int32_t(v);
  return true;
}

// A whole finite number that fits a float, blanks around it allowed.
bool ParseWholeReal(const TStr& text, float& out) {
  const TStr trimmed = TrimBlanks(text);
  if (trimmed.IsEmpty()) return false;
  float v = 0;
  const TStr rest = trimmed.ParseReal(v);
  // ParseReal returns the unparsed rest. The text is refused when nothing was consumed (the rest
  // is as long as the input) or when anything trails the number, as in "1.5x".
  if (rest.Length() == trimmed.Length() || !rest.IsEmpty()) return false;
  // Infinities and NaN are refused as well.
  if (!std::isfinite(v)) return false;
  out = v;
  return true;
}

// True when the format holds exactly one floating conversion and otherwise
// only "%%": anything else would read arguments that are not there.
bool IsOneRealFormat(const std::string& f) {
  int conversions = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    // A doubled percent sign is a literal and is skipped.
    if (++i < f.size() && f[i] == '%') continue;
    while (i < f.size() && std::strchr("-+ #0", f[i]) && f[i]) ++i;
    while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) ++i;
    if (i < f.size() && f[i] == '.') {
      ++i;
      while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) ++i;
    }
    // Flags, width and precision may come first, but no length modifier or star: the next
    // character must be one of eEfFgGaA. So "%8.3f" passes, while "%d", "%lf" and "%*f" fail.
    if (i >= f.size() || !f[i] || !std::strchr("eEfFgGaA", f[i])) return false;
    ++conversions;
  }
  // No conversion, or two, fail as well: "%f %f" would read a second double that is never passed.
  return conversions == 1;
}

TStr FormatOneReal(const std::string& format, double value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The first call only measures; the buffer gets one extra byte for the terminator snprintf
  // writes, and is then cut back to n.
  const int n = std::snprintf(nullptr, 0, format.c_str(), value);
  // A negative result means the formatting failed, and the field shows empty text.
  if (n < 0) return TStr();
  std::string out(size_t(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format.c_str(), value);
#pragma GCC diagnostic pop
  out.resize(size_t(n));
  return TStr(out);
}

TStr FormatValue(float value, const TStr& format) {
  // The no-value marker shows as an empty field.
  if (value == kNoReal) return TStr();
  // An empty or refused format falls back to %3.4g, so 12.34567 shows as "12.35".
  if (format.IsEmpty() || !IsOneRealFormat(format.Std())) return FormatStr("%3.4g", double(value));
  return FormatOneReal(format.Std(), double(value));
}

bool RealInRange(float value, float minimum, float maximum) {
  // NaN is never in range, even with both bounds open, since every comparison with it is false.
  if (std::isnan(value)) return false;
  // kNoReal on a bound leaves that side open: with minimum 0 and maximum kNoReal, any value from 0
  // up passes.
  return !((minimum != kNoReal && value < minimum) || (maximum != kNoReal && maximum < value));
}

TParamStr& RangeText(const TStr& name, float minimum, float maximum) {
  // The three parameters are set on the message RangeError returns, and that same message is
  // handed back for display.
  TParamStr& m = RangeError();
  m.SetParam(1, name);
  m.SetParamReal(2, minimum);
  m.SetParamReal(3, maximum);
  return m;
}

} // namespace

// ---------------------------------------------------------------- base

QFont DlgFont() {
  // The font object is created on first use and kept for the run; each call converts it to a QFont
  // again.
  static EPtr<IFnt> font(CreateFnt("MS Sans Serif", 8, 6));
  return sky::QtFont(font.Get());
}

TCtrlerCtrl::TCtrlerCtrl(TTView* owner, int32_t id, TCtrlHandler handler, int checkOnClose)
    : TTView(owner, 0), id_(id), checkOnClose_(checkOnClose) {
  // The root is looked up once, at construction. An owner whose root is no ICtrlerRoot leaves
  // root_ null, and the control then never has a dialog window.
  if (owner) root_ = dynamic_cast<ICtrlerRoot*>(owner->GetRoot());
  // The command goes to the dialog when there is one. Otherwise it goes to the owner, and only
  // with a non-zero id and a handler.
  if (ICtrlerWnd* d = GetCtrlerWnd()) d->AddCmd(id, owner, std::move(handler));
  else if (owner && id != 0 && handler) owner->AddCmd(id, std::move(handler));
}

TCtrlerCtrl::~TCtrlerCtrl() {
  DestructorBody([this] {
    // A gadget that no bar took would stay behind; one in a bar leaves it.
    delete gadget_.data();
  });
}

ICtrlerWnd* TCtrlerCtrl::GetCtrlerWnd() const { return root_ ? root_->GetCtrlerWnd() : nullptr; }

int TCtrlerCtrl::HasWindow() const {
  ICtrlerWnd* d = GetCtrlerWnd();
  // True only when a dialog exists and currently has a window. Setters use this to choose between
  // only storing a value and also showing it.
  return d && d->HasWindow();
}

void TCtrlerCtrl::SetEnabled(int flag) {
  enabled_ = flag ? 1 : 0;
  // Without a window the flag is only stored, for a later ApplyEnabled.
  if (HasWindow()) ApplyEnabled();
}

TParamStr& TCtrlerCtrl::ErrorText() { return EmptyMessage(); }

QWidget* TCtrlerCtrl::BoundWidget(int32_t id) const {
  ICtrlerWnd* d = GetCtrlerWnd();
  // The dialog's control with this id, or null when there is no dialog or no such control.
  return d ? d->FindControl(id) : nullptr;
}

void TCtrlerCtrl::SetGadget(QWidget* gadget) {
  gadget_ = gadget;
  if (gadget) gadget->setFont(DlgFont());
}

void TCtrlerCtrl::EnableWidget(QWidget* w, int enabled) {
  // A null widget is ignored.
  if (w) w->setEnabled(enabled != 0);
}

ICtrlerCtrl* CreateCtrlerCtrl(TTView* owner, int32_t id, TCtrlHandler handler, int checkOnClose) {
  return new TCtrlerCtrl(owner, id, std::move(handler), checkOnClose);
}

// ---------------------------------------------------------------- static text

namespace {

// A static text: either its own label in a tool box or a label of the dialog found by id. text_
// keeps the text whether or not anything shows it.
class TCtrlerText : public TCtrlerCtrl, public ICtrlerText {
public:
  TCtrlerText(TTView* owner, int32_t id, TCtrlHandler handler, int32_t gadgetWidth)
      : TCtrlerCtrl(owner, id, std::move(handler), 0), gadgetWidth_(gadgetWidth) {
    // A positive width makes a tool-box gadget with its own label. Zero binds to the dialog's
    // control with this id; if that is missing or not a QLabel, label_ stays null and Show does
    // nothing.
    if (gadgetWidth > 0) {
      auto* label = new QLabel;
      label->setFixedSize(gadgetWidth, kTextGadgetHeight);
      label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
      // The gadget is named "ctl" followed by the id, so id 1200 gives "ctl1200".
      label->setObjectName(QStringLiteral("ctl%1").arg(id));
      label_ = label;
      SetGadget(label);
    } else {
      label_ = qobject_cast<QLabel*>(BoundWidget(id));
    }
  }
  void Refresh() override {
    if (GetGadget()) GetGadget()->setFont(DlgFont());
    Show();
  }
  void SetText(const TStr& text) override {
    // An unchanged text is not shown again.
    if (text == text_) return;
    text_ = text;
    if (HasWindow()) Show();
  }
  TStr GetText() override { return text_; }

private:
  void Show() {
    if (!label_) return;
    std::string s = text_.Std();
    if (s.size() > size_t(kTextLimit)) s.resize(size_t(kTextLimit));
    const QString text = sky::ToQString(s);
    // With a width of 40 and a text 50 pixels wide, the label becomes max(40, 50+4) = 54 pixels; a
    // shorter text brings it back to 40.
    label_->setText(text);
    // A tool-box text grows while its text is wider than its own width (the
    // tempo with " ext" after it) and goes back to that width after.
    if (gadgetWidth_ > 0)
      label_->setFixedWidth(std::max(gadgetWidth_, label_->fontMetrics().horizontalAdvance(text) + kTextGadgetPad));
  }
  int32_t gadgetWidth_;
  TStr text_;
  QPointer<QLabel> label_;
};

// ---------------------------------------------------------------- edits

class TCtrlerEdit : public TCtrlerCtrl, public virtual ICtrlerEdit {
public:
  TCtrlerEdit(TTView* owner, int32_t id, const TStr& text, TCtrlHandler handler, int32_t gadgetWidth)
      : TCtrlerCtrl(owner, id, std::move(handler), 1), text_(text) {
    // Bound mode tries the id as both a one-line and a multi-line edit. At most one cast succeeds,
    // and every method checks the multi-line one first.
    if (gadgetWidth > 0) {
      auto* e = new QLineEdit;
      e->setFixedSize(gadgetWidth, kEditGadgetHeight);
      e->setObjectName(QStringLiteral("ctl%1").arg(id));
      edit_ = e;
      SetGadget(e);
    } else {
      edit_ = qobject_cast<QLineEdit*>(BoundWidget(id));
      lines_ = qobject_cast<QPlainTextEdit*>(BoundWidget(id));
    }
    // Only one-line fields get the 999-character limit; a multi-line edit is not limited here.
    if (edit_) edit_->setMaxLength(kEditTextLimit);
  }

  void ReadBack() override {
    // A multi-line edit is compared as a whole text; shown_ serves only one-line fields.
    if (lines_) {
      const TStr now(sky::FromQString(lines_->toPlainText()));
      if (now != text_) {
        text_ = now;
        SetModified();
      }
      return;
    }
    if (!edit_) return;
    // A text longer than the field holds is shown cut short: until the user
    // changes what the field shows, the whole text is what it reads back.
    if (shown_ && edit_->text() == *shown_) return;
    // shown_ remembers what the field showed. A 1200-character text shown cut to 999 then reads
    // back as all 1200 characters until the user edits it.
    shown_ = edit_->text();
    const TStr now(sky::FromQString(*shown_));
    if (now != text_) {
      text_ = now;
      // The control is marked modified only when the text read differs from the text held.
      SetModified();
    }
  }
  void Refresh() override {
    if (GetGadget()) GetGadget()->setFont(DlgFont());
    ApplyEnabled();
    ShowText();
  }
  // A disabled edit stays readable, selectable and scrollable; it refuses
  // typing and looks disabled: the field's ground and text in the colours
  // of a disabled field.
  void ApplyEnabled() override {
    const bool on = IsEnabled() != 0;
    for (QWidget* w : {static_cast<QWidget*>(edit_.data()), static_cast<QWidget*>(lines_.data())}) {
      if (!w) continue;
      if (auto* e = qobject_cast<QLineEdit*>(w)) e->setReadOnly(!on);
      if (auto* m = qobject_cast<QPlainTextEdit*>(w)) m->setReadOnly(!on);
      // Only the two roles are set; the rest follows the dialog.
      QPalette look;
      if (!on) {
        const QPalette now = w->palette();
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
          look.setColor(g, QPalette::Base, now.color(QPalette::Disabled, QPalette::Window));
          look.setColor(g, QPalette::Text, now.color(QPalette::Disabled, QPalette::Text));
        }
      }
      // An enabled field gets an empty palette, which drops the disabled colours. A disabled field
      // gets, in its Active and Inactive groups, the Disabled group's window colour as ground and
      // its text colour.
      w->setPalette(look);
    }
  }
  void TakeFocus() override {
    if (edit_) edit_->setFocus(Qt::OtherFocusReason);
    if (lines_) lines_->setFocus(Qt::OtherFocusReason);
  }
  TStr GetText() override {
    // With a window the field is read first, so the result includes typing that was not yet read
    // back.
    if (HasWindow()) ReadBack();
    return text_;
  }
  void SetText(const TStr& text) override {
    text_ = text;
    if (HasWindow()) ShowText();
  }

protected:
  void ShowText() {
    if (lines_) {
      // Signals are blocked, so setting the text in code is not reported as a change by the user.
      QSignalBlocker block(lines_.data());
      lines_->setPlainText(sky::ToQString(text_));
      return;
    }
    if (!edit_) return;
    QSignalBlocker block(edit_.data());
    edit_->setText(sky::ToQString(text_));
    // shown_ takes what the field kept after its length limit, not text_, so ReadBack can tell a
    // cut text from an edited one.
    shown_ = edit_->text();
  }
  TStr text_;
  std::optional<QString> shown_; // what the field showed of text_
  QPointer<QLineEdit> edit_;
  QPointer<QPlainTextEdit> lines_;
};

// A whole-number edit bound to a dialog control: the text is parsed on each read back, and the
// value is checked against optional bounds.
class TCtrlerCnt : public TCtrlerEdit, public ICtrlerCnt {
public:
  TCtrlerCnt(TTView* owner, int32_t id, int32_t value, const TStr& name, int32_t minimum, int32_t maximum,
             TCtrlHandler handler)
      : TCtrlerEdit(owner, id, TStr(), std::move(handler), 0), name_(name), value_(value), minimum_(minimum),
        maximum_(maximum) {}

  void ReadBack() override {
    TCtrlerEdit::ReadBack();
    int32_t v = 0;
    // An unparsable text keeps the last good value_ and only clears number_, which makes IsValid
    // fail until a number is read or set.
    number_ = ParseWholeInt(text_, v);
    if (number_) value_ = v;
  }
  void Refresh() override {
    // The field always shows the held value in decimal, which replaces whatever text the user
    // typed.
    SetText(FormatStr("%d", value_));
    TCtrlerEdit::Refresh();
  }
  int IsValid() override {
    // kNoCnt on a bound leaves that side open: minimum 1 with maximum kNoCnt accepts 1 and
    // anything larger.
    return number_ && (minimum_ == kNoCnt || minimum_ <= value_) && (maximum_ == kNoCnt || value_ <= maximum_);
  }
  TParamStr& ErrorText() override { return RangeText(name_, float(minimum_), float(maximum_)); }
  int32_t GetValue() override {
    if (HasWindow()) ReadBack();
    return value_;
  }
  void SetValue(int32_t value) override {
    value_ = value;
    // A value set in code counts as a number until the next read back.
    number_ = true;
    if (HasWindow()) Refresh();
  }
  const TStr& GetName() const { return name_; }
  int32_t GetMinimum() const { return minimum_; }
  int32_t GetMaximum() const { return maximum_; }

private:
  TStr name_;
  int32_t value_, minimum_, maximum_;
  bool number_ = true; // the text last read back was a whole number
};

// A real-number edit bound to a dialog control; it works like the whole-number edit but parses
// floats and checks them with RealInRange.
class TCtrlerReal : public TCtrlerEdit, public ICtrlerReal {
public:
  TCtrlerReal(TTView* owner, int32_t id, float value, const TStr& name, float minimum, float maximum,
              TCtrlHandler handler)
      : TCtrlerEdit(owner, id, TStr(), std::move(handler), 0), name_(name), value_(value), minimum_(minimum),
        maximum_(maximum) {}

  void ReadBack() override {
    TCtrlerEdit::ReadBack();
    float v = 0;
    // A text that is empty, partly numeric or not finite keeps the last good value_ and clears
    // number_.
    number_ = ParseWholeReal(text_, v);
    if (number_) value_ = v;
  }
  void Refresh() override {
    // %.7G shows up to seven significant digits: 0.1f shows as "0.1", 1234567 as "1234567" and 1e8
    // as "1E+08".
    SetText(FormatStr("%.7G", double(value_)));
    TCtrlerEdit::Refresh();
  }
  int IsValid() override { return number_ && RealInRange(value_, minimum_, maximum_); }
  TParamStr& ErrorText() override { return RangeText(name_, minimum_, maximum_); }
  float GetValue() override {
    if (HasWindow()) ReadBack();
    return value_;
  }
  void SetValue(float value) override {
    value_ = value;
    number_ = true;
    if (HasWindow()) Refresh();
  }

private:
  TStr name_;
  float value_, minimum_, maximum_;
  bool number_ = true;
};

// ---------------------------------------------------------------- spinner

// Two arrow buttons; each click (repeated while held) steps by one.
class DUpDown : public QWidget {
public:
  explicit DUpDown(std::function<void(int32_t delta)> step) : step_(std::move(step)) {
    setFixedSize(kSpinWidth, kSpinHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int32_t delta : {kSpinUp, kSpinDown}) {
      auto* b = new QToolButton(this);
      b->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
      b->setAutoRepeat(true);
      // Each arrow takes half the height, 10 of the 20 pixels.
      b->setFixedSize(kSpinWidth, kSpinHeight / 2);
      b->setObjectName(delta > 0 ? QStringLiteral("up") : QStringLiteral("down"));
      layout->addWidget(b);
      // With auto-repeat, holding an arrow emits clicked again and again, and each click is one
      // step.
      connect(b, &QToolButton::clicked, this, [this, delta] { step_(delta); });
    }
  }

private:
  std::function<void(int32_t)> step_;
};

// The spinner control builds its own DUpDown gadget and passes each step to the dialog.
class TCtrlerUpDown : public TCtrlerCtrl, public ICtrlerUpDown {
public:
  TCtrlerUpDown(TTView* owner, int32_t id, TCtrlHandler handler) : TCtrlerCtrl(owner, id, std::move(handler), 0) {
    auto* spin = new DUpDown([this](int32_t delta) {
      // The dialog receives the delta and the spinner's index counted from ctlid::kSpinFirst, so
      // id kSpinFirst+2 reports index 2. Without a dialog the click does nothing.
      if (ICtrlerWnd* d = GetCtrlerWnd()) d->ExecuteValueCmd(delta, Id() - ctlid::kSpinFirst);
    });
    spin->setObjectName(QStringLiteral("ctl%1").arg(id));
    SetGadget(spin);
  }
  void ApplyEnabled() override { EnableWidget(GetGadget(), IsEnabled()); }
  int32_t GetDelta() override {
    ICtrlerWnd* d = GetCtrlerWnd();
    // GetDelta reads the dialog's command value and is 0 without a dialog.
    return d ? d->GetCmdValue() : 0;
  }
};

// ---------------------------------------------------------------- value field

class TCtrlerValue : public TCtrlerCtrl, public ICtrlerValue {
public:
  TCtrlerValue(TTView* owner, int32_t textId, int32_t spinId, int32_t width, float value, const TStr& name,
               float minimum, float maximum, int32_t spare, float step, TCtrlHandler handler)
      : TCtrlerCtrl(owner, 0, {}, 0), name_(name), value_(value), minimum_(minimum), maximum_(maximum), step_(step),
        spare_(spare), handler_(std::move(handler)) {
    // The text child always gets its own label, since a width of 0 or less is raised to 1.
    text_ = CreateCtrlerTextGadget(this, textId, width, [] {});
    spin_ = CreateCtrlerUpDown(this, spinId, [this] { Step(); });
    Refresh(); // the text child holds the value from the start
  }
  // FormatValue shows the no-value marker as an empty text and falls back to %3.4g for an empty or
  // refused format.
  void Refresh() override { text_->SetText(FormatValue(value_, format_)); }
  int IsValid() override { return RealInRange(value_, minimum_, maximum_); }
  TParamStr& ErrorText() override { return RangeText(name_, minimum_, maximum_); }
  // Only the spinner is disabled along with the field; the text child keeps its own state.
  void SetEnabled(int flag) override {
    TCtrlerCtrl::SetEnabled(flag);
    spin_->SetEnabled(flag);
  }
  float GetValue() override { return value_; }
  void SetValue(float value) override {
    value_ = value;
    if (HasWindow()) Refresh();
  }
  void SetFormat(const TStr& format) override {
    format_ = format;
    // Unlike SetValue this refreshes even without a window; the text child then only stores the
    // text.
    Refresh();
  }
  const TStr& GetName() const { return name_; }
  float GetMinimum() const { return minimum_; }
  float GetMaximum() const { return maximum_; }
  float GetStep() const { return step_; }
  int32_t GetSpare() const { return spare_; }

private:
  void Step() {
    const int32_t delta = spin_->GetDelta();
    // With step 0.5, value 2 and an up click (delta 1), the new value is 2.5.
    float v = float(delta) * step_ + value_;
    // A result out of range is set to the bound in the step's direction. With maximum 3, value 2.8
    // and step 0.5, an up click gives 3.3, which becomes 3. A delta of 0 on a value already out of
    // range gives the minimum.
    if (!IsValidValue(v)) v = delta >= 1 ? maximum_ : minimum_;
    value_ = v;
    Refresh();
    // The owner's handler runs after the new value is shown.
    if (handler_) handler_();
  }
  bool IsValidValue(float v) const { return RealInRange(v, minimum_, maximum_); }

  ICtrlerText* text_ = nullptr;
  ICtrlerUpDown* spin_ = nullptr;
  TStr name_;
  TStr format_;
  float value_, minimum_, maximum_, step_;
  int32_t spare_;
  TCtrlHandler handler_;
};

} // namespace

ICtrlerText* CreateCtrlerText(TTView* owner, int32_t id, TCtrlHandler handler) {
  return new TCtrlerText(owner, id, std::move(handler), 0);
}
ICtrlerText* CreateCtrlerTextGadget(TTView* owner, int32_t id, int32_t width, TCtrlHandler handler) {
  // A width of 0 or less is raised to 1, which still selects gadget mode; a bound text is made by
  // passing 0 in CreateCtrlerText.
  return new TCtrlerText(owner, id, std::move(handler), width > 0 ? width : 1);
}
ICtrlerEdit* CreateCtrlerEdit(TTView* owner, int32_t id, const TStr& text, TCtrlHandler handler) {
  return new TCtrlerEdit(owner, id, text, std::move(handler), 0);
}
ICtrlerEdit* CreateCtrlerEditGadget(TTView* owner, int32_t id, int32_t width, const TStr& text, TCtrlHandler handler) {
  return new TCtrlerEdit(owner, id, text, std::move(handler), width > 0 ? width : 1);
}
ICtrlerCnt* CreateCtrlerCnt(TTView* owner, int32_t id, int32_t value, const TStr& name, int32_t minimum,
                            int32_t maximum, TCtrlHandler handler) {
  return new TCtrlerCnt(owner, id, value, name, minimum, maximum, std::move(handler));
}
ICtrlerReal* CreateCtrlerReal(TTView* owner, int32_t id, float value, const TStr& name, float minimum, float maximum,
                              TCtrlHandler handler) {
  return new TCtrlerReal(owner, id, value, name, minimum, maximum, std::move(handler));
}
ICtrlerUpDown* CreateCtrlerUpDown(TTView* owner, int32_t id, TCtrlHandler handler) {
  return new TCtrlerUpDown(owner, id, std::move(handler));
}
ICtrlerValue* CreateCtrlerValue(TTView* owner, int32_t textId, int32_t spinId, int32_t width, float value,
                                const TStr& name, float minimum, float maximum, int32_t spare, float step,
                                TCtrlHandler handler) {
  return new TCtrlerValue(owner, textId, spinId, width, value, name, minimum, maximum, spare, step,
                          std::move(handler));
}
