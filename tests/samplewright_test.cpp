// samplewright: a BRR sample file into the image as sample N, with its pointer and words, in
// one update; every refusal leaves the image byte for byte as it was.
#include "samplewright/samplewright.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/rom_image.h"

#include "formats/brr.h"
#include "formats/brr_dsp.h"
#include "formats/bytes.h"
#include "formats/wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
namespace layout = support::rom_layout;
using support::Bytes;
using support::RomImage;
using Args = std::vector<std::string>;

constexpr std::uint8_t kEnd = formats::kBrrEndFlag;
constexpr std::uint8_t kLoop = formats::kBrrLoopFlag;

// A BRR sample file of `blocks` blocks: the end flag on the last, `last_flags` beside it.
Bytes brr(std::size_t blocks, std::uint8_t last_flags = kEnd, std::uint8_t seed = 0x40) {
    Bytes body = support::pattern(blocks * 9, seed);
    for (std::size_t k = 0; k < blocks; ++k) body[k * 9] = 0xB0; // range 11, filter 0, no flags
    body[(blocks - 1) * 9] |= last_flags;
    return support::length_prefixed(body);
}

std::uint16_t word_at(const Bytes& image, std::uint32_t offset) {
    return formats::load_u16le(&image[offset]);
}

std::uint32_t pointer_of(const Bytes& image, int number) {
    return formats::load_u24le(&image[layout::kSamplePointers + 3 * (number - 1)]);
}

Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t size) {
    return Bytes(bytes.begin() + std::ptrdiff_t(offset),
                 bytes.begin() + std::ptrdiff_t(offset + size));
}

