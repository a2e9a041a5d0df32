/*
 * Passes the command-line arguments to `run`, then flushes standard output before returning its
 * status.
 */
#include "scorescribe/scorescribe.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = scorescribe::run(args, std::cout);
    std::cout.flush();
    return status;
}
