/*
 * Turns a BRR sample file and the word files beside it into checked values, or into a refusal that
 * carries the message to print. Both sample readers share one bounded read and end in the same
 * check of the bytes; the loop-header reader first converts its bytes to the length-word form, so
 * the rules on length, blocks and end flag stand in one place. The first check that fails decides
 * the refusal. The side words are read by a separate call, which fills only the slots still empty.
 */
#include "sample_rules/sample_file.h"

#include "formats/brr.h"
#include "formats/brr_form.h"
#include "formats/bytes.h"
#include "formats/sound_file.h"
#include "io/file_io.h"
#include "io/text_format.h"

#include <filesystem>

namespace sample_rules {

namespace {

using formats::kBrrBlockSize;

// The largest file a length word can describe.
constexpr std::size_t kMaxSampleFile = formats::kGameWordSize + formats::kGameWordMax;

Refusal refuse(Fault fault, std::string message) {
    return refusal_for(fault, std::move(message));
}

// The header is a block's first byte: block 0 has it at byte 2, block 1 at byte 11. The index is
// not checked, so the caller must know that the block exists.
std::uint8_t header_of(const std::vector<std::uint8_t>& bytes, std::size_t block) {
    return bytes[formats::kGameWordSize + block * kBrrBlockSize];
}

// blocks: block* last-block, where only the last carries the end flag
io::Expected<void> check_blocks(const SampleFile& sample) {
    const char* path = sample.path.c_str();
    // Written as k + 1 < blocks to leave the last block out without subtracting: with one block
    // the loop does not run.
    for (std::size_t k = 0; k + 1 < sample.blocks; ++k)
        if (header_of(sample.bytes, k) & formats::kBrrEndFlag)
            return refuse(
                Fault::early_end,
                io::format("\nBlock %zu of %zu in the sample file '%s' (byte %zu after the "
                           "length word) carries the end flag; only the last block may.\n",
                           k + 1, sample.blocks, path, k * kBrrBlockSize));
    // Needs at least one block, or the subtraction wraps round; check_sample_file refuses an empty
    // sample before it calls this.
    std::size_t last = sample.blocks - 1;
    if (!(header_of(sample.bytes, last) & formats::kBrrEndFlag))
        return refuse(
            Fault::no_end,
            io::format("\nThe last block of the sample file '%s' (block %zu, byte %zu after "
                       "the length word) lacks the end flag.\n",
                       path, sample.blocks, last * kBrrBlockSize));
    return {};
}

// What the first bytes of a file name it, when they name a sound file rather than a sample:
// what its maker called it, since blockpress reads it whatever its container holds.
const char* audio_kind(const std::vector<std::uint8_t>& bytes) {
    const formats::SoundFormat* format = formats::sound_format_of(bytes);
    return format != nullptr ? format->name : nullptr;
}

// A sound file given where a sample belongs: the command that makes the sample of it.
Refusal refuse_audio(const std::string& path, const char* kind) {
    std::string brr = std::filesystem::path(path).replace_extension(".brr").string();
    // A sound file already named 05.brr would otherwise be told to encode onto itself; the command
    // names 05.brr.brr instead.
    if (brr == path) brr += ".brr";
    return refuse(Fault::file_size,
                  io::format("\nThe sample file '%s' is %s, not a BRR sample: encode it with "
                             "blockpress first: blockpress -q %s %s\n",
                             path.c_str(), kind, path.c_str(), brr.c_str()));
}

} // namespace

io::Expected<SampleFile> check_sample_file(std::string path, std::vector<std::uint8_t> bytes) {
    // Points into the string of `path`, so it must not be used once `path` has been moved into the
    // sample below.
    const char* name = path.c_str();
    if (bytes.size() < formats::kGameWordSize)
        return refuse(
            Fault::file_size,
            io::format("\nThe sample file '%s' is %zu bytes long, too short for its 2-byte "
                       "length word.\n",
                       name, bytes.size()));
    // Read only after the size check above, since it takes two bytes, the low one first: 12 00 is
    // 18, two blocks.
    std::size_t length = formats::load_u16le(bytes.data());
    std::size_t after = bytes.size() - formats::kGameWordSize;
    // The sound file test counts only when the length word is wrong. A sample whose first bytes
    // happen to look like a sound file still passes if its length agrees, and a real sound file
    // gets the more helpful message.
    if (const char* kind = audio_kind(bytes); kind != nullptr && length != after)
        return refuse_audio(path, kind);
    if (length != after)
        return refuse(
            Fault::file_size,
            io::format("\nThe sample file '%s' holds %zu bytes after its length word, but "
                       "the word says %zu.\n",
                       name, after, length));
    // Zero is a multiple of 9 and would pass the next test, so it is refused here.
    if (length == 0)
        return refuse(Fault::no_block,
                      io::format("\nThe sample file '%s' holds no block.\n", name));
    if (length % kBrrBlockSize != 0)
        return refuse(
            Fault::partial_block,
            io::format("\nThe sample file '%s' holds %zu bytes after its length word, not a "
                       "whole number of 9-byte blocks.\n",
                       name, length));
    // From here on the length is a nonzero multiple of 9, so the division is exact: 27 bytes give
    // 3 blocks. The loop flag stays false until the blocks have been checked.
    SampleFile sample{std::move(path), std::move(bytes), length / kBrrBlockSize, false};
    if (auto checked = check_blocks(sample); !checked) return checked.refusal();
    sample.loops = (header_of(sample.bytes, sample.blocks - 1) & formats::kBrrLoopFlag) != 0;
    return sample;
}

namespace {

// The file named, or the side file beside it, when it is no regular file: nothing waits on
// a FIFO or reads a device. A directory also gets the system's reason ("Is a directory").
Refusal not_regular(const char* what, const std::string& path, int error) {
    std::string message =
        io::format("\nThe %s file '%s' is not a regular file!\n", what, path.c_str());
    // An error number of 0 means there is no system reason to add, so the message stands alone.
    if (error == 0) return refuse(Fault::unreadable, std::move(message));
    return refusal_for(Fault::unreadable, std::move(message), path, error);
}

// A word file beside the sample file: its word, nothing when there is none, or the refusal.
io::Expected<std::optional<Word>> word_beside(const WordEntry& row, const std::string& beside) {
    std::string name(row.name);
    // One byte above the word's size is asked for, so that a longer file is not taken for a 2-byte
    // one.
    io::SmallFile file = io::read_small_file(beside, formats::kGameWordSize + 1);
    switch (file.status) {
    case io::SmallFileStatus::absent:
        // A missing side file is no failure: the empty optional leaves the word open.
        return std::optional<Word>();
    case io::SmallFileStatus::not_regular:
        return not_regular(name.c_str(), beside, file.error);
    case io::SmallFileStatus::unreadable:
        return refusal_for(
            Fault::unreadable,
            io::format("\nUnable to read the %s file '%s'!\n", name.c_str(), beside.c_str()),
            beside, file.error);
    case io::SmallFileStatus::ok:
        break;
    }
    // Tested before the word is loaded, so an empty or one-byte file is refused rather than read
    // past its end.
    if (file.size != formats::kGameWordSize)
        return refuse(Fault::file_size,
                      io::format("\nThe %s file '%s' is %lld bytes long, not the 2 bytes of one "
                                 "word.\n",
                                 name.c_str(), beside.c_str(), static_cast<long long>(file.size)));
    // The path goes along as the word's origin, for word_origin to quote in messages.
    return std::optional<Word>(
        Word{formats::load_u16le(file.bytes.data()), WordSource::file, beside});
}

} // namespace

namespace {

io::Expected<std::vector<std::uint8_t>> read_bytes(const std::string& path) {
    // One byte more than the largest file tells a longer file from it.
    io::SmallFile file = io::read_small_file(path, kMaxSampleFile + 1);
    if (file.status == io::SmallFileStatus::not_regular)
        return not_regular("sample", path, file.error);
    // Unlike a side file, the sample itself must exist, so an absent file is refused here together
    // with an unreadable one.
    if (file.status != io::SmallFileStatus::ok)
        return refusal_for(Fault::unreadable,
                           io::format("\nUnable to read sample file '%s'!\n", path.c_str()), path,
                           file.error);
    if (file.size > std::int64_t(kMaxSampleFile))
        return refuse(
            Fault::file_size,
            io::format("\nThe sample file '%s' is %lld bytes long, more than a length word "
                       "can count (2 + 65535).\n",
                       path.c_str(), static_cast<long long>(file.size)));
    // A member of a local is not moved by a plain return, so the move is spelled out to save
    // copying up to 64 KB.
    return std::move(file.bytes);
}

} // namespace

io::Expected<SampleFile> read_sample_file(const std::string& path) {
    auto bytes = read_bytes(path);
    if (!bytes) return bytes.refusal();
    return check_sample_file(path, std::move(*bytes));
}

io::Expected<HeaderedSample> read_loop_header_file(const std::string& path) {
    auto bytes = read_bytes(path);
    if (!bytes) return bytes.refusal();
    // Here the first word is a loop point, so there is no length to weigh against the file's kind:
    // a recognised sound file is refused at once, before the conversion.
    if (const char* kind = audio_kind(*bytes)) return refuse_audio(path, kind);
    formats::LengthFormFile file =
        formats::to_length_form(std::move(*bytes), formats::BrrForm::loop_header);
    // The converted bytes meet the same rules as a plain sample; `path` still names the file as
    // the user gave it.
    auto sample = check_sample_file(path, std::move(file.bytes));
    if (!sample) return sample.refusal();
    // A file for which the conversion reports no loop point gets 0.
    return HeaderedSample{std::move(*sample), file.loop.value_or(0)};
}

// The suffix is added to the whole name, so 05.brr looks for 05.brr.loop. On a refusal, slots
// filled by earlier rows stay filled, so the caller should not use `given` then.
io::Expected<void> read_words_beside(const std::string& path, GivenWords& given) {
    for (const WordEntry& row : kWords) {
        std::optional<Word>& word = given[static_cast<std::size_t>(row.kind)];
        // A word from an option wins, and its side file is not even opened, so a bad one cannot
        // refuse the run.
        if (word) continue;
        auto read = word_beside(row, path + std::string(row.suffix));
        if (!read) return read.refusal();
        word = *read;
    }
    return {};
}

} // namespace sample_rules