// Two songs; sample 01 plain (2 blocks) at 0xA0000, sample 02 looping (3 blocks, from byte
// 9) at 0xA0100 with pitch and ADSR words; the other samples have no data.
RomImage game() {
    RomImage rom;
    rom.song_count(2)
        .song(0, 0x80000, support::length_prefixed(0x30, support::pattern(0x2E, 1)))
        .song(1, 0x90000, support::length_prefixed(0x10B, support::pattern(0x109, 2)))
        .sample(0, 0xA0000, brr(2))
        .sample(1, 0xA0100, brr(3, kEnd | kLoop))
        .sample_loop(1, 9)
        .sample_pitch(1, 0x1111)
        .sample_adsr(1, 0x8FE0);
    return rom;
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// The program in-process, in a scratch directory holding game.rom and the sample file
// new.brr; paths in the arguments are relative to it.
class Scratch {
  public:
    explicit Scratch(const RomImage& rom = game(), const Bytes& sample = brr(4)) {
        support::write_bytes(rom_path(), rom.bytes());
        support::write_bytes(dir_ / "new.brr", sample);
    }
    fs::path rom_path() const { return dir_ / "game.rom"; }
    fs::path operator/(const std::string& name) const { return dir_ / name; }
    const fs::path& path() const { return dir_.path(); }
    Bytes image() const { return support::read_bytes(rom_path()); }

    // "game.rom" and "new.brr" stand for their paths.
    Outcome run(Args args) const {
        for (auto& arg : args)
            if (arg == "game.rom" || arg == "new.brr" || arg.starts_with("new.brr."))
                arg = (dir_ / arg).string();
        std::ostringstream out, err;
        int status = samplewright::run(args, out, err);
        return {status, out.str(), err.str()};
    }

  private:
    support::TempDir dir_;
};

Args into(const std::string& number, const std::string& offset, Args more = {}) {
    Args args = {"-r", "game.rom", "-s", number, "-o", offset, "new.brr"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

struct RefusalCase {
    const char* what;
    Bytes sample;
    Args args;
    const char* message; // a part of what standard error says
};

// 61 samples that share one place: the refusal names three and sums up the rest.
TEST(Samplewright, AnOverlapRefusalNamesAtMostThreeRegions) {
    RomImage rom = game();
    Bytes shared = support::length_prefixed(support::pattern(7, 9));
    for (int index = 1; index < layout::kSampleCount; ++index) rom.sample(index, 0xB0000, shared);
    Scratch scratch(rom, brr(1));
    auto result = scratch.run(into("1", "0xB0000"));
    EXPECT_EQ(result.err, "\nSample 01 at 0xB0000-0xB000A (11 bytes) would overwrite sample 02 at "
                          "0xB0000-0xB0008, sample 03 at 0xB0000-0xB0008, sample 04 at "
                          "0xB0000-0xB0008 and 58 more samples at 0xB0000-0xB0008; give another "
                          "offset, or --force to overwrite.\n");
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(scratch.image(), rom.bytes());
}

TEST(Samplewright, RefusesWithAReasonAndLeavesTheImageAlone) {
    Bytes early_end = brr(3);
    early_end[2 + 9] |= kEnd;
    Bytes no_end = brr(2, 0);
    const RefusalCase cases[] = {
        {"sample 0", brr(1), into("0", "0xB0000"),
         "There is no sample 0: the image's samples "
         "are 1 to 62"},
        {"sample 63", brr(1), into("63", "0xB0000"), "There is no sample 63"},
        {"sample as typed", brr(1), into("4294967295", "0xB0000"),
         "There is no sample 4294967295: the image's samples are 1 to 62"},
        {"length word above the size", support::length_prefixed(27, support::pattern(18, 0)),
         into("3", "0xB0000"), "holds 18 bytes after its length word, but the word says 27"},
        {"partial block", support::length_prefixed(support::pattern(10, 1)), into("3", "0xB0000"),
         "holds 10 bytes after its length word, not a whole number of "
         "9-byte blocks"},
        {"no block", Bytes{0, 0}, into("3", "0xB0000"), "holds no block"},
        {"a WAV file", formats::make_wav_file(std::vector<std::int16_t>(40, 1)),
         into("3", "0xB0000"),
         "new.brr' is a WAV file, not a BRR sample: encode it with blockpress first: blockpress "
         "-q "},
        {"one byte", Bytes{0}, into("3", "0xB0000"), "too short for its 2-byte length word"},
        {"end flag early", early_end, into("3", "0xB0000"), "Block 2 of 3 in the sample file '"},
        {"no end flag", no_end, into("3", "0xB0000"),
         "(block 2, byte 9 after the length word) "
         "lacks the end flag"},
        {"loop inside a block", brr(3, kEnd | kLoop), into("3", "0xB0000", {"--loop", "10"}),
         "The loop word 0x000A (10, from --loop) is no block's start inside the sample: it must "
         "be a multiple of 9 below 27"},
        {"loop past the end", brr(3, kEnd | kLoop), into("3", "0xB0000", {"--loop", "27"}),
         "must be a multiple of 9 below 27"},
        {"--loop without the flag", brr(3), into("3", "0xB0000", {"--loop", "9"}),
         "The loop word 0x0009 is given with --loop, but the last block of the sample file"},
        {"flag without a loop word", brr(3, kEnd | kLoop), into("1", "0xB0000"),
         "has the loop flag, but no loop word is given"},
        // Sample 02 loops in the image, but from a byte of its own data, not of this.
        {"the image's loop word for new data", brr(3, kEnd | kLoop), into("2", "0xB0000"),
         "The image's loop word for sample 02 is no loop point: it belongs to the sample there "
         "now; only -o same keeps it.\n"},
        {"over song 01", brr(3), into("3", "0x90100"),
         "Sample 03 at 0x90100-0x9011C (29 bytes) would overwrite song 01 at 0x90000-0x9010A; "
         "give another offset, or --force to overwrite."},
        {"over sample 02", brr(3), into("3", "0xA00F0", {"-n"}),
         "would overwrite sample 02 at 0xA0100-0xA011C"},
        {"over a table", brr(3), into("3", "0x70E11"),
         "would overwrite instrument table at "
         "0x70E11-0x71870"},
        {"over its own entries, forced", brr(30), into("1", "0x70AD0", {"--force"}),
         "would cover its own pointer at 0x70AEA"},
        {"past the end", brr(3), into("3", "0xFFFF0"),
         "Sample 03 at 0xFFFF0-0x10000C (29 bytes) reaches past the end of the ROM image "
         "(1048576 bytes)"},
        {"offset 0", brr(3), into("3", "0"),
         "The offset 0x0 cannot be reached by a sample "
         "pointer: offsets 0x1 to 0x3FFFFF only"},
        {"offset 4 MiB", brr(3), into("3", "0x400000"), "The offset 0x400000 cannot be reached"},
        {"reaching past 4 MiB", brr(3), into("3", "0x3FFFF0"),
         "reaches past 0x3FFFFF, the last byte a sample pointer reaches"},
        {"same, too large", brr(3), into("1", "same"),
         "(29 bytes) does not fit in the place of sample 01 at 0xA0000-0xA0013 (20 bytes)"},
        {"same, no place", brr(1), into("5", "same"), "Sample 05 has no place in the image yet"},
        // -s is decimal; the dump names sample 12 "0C": a message names both.
        {"same, no place, typed otherwise", brr(1), into("12", "same"),
         "Sample 12 (0C) has no place in the image yet"},
        {"over song 01, typed otherwise", brr(3), into("10", "0x90100"),
         "Sample 10 (0A) at 0x90100-0x9011C (29 bytes) would overwrite song 01"},
        {"auto, no free space fits", brr(3), into("1", "auto", {"--free", "0xB0000-0xB0013"}),
         "Sample 01 (29 bytes) fits neither its place nor the declared free space: the largest "
         "free stretch is 20 bytes; declare more with --free."},
        {"auto, no --free", brr(3), into("5", "auto"), "the largest free stretch is 0 bytes"},
        {"auto, free space over a song", brr(3), into("5", "auto", {"--free", "0x90100-0x901FF"}),
         "would overwrite song 01"},
        {"--free not a range", brr(1), into("3", "auto", {"--free", "0xB0000"}),
         "--free takes FIRST-LAST, two file offsets with FIRST <= LAST (0xE0000-0xEFFFF); "
         "'0xB0000' is not one."},
        {"--free without -o auto", brr(1), into("3", "0xB0000", {"--free", "0xB0000-0xB00FF"}),
         "give -o auto with it"},
        {"word too wide", brr(1), into("3", "0xB0000", {"--pitch", "0x10000"}),
         "samplewright: invalid value '0x10000' after '--pitch': a number from 0 to 0xFFFF\n"},
        {"unknown option", brr(1), into("3", "0xB0000", {"--loops"}),
         "samplewright: '--loops' is not an option; did you mean '--loop'?\n"},
        {"missing value", brr(1), into("3", "0xB0000", {"--adsr"}),
         "samplewright: missing value after '--adsr': a number from 0 to 0xFFFF\n"},
        {"bad number", brr(1), into("3x", "0xB0000"),
         "samplewright: invalid value '3x' after '-s': a number from 1 to 62 (0x01 to 0x3E)\n"},
        {"a number as the dump names it", brr(1), into("3E", "0xB0000"),
         "samplewright: invalid value '3E' after '-s': a number from 1 to 62 (0x01 to 0x3E); "
         "write 0x3E for hexadecimal\n"},
        {"second file", brr(1), into("3", "0xB0000", {"other.brr"}), "'other.brr' is a second one"},
        {"repeated option", brr(1), into("3", "0xB0000", {"--rom-file=other.rom"}),
         "game.rom', then 'other.rom'); give it once\n"},
        {"no offset", brr(1), {"-r", "game.rom", "-s", "3", "new.brr"}, "No offset given"},
        {"loop twice", brr(1), into("3", "0xB0000", {"--loop-header", "--loop", "9"}),
         "--loop and --loop-header both give the loop word; give one of them"},
        {"no image",
         brr(1),
         {"-r", "missing.rom", "-s", "3", "-o", "0xB0000", "new.brr"},
         "Unable to open ROM image '"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch(game(), c.sample);
        Outcome outcome = scratch.run(c.args);
        EXPECT_EQ(outcome.status, -1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        EXPECT_EQ(scratch.image(), game().bytes());
    }
}

// The program under a shell's limits (`ulimit ...`), killed after 20 seconds: a run that
// waits on a FIFO fails its test instead of hanging it.
support::ProcessResult run_limited(const fs::path& dir, const Args& args,
                                   const std::string& limits) {
    Args shell_args = {"-c", limits + "; exec timeout 20 \"$0\" \"$@\"", SAMPLEWRIGHT_BIN};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    return support::run_program("/bin/sh", shell_args, dir);
}

// Inputs that are no regular file are refused at once, named: nothing waits on a FIFO that
// no writer opens, reads a device, or takes a /proc file's text for a word.
TEST(Samplewright, RefusesInputsThatAreNoRegularFile) {
    struct Case {
        const char* what;
        std::string file; // made beside new.brr
        Args args;
        const char* err;
    };
    const Case cases[] = {
        {"FIFO loop file", "new.brr.loop", into("1", "0xB0000"),
         "\nThe loop word file 'new.brr.loop' is not a regular file!\n"},
        {"device ADSR file", "new.brr.ADSR", into("1", "0xB0000"),
         "\nThe ADSR word file 'new.brr.ADSR' is not a regular file!\n"},
        {"/proc pitch file", "new.brr.pitch", into("1", "0xB0000"),
         "\nThe pitch word file 'new.brr.pitch' is not a regular file!\n"},
        {"directory as sample file",
         "dir.brr",
         {"-r", "game.rom", "-s", "1", "-o", "same", "dir.brr"},
         "\nThe sample file 'dir.brr' is not a regular file!\nsamplewright: dir.brr: Is a "
         "directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        fs::path file = scratch / c.file;
        if (c.file.ends_with(".loop")) {
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        }
        if (c.file.ends_with(".ADSR")) fs::create_symlink("/dev/zero", file);
        if (c.file.ends_with(".pitch")) fs::create_symlink("/proc/self/status", file);
        if (c.file.ends_with(".brr")) fs::create_directory(file);
        auto result = run_limited(scratch.path(), c.args, "true");
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(scratch.image(), game().bytes());
    }
}

// A huge word file costs a read of 3 bytes, not its size in memory: under a 512 MiB address
// space a sparse 1.5 GB .ADSR file is still measured and refused for its size.
TEST(SamplewrightProgram, AHugeWordFileIsNotReadWhole) {
    if (support::kAddressSanitized) GTEST_SKIP() << "AddressSanitizer needs more address space";
    Scratch scratch;
    support::write_bytes(scratch / "new.brr.ADSR", {});
    fs::resize_file(scratch / "new.brr.ADSR", 1'500'000'000); // sparse
    auto result = run_limited(scratch.path(), into("1", "0xB0000"), "ulimit -v 524288");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, "\nThe ADSR word file 'new.brr.ADSR' is 1500000000 bytes long, not "
                          "the 2 bytes of one word.\n");
}

TEST(Samplewright, RefusesAnImageTooSmallForItsTables) {
    RomImage small(0x70000); // not even the count byte
    Scratch scratch(small, brr(1));
    Outcome outcome = scratch.run(into("3", "0x1000"));
    EXPECT_EQ(outcome.status, -1);
    EXPECT_EQ(outcome.err, "\nThe ROM image (458752 bytes) is too small for the music tables: at "
                           "least 462104 bytes needed.\n");
    EXPECT_EQ(scratch.image(), small.bytes());
    // Where the word files beside are unusable, that is said before the image is looked at.
    support::write_bytes(scratch / "new.brr.pitch", {1, 2, 3});
    outcome = scratch.run(into("3", "0x1000"));
    EXPECT_NE(outcome.err.find("The pitch word file '"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("is 3 bytes long, not the 2 bytes of one word"), std::string::npos);
}

TEST(Samplewright, WritesDataPointerAndWordsAndReportsWhereEachWordCameFrom) {
    Scratch scratch(game(), brr(4, kEnd | kLoop));
    support::write_bytes(scratch / "new.brr.ADSR", {0x34, 0x12});
    Outcome outcome = scratch.run(into("2", "0xB0000", {"--loop", "0x1B", "-v"}));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");

    Bytes expected = game().bytes();
    Bytes sample = brr(4, kEnd | kLoop);
    std::copy(sample.begin(), sample.end(), expected.begin() + 0xB0000);
    formats::store_u24le(&expected[layout::kSamplePointers + 3], 0xCB0000);
    formats::store_u16le(&expected[layout::kSampleLoops + 2], 0x1B);
    formats::store_u16le(&expected[layout::kSampleAdsr + 2], 0x1234);
    EXPECT_EQ(scratch.image(), expected); // the pitch word kept, the old place left alone

    const std::string file = (scratch / "new.brr").string();
    EXPECT_EQ(outcome.out,
              "Sample 02 from '" + file +
                  "': 38 bytes, the length word and 4 blocks, looping from byte 27 (block 3)\n"
                  "  data        0xB0000-0xB0025, in 0xA0014-0xFFFFF, a stretch not known to hold "
                  "music\n"
                  "              its old place 0xA0100-0xA011C is left as it was\n"
                  "  pointer     0x70AED: 0xCB0000 (was 0xCA0100)\n"
                  "  loop word   0x70BA6: 0x001B from --loop (was 0x0009)\n"
                  "  pitch word  0x70C22: 0x1111 kept from the image\n"
                  "  ADSR word   0x70C9E: 0x1234 from '" +
                  file + ".ADSR' (was 0x8FE0)\n" + "Wrote '" + scratch.rom_path().string() +
                  "'.\n");
}

// In the loop-header form the file's first word is the loop word, and the image gets the
// length word in its place; a .loop file beside it gives way to the header.
TEST(Samplewright, TakesTheLoopHeaderForm) {
    Bytes sample = brr(4, kEnd | kLoop);
    Bytes headered = sample;
    formats::store_u16le(headered.data(), 0x1B);
    Scratch scratch(game(), headered);
    support::write_bytes(scratch / "new.brr.loop", {0x09, 0x00});
    Outcome outcome = scratch.run(into("2", "0xB0000", {"--loop-header"}));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    Bytes image = scratch.image();
    EXPECT_EQ(slice(image, 0xB0000, sample.size()), sample);
    EXPECT_EQ(word_at(image, layout::kSampleLoops + 2), 0x1B);
}

// A looping sample may keep the image's loop word when the sample there loops too.
TEST(Samplewright, SameKeepsTheImagesWordsAndLeavesTheRestOfThePlace) {
    Scratch scratch(game(), brr(2, kEnd | kLoop, 0x70));
    Outcome outcome = scratch.run(into("2", "same", {"-v"}));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("  data        0xA0100-0xA0113, in its old place of 29 bytes (the "
                               "last 9 left as they were)\n"),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("  loop word   0x70BA6: 0x0009 kept from the image\n"),
              std::string::npos);
    Bytes expected = game().bytes();
    Bytes sample = brr(2, kEnd | kLoop, 0x70);
    std::copy(sample.begin(), sample.end(), expected.begin() + 0xA0100);
    EXPECT_EQ(scratch.image(), expected); // pointer and words as they were; 9 old bytes after it
}

// -o auto keeps a sample that fits its place there, and moves one that outgrew it into the
// best fit among the declared ranges (--free is repeatable), touching nothing else.
TEST(Samplewright, AutoKeepsTheSampleInItsPlaceOrMovesItIntoDeclaredFreeSpace) {
    struct Case {
        const char* what;
        Bytes sample;
        std::uint32_t offset;
        const char* says;
    };
    const Case cases[] = {
        {"fits its place", brr(2, kEnd, 0x70), 0xA0000, "stays in its place at 0xA0000"},
        {"outgrew it", brr(4), 0xB2000, "goes into declared free space at 0xB2000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch(game(), c.sample);
        Outcome outcome =
            scratch.run(into("1", "auto", {"--free", "0xB0000-0xB0FFF", "--free=0xB2000-0xB2030"}));
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, std::string("samplewright: -o auto: sample 01 (") +
                                   std::to_string(c.sample.size()) + " bytes) " + c.says + "\n");
        Bytes expected = game().bytes();
        std::copy(c.sample.begin(), c.sample.end(), expected.begin() + c.offset);
        formats::store_u24le(&expected[layout::kSamplePointers], 0xC00000 | c.offset);
        EXPECT_EQ(scratch.image(), expected);
    }
}

TEST(Samplewright, DryRunReportsButWritesNothing) {
    Scratch scratch;
    Outcome outcome = scratch.run(into("5", "0xB0000", {"-n", "--pitch", "7"}));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("  pitch word  0x70C28: 0x0007 from --pitch (was 0x0000)\n"),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("Dry run: nothing written to '"), std::string::npos);
    EXPECT_EQ(scratch.image(), game().bytes());
}

TEST(Samplewright, ForceOverwritesAndSaysWhat) {
    Scratch scratch;
    Outcome outcome = scratch.run(into("3", "0x90100", {"--force"}));
    ASSERT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, ""); // reports only with -v or -n
    EXPECT_EQ(outcome.err, "\nSample 03 at 0x90100-0x90125 overwrote song 01 at 0x90000-0x9010A "
                           "(--force).\n");
    Bytes image = scratch.image();
    EXPECT_EQ(slice(image, 0x90100, 38), brr(4));
    EXPECT_EQ(pointer_of(image, 3), 0xC90100u);
}

TEST(Samplewright, WarnsWhenTheFileIsNamedForAnotherSample) {
    Scratch scratch(game(), brr(1));
    fs::create_directories(scratch / "out/sample");
    support::write_bytes(scratch / "out/sample/10", brr(1));
    Outcome outcome =
        scratch.run({"-r", "game.rom", "-s", "10", "-o", "0xB0000", (scratch / "out/sample/10")});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.err.find("is named as romsifter names sample 10, but -s 10 is sample 0A"),
              std::string::npos)
        << outcome.err;
}

// ---- Through the programs -----------------------------------------------------------------

support::ProcessResult run_in(const fs::path& dir, const char* program, const Args& args) {
    return support::run_program(program, args, dir);
}

// Standard error as well: the program under a shell that sends it to a file.
struct Streams {
    int status;
    std::string out, err;
};
Streams run_with_errors(const fs::path& dir, const Args& args) {
    std::string command = "exec \"$0\" \"$@\" 2>stderr.txt";
    Args shell_args = {"-c", command, SAMPLEWRIGHT_BIN};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    auto result = support::run_program("/bin/sh", shell_args, dir);
    return {result.status, result.out, support::read_text(dir / "stderr.txt")};
}

TEST(SamplewrightProgram, RefusesWithStatus255OnStandardError) {
    Scratch scratch(game(), brr(3));
    Streams result = run_with_errors(scratch.path(), into("3", "0x90100"));
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "\nSample 03 at 0x90100-0x9011C (29 bytes) would overwrite song 01 at "
                          "0x90000-0x9010A; give another offset, or --force to overwrite.\n");
    EXPECT_EQ(scratch.image(), game().bytes());

    auto help = run_in(scratch.path(), SAMPLEWRIGHT_BIN, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: samplewright -r ROM -s N -o OFFSET|same SAMPLE.brr"));
    EXPECT_EQ(run_in(scratch.path(), SAMPLEWRIGHT_BIN, {"--version"}).out, "samplewright 1.1.0\n");
}

// A write that fails on the way (here a file size limit, as a full disk) is reported and the
// image stays as it was.
TEST(SamplewrightProgram, AFailedWriteLeavesTheImage) {
    Scratch scratch(game(), brr(3));
    auto result = support::run_program(SAMPLEWRIGHT_BIN, into("3", "0xB0000"), scratch.path(),
                                       layout::kDefaultImageSize / 2);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(scratch.image(), game().bytes());
    for (const auto& entry : fs::directory_iterator(scratch.path()))
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos);
    // The limit alone was in the way.
    EXPECT_EQ(support::run_program(SAMPLEWRIGHT_BIN, into("3", "0xB0000"), scratch.path()).status,
              0);
}

// The image is read through the descriptor that the update holds locked and copies from,
// never through a second open of its path (a symbolic link swapped in between would have one
// image checked and another overwritten); a read of it that fails, or comes back short inside
// its size, refuses the run and leaves it as it was.
TEST(SamplewrightProgram, ReadsTheImageOnlyThroughItsLockedDescriptor) {
    const char* strace = "/usr/bin/strace";
    if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed (tools/ensure-deps)";
    Scratch scratch(game(), brr(3));
    // LeakSanitizer cannot run under a tracer.
    const Args strace_options = {"-qqq", "-E", "ASAN_OPTIONS=detect_leaks=0"};
    Args traced = strace_options;
    traced.insert(traced.end(),
                  {"-o", "trace.txt", "-e", "trace=openat", "-P", "game.rom", SAMPLEWRIGHT_BIN});
    Args args = into("3", "0xB0000");
    traced.insert(traced.end(), args.begin(), args.end());
    ASSERT_EQ(run_in(scratch.path(), strace, traced).status, 0);
    std::string trace = support::read_text(scratch / "trace.txt");
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 1) << trace;

    struct Case {
        const char* injection;
        const char* reason;
    };
    const Case cases[] = {{"inject=pread64:error=EIO:when=1", "Input/output error"},
                          {"inject=pread64:retval=0:when=1", "failed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.injection);
        Scratch again(game(), brr(3));
        Args faulted = strace_options;
        faulted.insert(faulted.end(), {"-o", "/dev/null", "-e", "trace=pread64", "-e", c.injection,
                                       "-P", again.rom_path().string(), SAMPLEWRIGHT_BIN});
        faulted.insert(faulted.end(), args.begin(), args.end());
        auto result = run_in(again.path(), strace, faulted);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string("\nUnable to read ROM image 'game.rom'!\n"
                                          "samplewright: game.rom: ") +
                                  c.reason + "\n");
        EXPECT_EQ(again.image(), game().bytes());
    }
}

// Every sample shares its data with another, loops or not, and carries words of its own: a
// dump put back with -o same changes nothing.
RomImage crowded_game() {
    RomImage rom;
    rom.song_count(1).song(0, 0x80000, support::length_prefixed(0x30, support::pattern(0x2E, 1)));
    for (int j = 0; j < layout::kSampleCount; ++j) {
        bool loops = j / 2 % 3 == 0; // the two samples of one place alike
        std::uint32_t offset = 0xA0000 + 0x100 * std::uint32_t(j / 2);
        rom.sample(
               j, offset,
               brr(std::size_t(1 + j / 2 % 5), loops ? kEnd | kLoop : kEnd, std::uint8_t(j / 2)))
            .sample_loop(j, loops ? 0 : std::uint16_t(0xAB00 + j))
            .sample_pitch(j, std::uint16_t(0x1000 + j))
            .sample_adsr(j, std::uint16_t(0x8F00 + j));
    }
    return rom;
}

TEST(SamplewrightProgram, DumpPutBackWithSameLeavesTheImageAsItWas) {
    support::TempDir dir;
    fs::create_directories(dir / "out/spc");
    fs::create_directories(dir / "out/sample");
    const Bytes original = crowded_game().bytes();
    support::write_bytes(dir / "game.rom", original);
    ASSERT_EQ(run_in(dir.path(), ROMSIFTER_BIN, {"game.rom"}).status, 0);
    for (int n = 1; n <= layout::kSampleCount; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "out/sample/%02X", n);
        auto result = run_in(dir.path(), SAMPLEWRIGHT_BIN,
                             {"-r", "game.rom", "-s", std::to_string(n), "-o", "same", name});
        ASSERT_EQ(result.status, 0) << name;
    }
    EXPECT_EQ(support::read_bytes(dir / "game.rom"), original);
}

