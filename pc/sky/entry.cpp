#include "pc/sky/entry.h"

#include "pc/sky/guithread.h"

#include <string>

namespace sky {

namespace {
std::function<void(EntryKind)>& TheProbe() {
  static std::function<void(EntryKind)> probe;
  return probe;
}
} // namespace

void detail::Probe(EntryKind kind) {
  if (const auto& probe = TheProbe()) probe(kind);
}

void SetEntryProbe(std::function<void(EntryKind)> probe) { TheProbe() = std::move(probe); }

void ShowLastErrorLater() {
  const std::string text = LastError()->Expand().Std();
  PostToGui([text] {
    TParamStr message{TStr(text)};
    ShowMessage(&message, 0);
  });
}

} // namespace sky
