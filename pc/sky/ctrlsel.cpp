// Check boxes, radio switches, drop-down lists and list boxes.
#include "pc/sky/ctrl.h"

#include "pc/sky/qtext.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QRadioButton>
#include <QSignalBlocker>

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Value handed to QComboBox::setCurrentIndex to show no chosen item, and the starting selection of
// a drop-down.
constexpr int kNoSelection = -1;

// True only for 0 <= index < count. The sign is tested before the cast, so -1 cannot wrap to a
// huge size_t: IndexIn(-1, 3) and IndexIn(3, 3) are false, IndexIn(2, 3) is true.
bool IndexIn(int index, size_t count) { return index >= 0 && size_t(index) < count; }

// ---------------------------------------------------------------- check box

class TCtrlerBoolean : public TCtrlerCtrl, public ICtrlerBoolean {
public:
  // value_ is the value of record. The widget is looked up by id, and if it is missing or not a
  // button, box_ stays null and every widget step is skipped.
  TCtrlerBoolean(TTView* owner, int32_t id, int value, TCtrlHandler handler)
      : TCtrlerCtrl(owner, id, std::move(handler), 0), value_(value) {
    box_ = qobject_cast<QAbstractButton*>(BoundWidget(id));
  }
  // Stores the checked state as 0 or 1 and marks the control modified only when that differs. For
  // example, a value of 5 set by SetValue shows as checked, then reads back as 1 and counts as a
  // change.
  void ReadBack() override {
    if (!box_) return;
    const int now = box_->isChecked() ? 1 : 0;
    if (now != value_) {
      value_ = now;
      SetModified();
    }
  }
  void Refresh() override {
    ApplyEnabled();
    ShowValue();
  }
  void ApplyEnabled() override { EnableWidget(box_, IsEnabled()); }
  // With a window open, the widget is read first so that the user's latest click is returned;
  // otherwise the stored value is.
  int GetValue() override {
    if (HasWindow()) ReadBack();
    return value_;
  }
  // Without a window the value is only stored; Refresh shows it once the window is set up.
  void SetValue(int value) override {
    value_ = value;
    if (HasWindow()) ShowValue();
  }

private:
  void ShowValue() {
    if (!box_) return;
    // The blocker keeps this change from emitting the button's signals, so that only user actions
    // reach the controller.
    QSignalBlocker block(box_.data());
    box_->setChecked(value_ != 0);
  }
  int value_;
  QPointer<QAbstractButton> box_;
};

// ---------------------------------------------------------------- radio switch

class TCtrlerSwitch : public TCtrlerCtrl, public ICtrlerSwitch {
public:
  // Positions map to consecutive ids firstId .. firstId+count-1. The first id goes to the base
  // constructor with the handler. The loop adds the same handler for the others, through the
  // window controller if there is one, else directly on the parent. With firstId 200 and count 3,
  // it registers 202, then 201.
  TCtrlerSwitch(TTView* owner, int32_t firstId, int count, int position, TCtrlHandler handler)
      : TCtrlerCtrl(owner, firstId, handler, 0), position_(position) {
    // A group larger than the switch can hold keeps its first positions;
    // the buttons beyond them stay outside the switch.
    count_ = std::clamp(count, 0, kMaxSwitchPositions);
    ICtrlerWnd* d = GetCtrlerWnd();
    for (int i = count_ - 1; i >= 1; --i) {
      if (d) d->AddCmd(firstId + i, GetParent(), handler);
      else if (handler && GetParent()) GetParent()->AddCmd(firstId + i, handler);
    }
    // Slots at or beyond count_ stay null.
    for (int i = 0; i < count_; ++i) buttons_[size_t(i)] = qobject_cast<QAbstractButton*>(BoundWidget(firstId + i));
  }
  // The position is the index of the first checked button; with none checked it is count_, for
  // example 3 for a three-button switch.
  void ReadBack() override {
    int now = count_;
    for (int i = 0; i < count_; ++i)
      if (buttons_[size_t(i)] && buttons_[size_t(i)]->isChecked()) {
        now = i;
        break;
      }
    if (now != position_) {
      position_ = now;
      SetModified();
    }
  }
  void Refresh() override {
    ApplyEnabled();
    ShowPosition();
  }
  void ApplyEnabled() override {
    for (int i = 0; i < count_; ++i) EnableWidget(buttons_[size_t(i)], IsEnabled());
  }
  // Reads back first when a window exists, as GetValue of the check box does.
  int GetPosition() override {
    if (HasWindow()) ReadBack();
    return position_;
  }
  void SetPosition(int position) override {
    position_ = position;
    if (HasWindow()) ShowPosition();
  }

private:
  // The first pass clears exclusivity as it goes, so later buttons of a group already visited see
  // it non-exclusive and the group is recorded only once. The second pass checks only the button
  // at position_, and the third restores exclusivity.
  void ShowPosition() {
    // An exclusive group refuses to uncheck its checked button: opened for
    // the change, so that a position outside the switch shows none checked.
    std::vector<QButtonGroup*> groups;
    for (int i = 0; i < count_; ++i)
      if (QAbstractButton* b = buttons_[size_t(i)])
        if (QButtonGroup* g = b->group(); g && g->exclusive()) {
          g->setExclusive(false);
          groups.push_back(g);
        }
    for (int i = 0; i < count_; ++i)
      if (QAbstractButton* b = buttons_[size_t(i)]) {
        QSignalBlocker block(b);
        b->setChecked(i == position_);
      }
    for (QButtonGroup* g : groups) g->setExclusive(true);
  }
  int count_ = 0;
  int position_;
  std::array<QPointer<QAbstractButton>, kMaxSwitchPositions> buttons_;
};

