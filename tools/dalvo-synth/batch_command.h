// batch_command: the `batch` and `merge-manifests` subcommands of
// dalvo-synth. The work is in the batch library (records/batch_*.h); here
// are the command line, the progress bar and the summary.
#pragma once

namespace dalvo::synth {

// argv[0] is the subcommand's name. Returns the exit status: 0 when every
// record was written, 1 when one or more failed, 2 for a usage error.
int run_batch_command(int argc, char** argv);

// `merge-manifests DIR`: 0 when the parts joined, 1 when they do not, 2 for
// a usage error.
int run_merge_command(int argc, char** argv);

}  // namespace dalvo::synth
