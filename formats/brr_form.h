// The two forms a BRR sample file comes in. Both are a 2-byte little-endian word and then the
// 9-byte blocks, so they are the same size and nothing in the bytes tells them apart: the
// form is always said by whoever names the file.
//   length:      the word counts the bytes after it (this toolkit's own files, the game's)
//   loop_header: the word is the loop point, the loop block's byte offset from the first
//                block (the interchange form sample packs are kept in)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace formats {

enum class BrrForm { length, loop_header };

// The form's name as a manifest writes it: "length" or "loop-header".
std::string_view brr_form_name(BrrForm form);
std::optional<BrrForm> brr_form_named(std::string_view name);

struct LengthFormFile {
    std::vector<std::uint8_t> bytes;   // the length word, then the blocks
    std::optional<std::uint16_t> loop; // the loop point a loop header held
};

// A file of the given form in the length form, the loop point taken out of a loop header. A
// file shorter than the word is returned as it is; a length past 0xFFFF keeps its low bits.
LengthFormFile to_length_form(std::vector<std::uint8_t> file, BrrForm form);

// A file in the length form written in the given form; `loop` is the loop header's word.
std::vector<std::uint8_t> in_brr_form(std::span<const std::uint8_t> length_form_file, BrrForm form,
                                      std::uint16_t loop);

} // namespace formats
