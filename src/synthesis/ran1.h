// ran1: the one source of randomness of a synthesis run.
//
// A multiplicative congruential generator (s <- 16807 s mod 2^31 - 1, by
// Schrage's splitting) whose outputs pass through a 32-word shuffle table.
// The seed word and the table belong to the caller's ecg_gen, so two engines
// never share a stream.
#pragma once

#include <cstdint>

#include "synthesis/ecg_gen.h"

namespace dalvo {

// The largest value ran1 ever returns: 0.99999988 rounded to single
// precision, 1 - 2^-23. 1.0 itself is never returned.
inline constexpr float ran1_max = 0.99999988079071044921875f;

// One draw, strictly inside (0, 1). A seed word <= 0, or any seed word while
// the table has never been filled (iy == 0), first refills the table: from
// -s when s is negative, otherwise from 1. A positive seed word with a filled
// table continues the current stream.
float ran1(std::int64_t& seed, ran1_state& state);

}  // namespace dalvo
