#include "sample_codec/blockthaw.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = blockthaw::run(args, std::cout);
    std::cout.flush();
    return status;
}
