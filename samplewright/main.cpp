/*
 * Hands the arguments after the program name to run, then lets out.finish settle the exit status
 * before standard error is flushed.
 */
#include "samplewright/samplewright.h"

#include "io/standard_output.h"

#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    io::StandardOutput out;
    io::DescriptorBuffer error_buffer(STDERR_FILENO);
    std::ostream err(&error_buffer);
    int status = samplewright::run(args, out, err);
    status = out.finish(status, "samplewright", err);
    err.flush();
    return status;
}
