// Why a run is refused. Every refusal is one message on standard error, exit status -1 and
// the image as it was, byte for byte.
#pragma once

#include "io/refusal.h"

#include <string>

namespace sample_rules {

enum class Fault {
    command_line,      // an unknown option, a missing or bad value, a missing argument
    sample_number,     // -s outside 1 to 62
    unreadable,        // the sample file, a word file beside it or the image cannot be read
    file_size,         // a length word that disagrees with the file; a word file not 2 bytes
    partial_block,     // a length that is no whole number of 9-byte blocks
    no_block,          // a length word of 0
    early_end,         // a block before the last carries the end flag
    no_end,            // the last block lacks it
    loop_point,        // a loop word that is no block's start inside the sample
    loop_without_flag, // --loop for a sample whose last block has no loop flag
    flag_without_loop, // a looping sample without a loop word from any source
    image_too_small,   // the image ends before its music tables do
    no_place,          // -o same for a sample whose pointer is 0
    no_fit,            // -o same and the new sample is larger than the old one
    unreachable,       // bytes the HiROM pointer cannot reach: offset 0, or past 0x3FFFFF
    past_image_end,    // bytes past the end of the image
    own_entries,       // the data would cover the sample's own table entries
    overlap,           // the data would change a region of the map (without --force)
};

// Refusal{fault, message} makes one of these, through refusal_for.
using Refusal = io::Refusal;

// The message on standard error, under the shared cause the fault is one of.
io::Refusal refusal_for(Fault fault, std::string message);

// The same for a file that could not be used: the system's reason for errno error follows
// on standard error ("samplewright: PATH: REASON").
io::Refusal refusal_for(Fault fault, std::string message, std::string path, int error);

} // namespace sample_rules
