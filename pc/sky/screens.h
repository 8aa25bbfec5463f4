// Window places kept in the settings, bounded to the screens as they are
// now: a hand-edited or damaged value must neither make a window larger than
// any screen (the window system then spends minutes laying it out) nor put it
// where the user cannot reach it.
#pragma once

#include <QRect>

#include <cstdint>

namespace sky {

// How much of a window must lie on a screen, along its top edge, for the
// user to grab it.
constexpr int kMinReachableW = 40, kMinReachableH = 16;

// A coordinate or size as stored (the 32-bit value of the setting), cut to a
// range in which sums and differences of two of them cannot overflow.
int StoredCoordinate(uint32_t stored);

// The rectangle that the usable areas of all screens span; empty without a
// screen.
QRect ScreensSpan();

// Whether a window placed at r can be grabbed: its top edge lies on a
// screen, with enough of the window beside it on that screen.
bool IsReachable(const QRect& r);

// The place a window with the stored place gets: its size between the
// minimum and what the screens span, and where it is as large as they span
// (along either side), at their edge so that it lies whole on them; where
// that place cannot be reached, the fallback's position on the primary
// screen (moved in so that the window fits there as far as its size
// allows). Without a screen the stored place is only bounded by the
// minimum.
QRect BoundedPlace(const QRect& stored, const QPoint& fallback, const QSize& minimum);

} // namespace sky
