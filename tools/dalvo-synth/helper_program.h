// helper_program: the subcommands dalvo-synth hands to its helper program.
//
// batch and merge-manifests need libcrypto (the manifests' SHA-256), serve
// needs cpp-httplib and the OpenSSL it is built with: several megabytes of
// mappings and their start-up for every run if dalvo-synth linked them.
// So they live in a program of their own, dalvo-synth-helper, which
// dalvo-synth executes in its own place (same process, descriptors and
// signals) when one of them is asked for. It is looked for at one place,
// relative to the running program, the same in the build tree and after
// `cmake --install`: <program's directory>/<helper_relative_path>.
#pragma once

#include <string>

namespace dalvo::synth {

// Where the helper is, as a path from the program's directory
// ("../libexec/dalvo/dalvo-synth-helper").
extern const char* const helper_relative_path;

// Runs the subcommand argv[0] with its arguments in the helper, which takes
// this process's place. Returns only when it cannot be started: then with
// status 1, having said why on standard error, naming the helper.
int run_in_helper(int argc, char** argv);

}  // namespace dalvo::synth
