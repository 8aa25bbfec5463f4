// Type lookup: fall-through between categories, shared records, records
// without an entry and the records the audio driver supplies.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "src/mod/modul_def.h"
#include "src/engine/module_types.h"

namespace {

// Supplies the two driver records the lookup asks for: Audio In from GetAudioInModulDef, and Audio
// Out from GetAudioOutModulDef for the output count given at construction, so each case can try
// another count.
class TFakeDriver final : public IDriverModulDefs {
public:
  explicit TFakeDriver(int32_t outputs) : outputs_(outputs) {}
  const KModulDef* GetAudioInDef() const override { return GetAudioInModulDef(); }
  const KModulDef* GetAudioOutDef() const override { return GetAudioOutModulDef(outputs_); }

private:
  // Passed unchanged to GetAudioOutModulDef on every call; the cases below show that 4 gives no
  // Audio Out record while 1, 2 and 8 do.
  int32_t outputs_;
};

// The hook given to SetDriverDefsLookup is a free function, so the driver reaches it through this
// global; TearDown clears it so no driver outlives its test.
const IDriverModulDefs* currentDriver = nullptr;
// Ignores its module argument, so every module, and the null module Find passes, gets the same
// driver.
const IDriverModulDefs* DriverOf(const KSModul*) { return currentDriver; }

class FindModulDefTest : public ::testing::Test {
protected:
  // Both are reset so the next test starts with no driver hook, which
  // DriverTypesHaveNoRecordWithoutADriver depends on.
  void TearDown() override {
    currentDriver = nullptr;
    SetDriverDefsLookup(nullptr);
  }
  // The driver is held by pointer only, so it must stay alive for as long as Find is called with
  // it.
  void UseDriver(const IDriverModulDefs* driver) {
    currentDriver = driver;
    SetDriverDefsLookup(&DriverOf);
  }
  // Looks up with a null module; the driver records are still reached because DriverOf never reads
  // that argument.
  static const KModulDef* Find(int32_t category, int32_t index) {
    return FindModulDef(nullptr, category, index);
  }
  static const KModulDef* Find(TModuleType type) { return Find(type.category, type.type); }
  static const KModulDef* Macro() { return Find(kTypeMacro); }
};

// Each case asks for one pair and must get the very object another pair answers. For example {1,
// 300} falls from category 1 to 0 and then to the record at 4:0, {1, 2} lands on 0:2, and {9,
// 12345} stays in category 9 at index 0.
TEST_F(FindModulDefTest, MissingIndexesFallThroughToTheNextCategory) {
  struct TCase {
    int32_t category, index;   // asked for
    int32_t toCategory, toIndex;  // answered by
  };
  // Retired indexes and indexes outside the tables (the free indexes inside
  // them follow from the type list, below).
  const TCase cases[] = {
      {1, 2, 0, 2},    {1, 27, 0, 27},  {1, 199, 0, 199}, {0, 23, 4, 0},  {0, 200, 4, 0},
      {7, 15, 4, 0},   {0, -1, 4, 0},   {1, -5, 4, 0},    {7, -1, 4, 0},  {1, 23, 1, 23},
      {4, 77, 4, 0},   {4, -3, 4, 0},   {9, 12345, 9, 0}, {1, 300, 4, 0},
  };
  for (const TCase& c : cases) {
    // The target is found by lookup too, so identity is compared rather than contents; the ASSERT
    // keeps two nulls from counting as a match.
    const KModulDef* expected = Find(c.toCategory, c.toIndex);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(Find(c.category, c.index), expected) << c.category << ":" << c.index;
  }
  // Reached through the fall-through, 1:2 carries category 0's "+" record with its four inputs.
  EXPECT_STREQ(Find(1, 2)->name, "+");
  EXPECT_EQ(Find(1, 2)->inPorts->count, 4);
  EXPECT_STREQ(Find(1, 27)->name, "Sequencer");
  EXPECT_STREQ(Macro()->name, "Macro");
  EXPECT_STREQ(Find(kTypeInstrument)->name, "Instrument");
}

// The indexes no type constant names (src/engine/module_types.h) are free
// for new types: until one takes it, a free source index answers with the
// ordinary type of its index, and a free ordinary index with the macro.
TEST_F(FindModulDefTest, FreeIndexesFallThroughUntilATypeTakesThem) {
  // Linear scan of kAllModuleTypes; a pair counts as taken only if a constant equals it exactly.
  auto named = [](int32_t category, int32_t index) {
    for (TModuleType t : kAllModuleTypes)
      if (t == TModuleType{category, index}) return true;
    return false;
  };
  int32_t free = 0;
  // Each tuple names a category, how many indexes it has and where its free ones land: module
  // indexes go to the macro, source indexes go to the module type at the same index.
  for (const auto& [category, count, to] : {std::tuple{kCatModule, kModuleTypeCount, kCatMacro},
                                            std::tuple{kCatSource, kSourceTypeCount, kCatModule}}) {
    for (int32_t index = 0; index < count; ++index) {
      if (named(category, index)) continue;
      ++free;
      // The macro answers at index 0 for every free module index, while a free source index keeps
      // its own index in the module category.
      EXPECT_EQ(Find(category, index), Find(to, to == kCatMacro ? 0 : index))
          << category << ":" << index << " is free (no constant in src/engine/module_types.h) but has a record";
    }
  }
  // Guards against the loop passing vacuously if every index ever gets a constant.
  EXPECT_GT(free, 0);
}

// Unlike the cases above, these pairs, including negative indexes in categories 5 and 6 and
// unknown categories, fall through to nothing and answer null.
TEST_F(FindModulDefTest, CategoriesAndIndexesWithoutARecordAnswerNull) {
  const std::pair<int32_t, int32_t> cases[] = {{5, 4},  {6, 7},  {5, -1}, {6, -1}, {-1, 0},
                                               {2, 0},  {3, 0},  {8, 0},  {10, 0}, {100, 1},
                                               {5, 1000}};
  for (auto [category, index] : cases)
    EXPECT_EQ(Find(category, index), nullptr) << category << ":" << index;
}

// Mono and poly terminals share one record per kind and direction, so the record's port kind is
// the poly one even for the mono type.
TEST_F(FindModulDefTest, TerminalsHaveOneAudioAndOneEventRecordPerDirection) {
  EXPECT_EQ(Find(kTypeAudioMonoInTerminal), Find(kTypeAudioPolyInTerminal));
  EXPECT_EQ(Find(kTypeEventMonoInTerminal), Find(kTypeEventPolyInTerminal));
  EXPECT_NE(Find(kTypeAudioMonoInTerminal), Find(kTypeEventMonoInTerminal));
  EXPECT_EQ((*Find(kTypeAudioMonoInTerminal)->outPorts)[0].kind, kAudioPoly);
  EXPECT_EQ((*Find(kTypeEventMonoInTerminal)->outPorts)[0].kind, kEventPoly);
  EXPECT_STREQ((*Find(kTypeAudioPolyOutTerminal)->inPorts)[0].label, "Out");
  EXPECT_EQ((*Find(kTypeEventPolyOutTerminal)->inPorts)[0].kind, kEventPoly);
  EXPECT_FLOAT_EQ((*Find(kTypeEventPolyOutTerminal)->inPorts)[0].step, 0.01f);
  EXPECT_STREQ((*Find(kTypeEventMonoInTerminal)->outPorts)[0].help, "Output of the event in terminal.");
  // Category 5 indexes 0 to 3 all have records; index 4 is null, as the previous test shows.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Find(5, i)->eventOutputs, 0);
}

TEST_F(FindModulDefTest, SharedRecordsAnswerTheSameObject) {
  EXPECT_EQ(Find(kTypeLamp), Find(kTypeLampTwin));
  EXPECT_STREQ(Find(kTypeLamp)->name, "Lmp");
  EXPECT_EQ(Find(kTypeClockStartStop), Find(kTypeClockStartStopTwin));
  EXPECT_STREQ(Find(kTypeClockStartStop)->name, "Start");
}

// Indexes 0 to 5 and 6 to 11 repeat the same six names, and 12 and 13 are both "Switch 8", so only
// the index tells them apart.
TEST_F(FindModulDefTest, SwitchesAreFoundByIndex) {
  const char* const names[15] = {"Switch 1", "Switch 2", "Switch 3", "Switch 4", "Switch 5",
                                 "Switch 6", "Switch 1", "Switch 2", "Switch 3", "Switch 4",
                                 "Switch 5", "Switch 6", "Switch 8", "Switch 8", "Sw. 2x2"};
  for (int32_t i = 0; i < 15; ++i) EXPECT_STREQ(Find(7, i)->name, names[i]) << i;
  EXPECT_EQ(Find(kTypeAudioSwitch6)->inPorts->count, 6);
  EXPECT_EQ((*Find(kTypeEventSwitch1)->inPorts)[0].kind, kEventPoly);
}

// With no hook set, neither the driver type nor the source-category index with the same number has
// a record.
TEST_F(FindModulDefTest, DriverTypesHaveNoRecordWithoutADriver) {
  for (TModuleType index : {kTypeOldAudioOutA, kTypeOldAudioOutB, kTypeOldAudioOutC, kTypeAudioIn, kTypeAudioOut}) {
    EXPECT_EQ(Find(index), nullptr) << index.type;
    EXPECT_EQ(Find(kCatSource, index.type), nullptr) << index.type;
  }
}

// The input labels are tune, level and then one per output, so 1, 2 and 8 outputs give 3, 4 and 10
// inputs, with 4, 7 and 25 state words.
TEST_F(FindModulDefTest, DriverTypesTakeTheDriversRecords) {
  struct TCase {
    int32_t outputs;
    std::vector<const char*> inLabels;  // empty: no Audio Out record
    int32_t stateWords;
  };
  const TCase cases[] = {
      {1, {"Tun", "Lvl", "In"}, 4},
      {2, {"Tun", "Lvl", "L", "R"}, 7},
      {4, {}, 0},
      {8, {"Tun", "Lvl", "1", "2", "3", "4", "5", "6", "7", "8"}, 25},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.outputs) + " outputs");
    // The driver lives only in this loop body; UseDriver repoints the global each time, so no case
    // sees the previous driver.
    TFakeDriver driver(c.outputs);
    UseDriver(&driver);
    const KModulDef* in = Find(kTypeAudioIn);
    ASSERT_NE(in, nullptr);
    EXPECT_STREQ(in->name, "Audio In");
    EXPECT_EQ(in->picture, 8001);
    EXPECT_EQ(in->inPorts->count, 0);
    ASSERT_EQ(in->outPorts->count, 2);
    EXPECT_STREQ((*in->outPorts)[0].label, "L");
    EXPECT_STREQ((*in->outPorts)[1].label, "R");
    EXPECT_EQ(in->stateWords, 6);
    EXPECT_EQ(in->startsMono, 1);
    // The three old Audio Out types and the current one all answer the same driver record.
    for (TModuleType index : {kTypeOldAudioOutA, kTypeOldAudioOutB, kTypeOldAudioOutC, kTypeAudioOut}) {
      const KModulDef* out = Find(index);
      if (c.inLabels.empty()) {
        EXPECT_EQ(out, nullptr) << index.type;
        continue;
      }
      ASSERT_NE(out, nullptr) << index.type;
      EXPECT_STREQ(out->name, "Audio Out");
      EXPECT_EQ(out->picture, 8010);
      EXPECT_EQ(out->stateWords, c.stateWords);
      EXPECT_EQ(out->startsMono, 1);
      EXPECT_EQ(out->nameIsUser, 0);
      ASSERT_EQ(out->inPorts->count, int32_t(c.inLabels.size()));
      for (size_t i = 0; i < c.inLabels.size(); ++i)
        EXPECT_STREQ((*out->inPorts)[int32_t(i)].label, c.inLabels[i]);
      EXPECT_EQ((*out->inPorts)[0].index, 118);  // tune
      EXPECT_EQ((*out->inPorts)[1].index, 43);   // master level
      EXPECT_EQ(out->audioInputs, c.outputs);
    }
    EXPECT_EQ(Find(kCatSource, kTypeAudioIn.type), in);  // a missing source index reaches the driver too
  }
}

}  // namespace
