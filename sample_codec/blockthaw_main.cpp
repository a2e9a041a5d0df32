/*
 * Hands the arguments after the program name to blockthaw::run and exits with the status
 * out.finish returns.
 */
#include "sample_codec/blockthaw.h"

#include "formats/standard_output.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    formats::StandardOutput out;
    formats::StandardError err;
    int status = blockthaw::run(args, out);
    return out.finish(status, "blockthaw", err);
}