// ---------------------------------------------------------------- drop-down list

// The free drop-down list of a tool box.
class DComboBox : public QComboBox {
public:
  // The width is fixed to size.X(), and size.Y() sets how many rows the dropped list shows. With Y
  // = 120 and a 15-pixel row, 120 / 15 - 1 = 7 rows, never fewer than 1.
  explicit DComboBox(const TPnt& size) {
    setEditable(false);
    setFixedWidth(size.X());
    setMinimumContentsLength(0);
    setFont(DlgFont());
    const int rowHeight = fontMetrics().height() + 2;
    if (rowHeight > 0 && size.Y() > 0) setMaxVisibleItems(std::max(1, size.Y() / rowHeight - 1));
  }
};

// Items and selection are kept in items_ and selection_ and copied to the widget on Refresh. One
// constructor binds a template widget by id; the other builds its own drop-down as the gadget.
class TCtrlerMenu : public TCtrlerCtrl, public ICtrlerMenu {
public:
  TCtrlerMenu(TTView* owner, int32_t id, TCtrlHandler handler) : TCtrlerCtrl(owner, id, std::move(handler), 0) {
    combo_ = qobject_cast<QComboBox*>(BoundWidget(id));
  }
  TCtrlerMenu(TTView* owner, int32_t id, const TPnt& size, TCtrlHandler handler)
      : TCtrlerCtrl(owner, id, std::move(handler), 0) {
    auto* c = new DComboBox(size);
    c->setObjectName(QStringLiteral("ctl%1").arg(id));
    // activated fires only on a user choice. It is reported to the window controller as a
    // selection change, and the combo is the context object, so the connection ends with it.
    QObject::connect(c, &QComboBox::activated, c, [this] {
      if (ICtrlerWnd* d = GetCtrlerWnd()) d->Notify(Id(), ctlnote::kSelChange);
    });
    combo_ = c;
    SetGadget(c);
  }
  void ReadBack() override {
    if (!combo_) return;
    const int now = combo_->currentIndex();
    if (now != selection_) {
      selection_ = now;
      SetModified();
    }
  }
  // The items are refilled before the selection is shown, since clearing the combo resets its
  // current index.
  void Refresh() override {
    if (GetGadget()) GetGadget()->setFont(DlgFont());
    FillItems();
    ShowSelection();
    ApplyEnabled();
  }
  void ApplyEnabled() override { EnableWidget(combo_, IsEnabled()); }
  void TakeFocus() override {
    if (combo_) combo_->setFocus(Qt::OtherFocusReason);
  }
  // selection_ is kept; if it no longer fits the items, ShowSelection shows none.
  void Clear() override {
    items_.clear();
    if (HasWindow() && combo_) {
      QSignalBlocker block(combo_.data());
      combo_->clear();
    }
  }
  // Without a window only items_ grows; FillItems copies it into the widget later.
  void AddItem(const TStr& text) override {
    items_.push_back(text);
    if (HasWindow() && combo_) {
      QSignalBlocker block(combo_.data());
      combo_->addItem(sky::ToShownLine(text));
    }
  }
  void SetSelection(int index) override {
    selection_ = index;
    if (HasWindow()) ShowSelection();
  }
  int GetSelection() override {
    if (HasWindow()) ReadBack();
    return selection_;
  }

private:
  void FillItems() {
    if (!combo_) return;
    QSignalBlocker block(combo_.data());
    combo_->clear();
    for (const TStr& t : items_) combo_->addItem(sky::ToShownLine(t));
  }
  void ShowSelection() {
    if (!combo_) return;
    QSignalBlocker block(combo_.data());
    // An index outside the items, for example 5 with 3 items, shows no selection, while selection_
    // keeps 5 until read back.
    combo_->setCurrentIndex(IndexIn(selection_, items_.size()) ? selection_ : kNoSelection);
  }
  QPointer<QComboBox> combo_;
  int selection_ = kNoSelection; // nothing chosen until the owner says
  std::vector<TStr> items_;
};

