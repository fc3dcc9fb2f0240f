// score_command: `dalvo-synth score`, a detector's beat annotations scored
// against a reference, record by record and gross over all records. The
// reading and the comparison are in the records library
// (records/annotation_reader.h, records/scoring.h); here are the command
// line, the sampling rates of the records and the table or JSON printed.
#pragma once

namespace dalvo::synth {

// argv[0] is the subcommand's name. Returns the exit status: 0 when every
// pair was scored, 1 when a file cannot be read, 2 for a usage error
// (options, or a sampling rate missing or differing between records).
int run_score_command(int argc, char** argv);

}  // namespace dalvo::synth
