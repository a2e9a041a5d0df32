/*
 * Hands scorewright's program description to the shared entry point, returning its status.
 */
#include "scorewright/scorewright.h"

#include "io/program_main.h"

int main(int argc, char** argv) {
    return io::program_main(argc, argv, scorewright::program());
}
