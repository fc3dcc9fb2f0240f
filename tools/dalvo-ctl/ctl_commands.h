// ctl_commands: what each dalvo-ctl command does, from parsed options to
// printed results and written files.
#pragma once

#include "ctl_failure.h"
#include "ctl_options.h"

namespace dalvo {

// Runs the command. Results go to standard output, the generate summary to
// standard error; failures throw ctl_failure.
exit_status run_ctl_command(const ctl_options& options);

}  // namespace dalvo
