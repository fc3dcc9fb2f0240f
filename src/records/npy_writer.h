// npy_writer: the NPY 1.0 layout numpy reads and memory-maps.
//
// A file is the magic "\x93NUMPY", the version bytes 1 and 0, the header's
// length as a little-endian 16-bit number, then the header: a Python dict
// literal, e.g. {'descr': '<f4', 'fortran_order': False, 'shape': (3, 1,
// 2560), }, padded with spaces and ended by '\n' so that the data starts at
// a multiple of 64 bytes. The data follows, C order (last index fastest),
// here always little-endian float32.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "signals/record_view.h"

namespace dalvo {

// The magic, version, length and header of a float32 array of this shape.
std::string npy_f32_header(std::span<const std::uint64_t> shape);

// A record as (leads, samples) little-endian float32 bytes, lead by lead:
// the C-order row of an array shaped (records, leads, samples).
std::string npy_f32_lead_major(const record_view& view);

}  // namespace dalvo
