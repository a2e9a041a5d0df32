/*
 * Passes the command line to blockpress::run and exits with its status.
 */
#include "sample_codec/blockpress.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // With err omitted, remarks go to io::discarded().
    int status = blockpress::run(args, std::cout);
    std::cout.flush();
    return status;
}
