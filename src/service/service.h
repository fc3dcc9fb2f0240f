// service: the dalvo program from start-up to the orderly shutdown.
#pragma once

namespace dalvo {

// Runs the service with the command line of main; returns the exit status
// (0 after the orderly shutdown; a failed assertion exits with 255 itself).
int run_service(int argc, char** argv);

}  // namespace dalvo
