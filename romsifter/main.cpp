/*
 * Hands the arguments after the program name to run and exits with the status that finish returns.
 */
#include "romsifter/romsifter.h"

#include "formats/standard_output.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    formats::StandardOutput out;
    formats::StandardError err;
    int status = romsifter::run(args, out, err);
    return out.finish(status, "romsifter", err);
}
