// The recent-files list of the File menu: the ensembles opened last, newest
// first, kept across runs.
#pragma once

#include "src/base/file.h"
#include "src/base/tools.h"
#include "src/volteon/commands.h"

#include <array>
#include <vector>

class IMenu;

class IFileMenu : public virtual IBase {
public:
  virtual void SetMenu(IMenu* menu) = 0;
  virtual void Add(IFileName* name) = 0;
  virtual void Remove(IFileName* name) = 0;
  // Entry index (0 the newest), or null past the list.
  virtual IFileName* Get(int32_t index) = 0;
};

namespace recent {
constexpr int32_t kMaxEntries = 8;
} // namespace recent

class TFileMenu : public TBase, public IFileMenu {
public:
  TFileMenu();
  ~TFileMenu() override;
  void SetMenu(IMenu* menu) override;
  void Add(IFileName* name) override;
  void Remove(IFileName* name) override;
  IFileName* Get(int32_t index) override;
  int32_t GetCount() const { return count_; }
  // What the menu shows of each path of a list: a path of up to
  // kLongestText characters whole; a longer one shortened in the middle:
  // its first folder, "...", and its last parts, as many as there is room
  // for, and never fewer than tell it apart from every other path of the
  // list (its folder and its name at least). projA/song.ens and
  // projB/song.ens read as two files.
  static std::vector<TStr> MenuTexts(const std::vector<TStr>& paths);
  static constexpr int32_t kLongestText = 60;

private:
  void ClearItems();
  void Rebuild();
  void Save();

  IMenu* menu_ = nullptr;
  std::array<EPtr<IFileName>, recent::kMaxEntries> entries_;
  int32_t count_ = 0;
};

IFileMenu* CreateFileMenu();
