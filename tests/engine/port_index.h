// A module's ports found by their labels, for tests that wire modules by name.
#pragma once

#include "src/mod/mod.h"

#include <gtest/gtest.h>

namespace rig {

inline int32_t InIndex(KSModul* m, const char* label) {
  for (int32_t i = 0; i < m->GetInPortCount(); ++i)
    if (m->GetInPort(i)->GetLabel() == TStr(label)) return i;
  ADD_FAILURE() << "no in-port " << label;
  return 0;
}

inline int32_t OutIndex(KSModul* m, const char* label) {
  for (int32_t i = 0; i < m->GetOutPortCount(); ++i)
    if (m->GetOutPort(i)->GetLabel() == TStr(label)) return i;
  ADD_FAILURE() << "no out-port " << label;
  return 0;
}

}  // namespace rig
