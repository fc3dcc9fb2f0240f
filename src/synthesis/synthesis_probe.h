// synthesis_probe: a look inside one run, for tests and diagnostics.
//
// The reference vectors of the synthesis carry checksums of the intermediate
// stages (RR series, its expansion, the z record), so that a divergence can be
// located. A probe receives each of them once, in that order, while the run
// still holds them.
#pragma once

#include <functional>
#include <span>

#include "synthesis/ecg_gen.h"

namespace dalvo {

enum class synthesis_stage { rr, rrpc, z };

using stage_probe = std::function<void(synthesis_stage, std::span<const double>)>;

// generate_signal with a probe (nullptr: none), filling `truth` or feeding
// `observer` when given.
ecg_signal run_synthesis(ecg_gen& g, const stage_probe* probe, sample_truth* truth = nullptr,
                         sample_observer* observer = nullptr);

}  // namespace dalvo
