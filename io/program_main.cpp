#include "io/program_main.h"

#include "io/standard_output.h"

#include <unistd.h>
#include <vector>

namespace io {

int program_main(int argc, char** argv, std::string_view program, RunFunction run) {
    std::vector<std::string> args(argv + 1, argv + argc);
    StandardOutput out;
    StandardOutput err(STDERR_FILENO);
    int status = run(args, out, err);
    status = out.finish(status, program, err);
    err.flush();
    return status;
}

} // namespace io
