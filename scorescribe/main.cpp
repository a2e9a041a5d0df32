#include "scorescribe/scorescribe.h"

#include "io/program_main.h"

int main(int argc, char** argv) {
    return io::program_main(argc, argv, scorescribe::program());
}
