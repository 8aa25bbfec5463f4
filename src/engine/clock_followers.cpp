/*
 * Keeps a fixed-size list of records that follow the clock, each with a tick and a run routine,
 * and hands a clock value to every voice of every listed record through one of the two. Adding a
 * listed record again returns true without making a second entry, and removing one shifts the
 * later entries down, so the order of addition is kept.
 */
#include "src/engine/clock_followers.h"

#include <algorithm>

namespace {

struct TFollower {
  TEngineRecord* record = nullptr;
  TEventRoutine tick = nullptr;
  TEventRoutine run = nullptr;
};

struct TFollowers {
  TFollower list[kMaxClockFollowers];
  int32_t count = 0;
};

TFollowers& Followers() {
  static TFollowers followers;
  return followers;
}

// Sends a value to every voice of each follower through one of its routines.
void Tell(TEventRoutine TFollower::*routine, float value) {
  TFollowers& f = Followers();
  for (int32_t i = 0; i < f.count; ++i) {
    const TFollower& one = f.list[i];
    for (int32_t v = 0; v < one.record->voices; ++v) (one.*routine)(one.record, v, value);
  }
}

} // namespace

bool AddClockFollower(TEngineRecord* record, TEventRoutine tick, TEventRoutine run) {
  TFollowers& f = Followers();
  if (!record || !tick || !run) return false;
  TFollower* end = f.list + f.count;
  // The duplicate check comes before the size check, so re-adding a listed record succeeds even
  // when the list is full.
  if (std::find_if(f.list, end, [record](const TFollower& x) { return x.record == record; }) != end) return true;
  if (f.count >= kMaxClockFollowers) return false;
  f.list[f.count++] = {record, tick, run};
  return true;
}

void RemoveClockFollower(TEngineRecord* record) {
  TFollowers& f = Followers();
  TFollower* end = f.list + f.count;
  TFollower* at = std::find_if(f.list, end, [record](const TFollower& x) { return x.record == record; });
  if (at == end) return;
  std::copy(at + 1, end, at);
  f.list[--f.count] = {};
}

void TellClockFollowersTick(float tickNumber) { Tell(&TFollower::tick, tickNumber); }
void TellClockFollowersRun(float running) { Tell(&TFollower::run, running); }
