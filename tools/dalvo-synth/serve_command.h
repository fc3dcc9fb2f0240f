// serve_command: `dalvo-synth serve`, the live monitor in a browser.
#pragma once

namespace dalvo::synth {

// argv[0] is "serve"; returns the exit status.
int run_serve_command(int argc, char** argv);

}  // namespace dalvo::synth
