/*
 * Runs the compiler on the arguments after the program name, then lets the output stream settle
 * the final exit status.
 */
#include "scorewright/scorewright.h"

#include "io/standard_output.h"

#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    io::StandardOutput out;
    io::StandardOutput err(STDERR_FILENO);
    int status = scorewright::run(args, out, err);
    status = out.finish(status, "scorewright", err);
    err.flush();
    return status;
}
