// stream_command: `dalvo-synth stream`, the rhythm model's ECG for as long as
// it is wanted, on standard output or into a file.
#pragma once

namespace dalvo::synth {

// argv[0] is "stream"; returns the exit status. SIGINT, SIGTERM and SIGHUP
// end the stream.
int run_stream_command(int argc, char** argv);

// The same with `standard_output` in place of descriptor 1 and no signal
// handling: the stream ends when `stop` becomes readable (-1: never). Time
// is the system-call table's (common/system_calls.h), so a test can run a
// real-time stream on a virtual clock.
int run_stream_command(int argc, char** argv, int standard_output, int stop);

}  // namespace dalvo::synth