// A WAV file encoded with a loop, put into the image, dumped and decoded as the console does.
TEST(SamplewrightProgram, FromAWavToASampleTheGamePlays) {
    support::TempDir dir;
    fs::create_directories(dir / "out/spc");
    fs::create_directories(dir / "out/sample");
    std::vector<std::int16_t> wave(1000);
    for (std::size_t n = 0; n < wave.size(); ++n)
        wave[n] = std::int16_t(std::lround(12000 * std::sin(0.07 * double(n))));
    support::write_bytes(dir / "voice.wav", formats::make_wav_file(wave));
    support::write_bytes(dir / "game.rom", game().bytes());

    auto pressed =
        run_in(dir.path(), BLOCKPRESS_BIN, {"-q", "--loop", "500", "voice.wav", "voice.brr"});
    ASSERT_EQ(pressed.status, 0);
    unsigned loop_byte = 0;
    ASSERT_EQ(std::sscanf(pressed.out.c_str(), "\nLoop point: byte %u", &loop_byte), 1)
        << pressed.out;
    auto placed = run_in(dir.path(), SAMPLEWRIGHT_BIN,
                         {"-r", "game.rom", "-s", "7", "-o", "0xB0000", "voice.brr", "--loop",
                          std::to_string(loop_byte), "--pitch", "0x0C00", "--adsr", "0x8FE0"});
    ASSERT_EQ(placed.status, 0);
    ASSERT_EQ(run_in(dir.path(), ROMSIFTER_BIN, {"game.rom"}).status, 0);

    const Bytes sample = support::read_bytes(dir / "voice.brr");
    EXPECT_EQ(support::read_bytes(dir / "out/sample/07"), sample);
    EXPECT_EQ(word_at(support::read_bytes(dir / "out/sample/07.loop"), 0), loop_byte);
    EXPECT_EQ(word_at(support::read_bytes(dir / "out/sample/07.pitch"), 0), 0x0C00);
    EXPECT_EQ(word_at(support::read_bytes(dir / "out/sample/07.ADSR"), 0), 0x8FE0);

    ASSERT_EQ(run_in(dir.path(), BLOCKTHAW_BIN, {"--dsp", "out/sample/07", "07.wav"}).status, 0);
    std::vector<std::int16_t> played =
        formats::decode_brr_dsp(std::span(sample).subspan(formats::kBrrPrefixSize));
    Bytes wav = support::read_bytes(dir / "07.wav");
    ASSERT_EQ(wav.size(), formats::kWavHeaderSize + 2 * played.size());
    for (std::size_t n = 0; n < played.size(); ++n)
        ASSERT_EQ(formats::load_s16le(&wav[formats::kWavHeaderSize + 2 * n]), played[n]) << n;
}

TEST(SamplewrightProgram, TheDemoPutsItsToneInAndChecksTheDump) {
    auto result = support::run_program(
        "/bin/bash", {std::string(SOURCE_DIR) + "/examples/demo.sh", BUILD_DIR}, BUILD_DIR);
    ASSERT_EQ(result.status, 0) << result.out;
    // Every program of the demo runs without a warning: standard error stays empty.
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("samplewright put tone.brr into it as sample 01 at 0x7A000"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("the dumped sample 01 is tone.brr with its loop word"),
              std::string::npos);
    // The grown song leaves its place for the declared range, and the patch gives the image.
    EXPECT_NE(result.out.find("grew by a phrase and moved: 0x90000-0x900B2 -> 0xE0000-"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("applied to the image as it was gives the image the build wrote"),
              std::string::npos);
}

} // namespace