// ---------------------------------------------------------------- list box

class TCtrlerList : public TCtrlerCtrl, public ICtrlerList {
public:
  using TTView::IsSelected;
  using TTView::Select;
  // items_ and flags_ run in parallel, one flag per item, 1 for selected. The using declarations
  // keep TTView's overloads of IsSelected and Select visible beside the overrides.
  TCtrlerList(TTView* owner, int32_t id, TCtrlHandler handler) : TCtrlerCtrl(owner, id, std::move(handler), 0) {
    list_ = qobject_cast<QListWidget*>(BoundWidget(id));
  }
  // Copies the widget's selection into the flags row by row; a missing row counts as unselected.
  // It never marks the control modified.
  void ReadBack() override {
    if (!list_) return;
    for (size_t i = 0; i < flags_.size(); ++i) {
      QListWidgetItem* item = list_->item(int(i));
      flags_[i] = item && item->isSelected() ? 1 : 0;
    }
  }
  void Refresh() override {
    ApplyEnabled();
    FillItems();
  }
  void ApplyEnabled() override { EnableWidget(list_, IsEnabled()); }
  void Clear() override {
    if (HasWindow() && list_) {
      QSignalBlocker block(list_.data());
      list_->clear();
    }
    items_.clear();
    flags_.clear();
  }
  void AddItem(const TStr& text) override {
    if (HasWindow() && list_) {
      QSignalBlocker block(list_.data());
      list_->addItem(sky::ToShownLine(text));
    }
    items_.push_back(text);
    flags_.push_back(0);
  }
  // An index out of range is ignored. takeItem hands the item back, hence the delete, and both
  // arrays lose the same row to stay parallel.
  void RemoveItem(int index) override {
    if (!IndexIn(index, items_.size())) return;
    if (HasWindow() && list_) {
      QSignalBlocker block(list_.data());
      delete list_->takeItem(index);
    }
    items_.erase(items_.begin() + index);
    flags_.erase(flags_.begin() + index);
  }
  int GetCount() override {
    if (HasWindow()) ReadBack();
    return int(items_.size());
  }
  TStr GetItem(int index) override {
    if (HasWindow()) ReadBack();
    return IndexIn(index, items_.size()) ? items_[size_t(index)] : TStr();
  }
  long IsSelected(int index) override {
    if (HasWindow()) ReadBack();
    return IndexIn(index, flags_.size()) ? flags_[size_t(index)] : 0;
  }
  // Single selection. An invalid index, for example -1, zeroes every flag but leaves the widget
  // untouched, so a later ReadBack takes the widget's selection back.
  void Select(int index) override {
    const bool valid = IndexIn(index, items_.size());
    if (HasWindow() && list_ && valid) {
      QSignalBlocker block(list_.data());
      list_->clearSelection();
      list_->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    }
    for (long& f : flags_) f = 0;
    if (valid) flags_[size_t(index)] = 1;
  }

private:
  // Rebuilds the rows from items_, then reselects the flagged ones; both arrays have the same
  // length, so item(i) exists.
  void FillItems() {
    if (!list_) return;
    QSignalBlocker block(list_.data());
    list_->clear();
    for (const TStr& t : items_) list_->addItem(sky::ToShownLine(t));
    for (size_t i = 0; i < flags_.size(); ++i)
      if (flags_[i]) list_->item(int(i))->setSelected(true);
  }
  QPointer<QListWidget> list_;
  std::vector<TStr> items_;
  std::vector<long> flags_;
};

} // namespace

ICtrlerBoolean* CreateCtrlerBoolean(TTView* owner, int32_t id, int value, TCtrlHandler handler) {
  return new TCtrlerBoolean(owner, id, value, std::move(handler));
}
ICtrlerSwitch* CreateCtrlerSwitch(TTView* owner, int32_t firstId, int count, int position, TCtrlHandler handler) {
  return new TCtrlerSwitch(owner, firstId, count, position, std::move(handler));
}
ICtrlerMenu* CreateCtrlerMenu(TTView* owner, int32_t id, TCtrlHandler handler) {
  return new TCtrlerMenu(owner, id, std::move(handler));
}
// Builds its own fixed-size drop-down instead of binding a template widget.
ICtrlerMenu* CreateCtrlerMenuGadget(TTView* owner, int32_t id, const TPnt& size, TCtrlHandler handler) {
  return new TCtrlerMenu(owner, id, size, std::move(handler));
}
ICtrlerList* CreateCtrlerList(TTView* owner, int32_t id, TCtrlHandler handler) {
  return new TCtrlerList(owner, id, std::move(handler));
}
