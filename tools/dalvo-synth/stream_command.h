// stream_command: `dalvo-synth stream`, the rhythm model's ECG for as long as
// it is wanted, on standard output or into a file.
#pragma once

namespace dalvo::synth {

// argv[0] is "stream"; returns the exit status.
int run_stream_command(int argc, char** argv);

}  // namespace dalvo::synth
