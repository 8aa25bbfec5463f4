// Records that follow the system clock: on every tick the clock sends its
// tick number to each voice of a follower through the follower's tick
// routine, and when it starts or stops its run state (1 or 0) through its
// run routine. The model makes a module a follower while nothing else
// clocks it. The lists are edited under the engine lock.
#pragma once

#include "src/engine/engine.h"

#include <cstdint>

constexpr int32_t kMaxClockFollowers = 400;

// The record follows the system clock through the two routines (once,
// however often it is added); false when the list is full.
bool AddClockFollower(TEngineRecord* record, TEventRoutine tick, TEventRoutine run);
// The record no longer follows the clock (nothing when it does not).
void RemoveClockFollower(TEngineRecord* record);
// The clock's side: a tick with its number, a start (1) or a stop (0).
void TellClockFollowersTick(float tickNumber);
void TellClockFollowersRun(float running);
