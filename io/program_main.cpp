/*
 * Runs the program's function, prints its refusal if there is one, then flushes standard output
 * before the status is settled, since a refused write replaces that status.
 */
#include "io/program_main.h"

#include "io/standard_output.h"

#include <unistd.h>
#include <vector>

namespace io {

int program_main(int argc, char** argv, std::string_view program, RunOutcome run) {
    std::vector<std::string> args(argv + 1, argv + argc);
    StandardOutput out;
    StandardOutput err(STDERR_FILENO);
    int status = report(run(args, out, err), program, out, err);
    status = out.finish(status, program, err);
    err.flush();
    return status;
}

} // namespace io
