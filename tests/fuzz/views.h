// The windows of an accepted ensemble, for the fuzz targets that read
// ensembles: the program opens the file and shows what it read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Opens the bytes as an ensemble file in a running program (made on the
// first call, on Qt's offscreen platform unless another is chosen) and
// shows the structure window of the top and of every macro and instrument
// in it, and every instrument's panel, drawn at their first place and
// scrolled to both ends of what they hold.
void ShowEnsembleWindows(const uint8_t* data, size_t size);

} // namespace fuzz
