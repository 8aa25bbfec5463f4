#include "src/volteon/recent.h"

#include "pc/sky/mdi.h"
#include "pc/sky/menu.h"
#include "src/base/settings.h"

#include <string>
#include <vector>

namespace {
TStr EntrySetting(int32_t n) { return FormatStr("File%d", int(n)); }

// The parts of a path between its separators; a leading "/" is kept apart.
std::vector<std::string> PartsOf(const std::string& path) {
  std::vector<std::string> parts;
  size_t from = path.empty() || path[0] != '/' ? 0 : 1;
  while (from <= path.size()) {
    size_t end = path.find('/', from);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(from, end - from));
    from = end + 1;
  }
  return parts;
}

// The last n parts joined again.
std::string Tail(const std::vector<std::string>& parts, size_t n) {
  std::string tail;
  for (size_t i = parts.size() - n; i < parts.size(); ++i) tail += (tail.empty() ? "" : "/") + parts[i];
  return tail;
}
} // namespace

TFileMenu::TFileMenu() {
  for (auto& e : entries_) e = EPtr<IFileName>(CreateFileName());
  for (int32_t n = 1; n <= recent::kMaxEntries; ++n) {
    TStr path = ReadSettingStr(EntrySetting(n), TStr());
    if (path.IsEmpty()) break;
    // A stored entry names a file whether or not it is there now (a file
    // that is gone is said to be when chosen).
    entries_[size_t(count_++)]->SetFilePath(path);
  }
}

TFileMenu::~TFileMenu() {
  DestructorBody([&] { Save(); });
}

void TFileMenu::SetMenu(IMenu* menu) {
  menu_ = menu;
  Rebuild();
}

void TFileMenu::Add(IFileName* name) {
  if (!name) return;
  ClearItems();
  int32_t found = -1;
  for (int32_t k = 0; k < count_ && found < 0; ++k)
    if (entries_[size_t(k)]->IsEqual(*name)) found = k;
  int32_t last = found;
  if (found < 0) {
    if (count_ < recent::kMaxEntries) ++count_;
    last = count_ - 1;
  }
  // Entries above the place move down one; the oldest falls out of a full list.
  for (int32_t k = last; k > 0; --k) entries_[size_t(k)]->Assign(*entries_[size_t(k - 1)]);
  entries_[0]->Assign(*name);
  Rebuild();
}

void TFileMenu::Remove(IFileName* name) {
  ClearItems();
  for (int32_t k = 0; name && k < count_; ++k) {
    if (!entries_[size_t(k)]->IsEqual(*name)) continue;
    for (int32_t j = k; j + 1 < count_; ++j) entries_[size_t(j)]->Assign(*entries_[size_t(j + 1)]);
    --count_;
    break;
  }
  Rebuild();
}

IFileName* TFileMenu::Get(int32_t index) {
  return index >= 0 && index < count_ ? entries_[size_t(index)].Get() : nullptr;
}

std::vector<TStr> TFileMenu::MenuTexts(const std::vector<TStr>& paths) {
  std::vector<std::vector<std::string>> parts;
  for (const TStr& p : paths) parts.push_back(PartsOf(p.Std()));
  std::vector<TStr> texts;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string path = paths[i].Std();
    const std::vector<std::string>& own = parts[i];
    if (path.size() <= size_t(kLongestText) || own.size() <= 2) {
      texts.push_back(paths[i]);
      continue;
    }
    // The fewest last parts, the file's folder and name at least, that no
    // other entry ends with: what tells this entry apart.
    size_t n = 2;
    auto shared = [&](size_t k) {
      for (size_t j = 0; j < parts.size(); ++j)
        if (j != i && parts[j].size() >= k && paths[j] != paths[i] && Tail(parts[j], k) == Tail(own, k)) return true;
      return false;
    };
    while (n < own.size() && shared(n)) ++n;
    const size_t telling = n;
    const std::string head = (path[0] == '/' ? "/" : "") + own.front() + "/.../";
    // As many more parts as the text has room for.
    while (n + 1 < own.size() && head.size() + Tail(own, n + 1).size() <= size_t(kLongestText)) ++n;
    std::string text = head + Tail(own, n);
    // Past what an item shows, the folder that tells the entry apart and
    // its name stay; what lies between them goes.
    if (text.size() > size_t(menu::kMaxTextLength) && telling > 2 && telling < own.size())
      text = head + own[own.size() - telling] + "/.../" + own.back();
    texts.push_back(text.size() >= path.size() ? paths[i] : TStr(text));
  }
  return texts;
}

void TFileMenu::ClearItems() {
  if (!menu_) return;
  for (int32_t id = recent::kSeparatorId; id < recent::kFirstEntryId + recent::kMaxEntries; ++id)
    menu_->DeleteItem(id, menu::kByCommand);
}

void TFileMenu::Rebuild() {
  if (!menu_) return;
  // Each item goes just before Exit: the newest stays on top, the separator
  // right above Exit.
  std::vector<TStr> paths;
  for (int32_t i = 0; i < count_; ++i) paths.push_back(entries_[size_t(i)]->GetPath());
  const std::vector<TStr> texts = MenuTexts(paths);
  for (int32_t i = 0; i < count_; ++i)
    menu_->InsertItem(cmd::kExit, recent::kFirstEntryId + i, MenuLiteral(texts[size_t(i)]), menu::kByCommand);
  if (count_ > 0) menu_->InsertSeparator(cmd::kExit, recent::kSeparatorId, menu::kByCommand);
}

void TFileMenu::Save() {
  // The list is one value: this run's whole, or nothing of it, never its
  // first lines over the longer list of a copy that ended before.
  TSettingsGroup list;
  for (int32_t n = 1; n <= recent::kMaxEntries; ++n) DeleteSetting(EntrySetting(n));
  for (int32_t i = 0; i < count_; ++i) WriteSettingStr(EntrySetting(i + 1), entries_[size_t(i)]->GetPath());
}

IFileMenu* CreateFileMenu() { return new TFileMenu(); }
