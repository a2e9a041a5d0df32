// The BRR sample file as the game takes it: a length word that counts the bytes after it, a
// whole number of 9-byte blocks, at least one, the end flag on the last block and on no other.
#pragma once

#include "sample_rules/fault.h"
#include "sample_rules/words.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sample_rules {

struct SampleFile {
    std::string path;
    std::vector<std::uint8_t> bytes; // the length word, then the blocks
    std::size_t blocks = 0;
    bool loops = false; // the last block carries the loop flag

    std::int64_t size() const { return static_cast<std::int64_t>(bytes.size()); }
    std::size_t length() const { return bytes.size() - formats::kGameWordSize; }
};

// The file's bytes checked; `path` names it in the messages.
io::Expected<SampleFile> check_sample_file(std::string path, std::vector<std::uint8_t> bytes);

// Reads and checks the file.
io::Expected<SampleFile> read_sample_file(const std::string& path);

// A file in the loop-header form, read, its loop point taken out and its word made the
// length word the image keeps, then checked.
struct HeaderedSample {
    SampleFile sample;
    std::uint16_t loop = 0;
};
io::Expected<HeaderedSample> read_loop_header_file(const std::string& path);

using GivenWords = std::array<std::optional<Word>, kWordKinds>;

// The words in PATH.loop, PATH.pitch and PATH.ADSR where such files exist, each 2 bytes;
// `given` holds those from options already, which a file does not replace.
io::Expected<void> read_words_beside(const std::string& path, GivenWords& given);

} // namespace sample_rules
