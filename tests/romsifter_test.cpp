/*
 * Runs the romsifter program on synthetic ROM images and checks its output, exit status and the
 * files it leaves. A test builds a RomImage, a Workspace writes it as rom.bin in a scratch
 * directory and starts the program there, and the dumped files are read back from below out/. The
 * dump tests cover complete runs, pointer and length limits, images that end too early, and
 * failures to create or write a file. The later tests cover --list and --json, which print a map
 * of the image; Python parses the JSON form where it is installed.
 */
#include "romsifter/romsifter.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/rom_image.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace layout = support::rom_layout;
using support::Bytes;
using support::RomImage;

// The order is part of the expected output: the first four stages write the song files, the last
// four the sample files, and tests use the position as a stage number. The spelling "sampel" has
// to match what the program prints.
const std::array<std::string, 8> kStageMessages = {
    "\nDumping spc data...",
    "\nDumping instrument table...",
    "\nDumping drum set...",
    "\nDumping volume data...",
    "\nDump samples...",
    "\nDumping sampel loop points...",
    "\nDumping sampel pitch correction...",
    "\nDumping sampel ADSR...",
};

// The output of the first `stages` stages when each of them completes.
std::string completed(std::size_t stages = kStageMessages.size()) {
    std::string text;
    for (std::size_t k = 0; k < stages; ++k) text += kStageMessages[k] + "done!\n";
    return text;
}

// `a` is taken by value, so the caller's bytes stay as they were and can be compared again.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// There is no range check: offset + size must not exceed bytes.size().
Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t size) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

// Low byte first, as the tables and length words are stored: 0xBEEF becomes EF BE.
Bytes word(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

// A scratch working directory with the output folders the program expects.
class Workspace {
  public:
    // Leaving out a folder makes the first file created in it fail, which the failure tests rely
    // on; `out` itself is always made.
    explicit Workspace(bool with_spc = true, bool with_sample = true) {
        fs::create_directory(dir_ / "out");
        if (with_spc) fs::create_directory(dir_ / "out/spc");
        if (with_sample) fs::create_directory(dir_ / "out/sample");
    }

    // Replaces any earlier rom.bin in this workspace. The extra arguments go after the path, so
    // options that must precede it need run_args instead. The write check is an EXPECT because a
    // gtest ASSERT cannot be used in a function that returns a value.
    support::ProcessResult run(const RomImage& image, std::vector<std::string> extra = {}) {
        EXPECT_TRUE(image.write((dir_ / "rom.bin").string()));
        std::vector<std::string> args{"rom.bin"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_args(args);
    }

    // The program starts inside the scratch directory, so relative names such as rom.bin and
    // out/spc/00 resolve there.
    support::ProcessResult run_args(const std::vector<std::string>& args) {
        return support::run_program(ROMSIFTER_BIN, args, dir_.path());
    }

    Bytes file(const std::string& name) const { return support::read_bytes(dir_ / "out" / name); }

    // Returned as a set because directory iteration has no defined order. The iterator throws if
    // the folder is missing, so call this only for folders the workspace has made.
    std::set<std::string> listing(const std::string& folder) const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ / "out" / folder)) {
            names.insert(e.path().filename().string());
        }
        return names;
    }

    fs::path path(const std::string& name) const { return dir_ / name; }

  private:
    support::TempDir dir_;
};

// Two upper-case digits, as in the dumped file names: 0 gives "00" and 62 gives "3E". A value
// above 0xFF would give more digits, not a cut name.
std::string hex2(unsigned n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", n);
    return text;
}

// Every sample present and told apart: lengths that are whole BRR blocks (0 included), and
// loop, pitch and ADSR words that differ per sample and per table.
Bytes sample_body(int j) {
    // The length cycles through 0, 9, 18, 27 and 36 bytes. The start value j * 3 reaches at most
    // 183 for the last sample, j = 61, so it stays within a byte.
    return support::pattern(std::size_t(j % 5) * 9, std::uint8_t(j * 3));
}
std::uint16_t loop_word(int j) {
    // Runs from 0x0001 to 0x3D01. The index is in the high byte here but in the low byte of the
    // pitch and ADSR words, so a mixed-up table or swapped bytes would show.
    return std::uint16_t(0x0100 * j + 1);
}
std::uint16_t pitch_word(int j) {
    return std::uint16_t(0x2000 + j);
}
std::uint16_t adsr_word(int j) {
    return std::uint16_t(0x8F00 | j);
}

void add_samples(RomImage& image) {
    for (int j = 0; j < layout::kSampleCount; ++j) {
        // The slots are 64 bytes apart, and the longest sample takes 2 + 36 = 38 bytes, so none
        // overwrites its neighbour.
        image.sample(j, 0x90000 + 64 * std::uint32_t(j), support::length_prefixed(sample_body(j)));
        image.sample_loop(j, loop_word(j))
            .sample_pitch(j, pitch_word(j))
            .sample_adsr(j, adsr_word(j));
    }
}

void expect_samples(const Workspace& ws) {
    std::set<std::string> expected_names;
    for (int j = 0; j < layout::kSampleCount; ++j) {
        // Sample files are numbered from 01 although the tables are indexed from 0, so index 61 is
        // file 3E. Song files start at 00.
        std::string n = hex2(unsigned(j + 1));
        expected_names.insert({n, n + ".loop", n + ".pitch", n + ".ADSR"});
        EXPECT_EQ(ws.file("sample/" + n), support::length_prefixed(sample_body(j))) << n;
        EXPECT_EQ(ws.file("sample/" + n + ".loop"), word(loop_word(j))) << n;
        EXPECT_EQ(ws.file("sample/" + n + ".pitch"), word(pitch_word(j))) << n;
        EXPECT_EQ(ws.file("sample/" + n + ".ADSR"), word(adsr_word(j))) << n;
    }
    // Comparing the whole listing also catches files that should not be there, which the reads
    // above cannot.
    EXPECT_EQ(ws.listing("sample"), expected_names);
}

TEST(RomsifterCommandLine, NoArgumentPrintsUsageAndOpensNothing) {
    Workspace ws;
    auto result = ws.run_args({});
    EXPECT_EQ(result.out, "\nUsage: romsifter rom_path\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(ws.listing("spc").empty());

    std::ostringstream out;
    // The same call made in-process, with an empty argument list and a string stream, must give
    // the text and status that the program gives.
    EXPECT_EQ(romsifter::run({}, out), 0);
    EXPECT_EQ(out.str(), "\nUsage: romsifter rom_path\n");
}

TEST(RomsifterCommandLine, HyphenArgumentIsAPath) {
    Workspace ws;
    // The existing rom.bin is not used as a fallback: the first argument is taken as the path even
    // though it looks like an option.
    auto missing = ws.run_args({"-x", "rom.bin"});
    EXPECT_EQ(missing.out, "\nUnable to open rom file '-x'!\n");
    EXPECT_EQ(missing.status, 255);
    EXPECT_TRUE(ws.listing("sample").empty());

    // Once a file called -x exists, the same argument dumps it normally, so the earlier failure
    // was about the missing file alone.
    EXPECT_TRUE(RomImage().write(ws.path("-x").string()));
    auto present = ws.run_args({"-x"});
    EXPECT_EQ(present.out, completed());
    EXPECT_EQ(present.status, 0);
}

TEST(RomsifterCommandLine, ExtraArgumentsChangeNothing) {
    Workspace ws;
    RomImage image;
    image.song_count(1).song(0, 0x80000, support::length_prefixed(support::pattern(5, 1)));
    auto result = ws.run(image, {"-f", "other.bin"});
    EXPECT_EQ(result.out, completed());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ws.file("spc/00"), Bytes({5, 0, 1, 2, 3, 4, 5}));
}

// A block as the compiler lays it out: its first word is its whole length, so the dump holds
// the block and the two bytes that follow it in the image.
TEST(RomsifterDump, EveryFileOfOneSongAndAllSamples) {
    Workspace ws;
    Bytes block = support::pattern(40, 0x11);
    block[0] = 40;
    block[1] = 0;
    RomImage image;
    // The three marker bytes follow the block directly. The length word 40 makes the dump 2 + 40 =
    // 42 bytes, so EE and FF are included and 99 is not.
    image.song_count(1).song(0, 0x80000, block).put(0x80000 + 40, Bytes{0xEE, 0xFF, 0x99});
    image.instrument_record(0, support::pattern(32, 0x20))
        .drum_record(0, support::pattern(36, 0x40));
    image.volume(0, 0xBEEF);
    add_samples(image);

    auto result = ws.run(image);
    EXPECT_EQ(result.out, completed());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ws.file("spc/00"), concat(block, {0xEE, 0xFF}));
    EXPECT_EQ(ws.file("spc/00.instrument"), support::pattern(32, 0x20));
    EXPECT_EQ(ws.file("spc/00.drum"), support::pattern(36, 0x40));
    EXPECT_EQ(ws.file("spc/00.volume"), Bytes({0xEF, 0xBE}));
    EXPECT_EQ(ws.listing("spc"),
              std::set<std::string>({"00", "00.instrument", "00.drum", "00.volume"}));
    expect_samples(ws);
    EXPECT_EQ(support::read_bytes(ws.path("rom.bin")), image.bytes()); // read, never written
}

TEST(RomsifterDump, CountZeroNeedsNoSongDirectory) {
    // With no songs the four song stages still report done, but none of them creates a file, so
    // the absent out/spc goes unnoticed.
    Workspace ws(/*with_spc=*/false);
    RomImage image;
    add_samples(image);
    auto result = ws.run(image);
    EXPECT_EQ(result.out, completed());
    EXPECT_EQ(result.status, 0);
    expect_samples(ws);
}

// Above 83 songs each song table runs on into the one after it; the dump copies whatever
// lies there, so the records are expected straight from the image.
TEST(RomsifterDump, CountOf255NumbersSongs00ToFE) {
    Workspace ws;
    RomImage image(0x90000);
    // The write order matters because the tables overlap at this count. Volume words and song
    // pointers are written after the instrument and drum records, so they stay intact and
    // overwrite parts of those records.
    for (int i = 0; i < 255; ++i) {
        image.instrument_record(i, support::pattern(32, std::uint8_t(i)));
        image.drum_record(i, support::pattern(36, std::uint8_t(i + 100)));
    }
    for (int i = 0; i < 255; ++i) image.volume(i, std::uint16_t(0x5000 + i));
    for (int i = 0; i < 255; ++i) {
        auto body = support::pattern(std::size_t(i % 9 + 1), std::uint8_t(i));
        // The slots are 16 bytes apart and the longest block is 2 + 9 = 11 bytes, so the songs do
        // not touch each other.
        image.song(i, 0x80000 + 16 * std::uint32_t(i), support::length_prefixed(body));
    }
    image.song_count(255);

    auto result = ws.run(image);
    EXPECT_EQ(result.out, completed());
    ASSERT_EQ(result.status, 0);
    std::set<std::string> expected_names;
    const Bytes& rom = image.bytes();
    for (unsigned i = 0; i < 255; ++i) {
        std::string n = hex2(i);
        expected_names.insert({n, n + ".instrument", n + ".drum", n + ".volume"});
        auto body = support::pattern(i % 9 + 1, std::uint8_t(i));
        EXPECT_EQ(ws.file("spc/" + n), support::length_prefixed(body)) << n;
        // Compared with the finished image rather than with the pattern written earlier, since
        // later writes may have changed this record.
        EXPECT_EQ(ws.file("spc/" + n + ".instrument"),
                  slice(rom, layout::kInstruments + 32 * i, 32));
        EXPECT_EQ(ws.file("spc/" + n + ".drum"), slice(rom, layout::kDrumSets + 36 * i, 36));
        EXPECT_EQ(ws.file("spc/" + n + ".volume"), word(std::uint16_t(0x5000 + i))) << n;
    }
    EXPECT_EQ(ws.listing("spc"), expected_names);
    EXPECT_TRUE(expected_names.count("0F") && expected_names.count("10") &&
                expected_names.count("FE"));
}

// Only values strictly above 0xC00000 are HiROM addresses; the rest are file offsets as read.
TEST(RomsifterDump, PointerConversion) {
    Workspace ws;
    // Four bytes past 4 MiB, so the block at 0x3FFFFF, reached through the highest pointer
    // 0xFFFFFF, fits with its length word and both data bytes.
    RomImage image(0x400004);
    // A marker at offset 0: if 0xC00000 were converted to 0, song 03 would start with 05 instead
    // of being two zero bytes.
    image.song_count(6).put(0, Bytes{0x05});
    image.song_pointer(0, 0xC00001).put(1, Bytes{3, 0, 'a', 'b', 'c'});
    image.song_pointer(1, 0xFFFFFF).put(0x3FFFFF, Bytes{2, 0, 0x11, 0x22});
    image.song_pointer(2, 0x080000).put(0x80000, Bytes{1, 0, 0x77});
    image.song_pointer(3, 0xC00000); // past the image's end, not offset 0
    // Read as a block, entry 0 has the length word 0x0001 and one data byte, C0. The next pointer,
    // 0xC70D18, converts to the same offset, so songs 04 and 05 must be identical.
    image.song_pointer(4, 0x070D18); // the pointer table itself: entry 0 is 01 00 C0
    image.song_pointer(5, 0xC70D18);
    auto result = ws.run(image);
    EXPECT_EQ(result.out, completed());
    EXPECT_EQ(ws.file("spc/00"), Bytes({3, 0, 'a', 'b', 'c'}));
    EXPECT_EQ(ws.file("spc/01"), Bytes({2, 0, 0x11, 0x22}));
    EXPECT_EQ(ws.file("spc/02"), Bytes({1, 0, 0x77}));
    EXPECT_EQ(ws.file("spc/03"), Bytes({0, 0}));
    EXPECT_EQ(ws.file("spc/04"), Bytes({1, 0, 0xC0}));
    EXPECT_EQ(ws.file("spc/05"), Bytes({1, 0, 0xC0}));
}

TEST(RomsifterDump, LengthWordsZeroAndFFFF) {
    Workspace ws;
    Bytes longest = support::pattern(0xFFFF, 0x33);
    // Large enough for both longest blocks: each takes 0x10001 bytes, so the song ends before the
    // sample at 0xB0000 and the sample ends at 0xC0000.
    RomImage image(0xD0000);
    image.song_count(2)
        .song(0, 0x80000, Bytes{0, 0, 0xAA})
        .song(1, 0x90000, support::length_prefixed(longest));
    image.sample(0, 0x80010, Bytes{0, 0, 0xBB})
        .sample(1, 0xB0000, support::length_prefixed(longest));
    auto result = ws.run(image);
    EXPECT_EQ(result.out, completed());
    // Length 0 dumps the length word alone; the AA behind it stays out.
    EXPECT_EQ(ws.file("spc/00"), Bytes({0, 0}));
    EXPECT_EQ(ws.file("spc/01"), support::length_prefixed(longest));
    // The total of 65537 bytes does not fit in 16 bits, so a size computed in a 16-bit type would
    // wrap to 1.
    EXPECT_EQ(ws.file("spc/01").size(), 2u + 0xFFFF);
    EXPECT_EQ(ws.file("sample/01"), Bytes({0, 0}));
    EXPECT_EQ(ws.file("sample/02"), support::length_prefixed(longest));
}

// Bytes the image does not have read as zero, and every file keeps its size.
TEST(RomsifterShortImage, ItemsCutOffByTheEnd) {
    constexpr std::uint32_t kSize = 0x80000;
    Workspace ws;
    RomImage image(kSize);
    // Six bytes are placed from 0x7FFF9, and the image's last byte is then set to 3 by song 1. The
    // dump wants 2 + 10 = 12 bytes: seven exist, including that 3, and five are zeros.
    image.song_count(3).song(0, kSize - 7, Bytes{10, 0, 0xA1, 0xA2, 0xA3, 0xA4});
    // The missing high byte reads as zero, so the length is 3 and the dump is 5 bytes long.
    image.song(1, kSize - 1, Bytes{3}); // length word half in the image
    image.song(2, 0x100000, {});        // length word wholly past the end
    image.sample(61, 0x3FFF00, {});
    auto result = ws.run(image);
    EXPECT_EQ(result.out, completed());
    EXPECT_EQ(result.status, 0);
    // Each item that the zeros stand in for is named; the whole items are not.
    EXPECT_EQ(result.err,
              "romsifter: warning: song 00 at 0x7FFF9 (12 bytes) is cut short by the end of the "
              "image (524288 bytes); its missing bytes are dumped as zeros\n"
              "romsifter: warning: song 01 at 0x7FFFF (5 bytes) is cut short by the end of the "
              "image (524288 bytes); its missing bytes are dumped as zeros\n"
              "romsifter: warning: song 02 at 0x100000 (2 bytes) is cut short by the end of the "
              "image (524288 bytes); its missing bytes are dumped as zeros\n"
              "romsifter: warning: sample 3E at 0x3FFF00 (2 bytes) is cut short by the end of "
              "the image (524288 bytes); its missing bytes are dumped as zeros\n");
    EXPECT_EQ(ws.file("spc/00"), Bytes({10, 0, 0xA1, 0xA2, 0xA3, 0xA4, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ws.file("spc/01"), Bytes({3, 0, 0, 0, 0}));
    EXPECT_EQ(ws.file("spc/02"), Bytes({0, 0}));
    EXPECT_EQ(ws.file("sample/3E"), Bytes({0, 0}));
}

// An image that cannot hold the tables it would be read from (a sample, a cut download) is
// refused before any stage, and nothing is created.
TEST(RomsifterShortImage, RefusesAnImageTooSmallForItsTables) {
    // `needed` is the minimum size quoted in the refusal.
    struct Case {
        const char* what;
        std::size_t size;
        std::uint8_t count;
        long needed; // 0: the image is big enough
    };
    const Case cases[] = {
        {"a 300 KB file", 300 * 1024, 0, 0x70D18},
        {"the count byte but not the sample tables", layout::kSongCount + 1, 0, 0x70D18},
        {"cut inside the SPC pointer table", layout::kSpcPointers + 4, 2, 0x7241D + 2 * 2},
        {"cut inside the volume table", layout::kVolumes + 3, 2, 0x7241D + 2 * 2},
        {"ends right after the last volume word", layout::kVolumes + 4, 2, 0},
        {"count 0 ends with the sample tables", layout::kSpcPointers, 0, 0x7241D},
    };
    // The minimum is found in two steps. Below 0x70D18 bytes that figure is quoted whatever the
    // count; from there on the count is used and the minimum becomes 0x7241D plus two bytes per
    // song. With two songs that is 0x72421, so an image ending one byte earlier is refused and one
    // of exactly that size is dumped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace ws;
        RomImage image(c.size);
        image.song_count(c.count);
        auto result = ws.run(image);
        if (c.needed == 0) {
            EXPECT_EQ(result.out, completed());
            EXPECT_EQ(result.status, 0);
            continue;
        }
        EXPECT_EQ(result.out, "\nROM file 'rom.bin' is too small for the music tables: " +
                                  std::to_string(c.size) + " bytes, at least " +
                                  std::to_string(c.needed) + " needed!\n");
        EXPECT_EQ(result.status, 255);
        // Both folders exist but stay empty, so the refusal came before the first file was
        // created.
        EXPECT_TRUE(ws.listing("spc").empty());
        EXPECT_TRUE(ws.listing("sample").empty());
    }
}

TEST(RomsifterFailure, MissingSongDirectoryStopsAtSongZero) {
    Workspace ws(/*with_spc=*/false);
    RomImage image;
    image.song_count(1);
    auto result = ws.run(image);
    // The stage text has no line break until it completes, so the error follows it on the same
    // line and no "done!" appears.
    EXPECT_EQ(result.out, "\nDumping spc data...Unable to create file 'out/spc/00'!\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(ws.listing("sample").empty());
}

TEST(RomsifterFailure, MissingSampleDirectoryKeepsTheSongFiles) {
    Workspace ws(/*with_spc=*/true, /*with_sample=*/false);
    RomImage image;
    image.song_count(1).song(0, 0x80000, Bytes{1, 0, 0x42}).volume(0, 0x1234);
    auto result = ws.run(image);
    // The four song stages are complete before the first sample file is tried, and their files are
    // left in place after the failure.
    EXPECT_EQ(result.out,
              completed(4) + "\nDump samples...Unable to create file 'out/sample/01'!\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(ws.file("spc/00"), Bytes({1, 0, 0x42}));
    EXPECT_EQ(ws.file("spc/00.volume"), Bytes({0x34, 0x12}));
}

// A full device accepts the open and fails the write; the run must not claim success.
TEST(RomsifterFailure, WriteFailureStopsTheRun) {
    // `stages_done` is both the number of completed stages and the index of the failing one: 2
    // selects the drum set stage.
    struct Case {
        std::string file;
        std::size_t stages_done;
    };
    // The rows hit the first stage, a middle one and the very last file, 3E.ADSR, where no later
    // step could reveal a lost write.
    const Case cases[] = {{"spc/00", 0}, {"spc/00.drum", 2}, {"sample/3E.ADSR", 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Workspace ws;
        // On Linux, writes to /dev/full fail with ENOSPC. The files are only a few bytes long, so
        // with buffered output the error may not appear until the data is flushed.
        fs::create_symlink("/dev/full", ws.path("out/" + c.file));
        RomImage image;
        image.song_count(1).song(0, 0x80000, Bytes{0, 0});
        auto result = ws.run(image);
        EXPECT_EQ(result.out, completed(c.stages_done) + kStageMessages[c.stages_done] +
                                  "Unable to write file 'out/" + c.file + "'!\n");
        EXPECT_EQ(result.status, 255);
    }
}

} // namespace

namespace {

// A song block of `length` bytes whose header starts the given channels (the rest at its end).
Bytes song_block(std::uint16_t length, std::vector<std::uint16_t> starts) {
    // The header takes 38 bytes, so `length` must be at least 38 and the first channel can start
    // at 38 at the earliest.
    Bytes block(length, 0xEB);
    // Channels not given start at `length`, the block's end, and the map leaves them out: {38, 40}
    // is listed as channels 1 and 2.
    starts.resize(8, length);
    auto put = [&](std::size_t at, std::uint16_t v) {
        block[at] = std::uint8_t(v), block[at + 1] = std::uint8_t(v >> 8);
    };
    put(0, length), put(2, starts[0]), put(4, length);
    // Two tables of eight words hold the same starts, one at bytes 6 to 21 and the other at 22 to
    // 37.
    for (std::size_t k = 0; k < 8; ++k) put(6 + 2 * k, starts[k]), put(22 + 2 * k, starts[k]);
    return block;
}

// Three songs counted, the third an empty slot; a sample inside the second song, and another
// sample past the end.
RomImage mapped_image() {
    // Sample 0 is written after song 1 and lands 0x80 bytes into it, beyond its header and channel
    // starts, so the song is still listed with four channels. Sample 1 needs 2 + 27 = 29 bytes
    // from 0x9FFF0, but the image ends after 16 of them.
    RomImage image(0xA0000);
    image.song_count(3)
        .song(0, 0x80000, song_block(0x30, {38, 40}))
        .song(1, 0x90000, song_block(0x10B, {38, 39, 41, 44}))
        .volume(1, 0x007F)
        .volume(2, 0x1234)
        .sample(0, 0x90080, support::length_prefixed(support::pattern(18, 3)))
        .sample(1, 0x9FFF0, support::length_prefixed(support::pattern(27, 4)))
        .sample_loop(0, 0x0009)
        .sample_pitch(0, 0x1000)
        .sample_adsr(0, 0x8FE0);
    return image;
}

} // namespace

TEST(RomsifterList, PrintsTheMapAndWritesNothing) {
    Workspace ws;
    // An ordinary dump of the same image succeeds first, so the problems listed below do not stop
    // a run.
    auto result = ws.run(mapped_image(), {});
    ASSERT_EQ(result.status, 0);
    ASSERT_TRUE(mapped_image().write(ws.path("rom.bin").string()));
    const Bytes before = support::read_bytes(ws.path("rom.bin"));
    // Without the out folder, the listing must neither need it nor create it.
    fs::remove_all(ws.path("out"));
    result = ws.run_args({"--list", "rom.bin"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(ws.path("out")));
    EXPECT_EQ(support::read_bytes(ws.path("rom.bin")), before);
    const std::string& text = result.out;
    // Each entry is searched for separately, so the order of sections is not checked, but lines
    // joined in one entry must be adjacent. The unused stretch starts at 0x724C3, where the volume
    // table's 83 words from 0x7241D end, and runs up to song 00 at 0x80000.
    for (const char* line : {
             "ROM image 'rom.bin': 655360 bytes, 3 songs (room for 83), 62 samples\n",
             "  0x70D18-0x70E10     249  SPC pointer table\n",
             "  index  pointer   offset     bytes  volume  channels\n"
             "  00     0xC80000  0x80000       48  0x0000  1 2\n"
             "  01     0xC90000  0x90000      267  0x007F  1 2 3 4\n"
             "  02     0x000000  -              -  0x1234  (empty slot)\n",
             "  01      0x90080       20       2  0x0009  0x1000  0x8FE0\n",
             "  03      -              -       -  0x0000  0x0000  0x0000\n",
             "Problems:\n"
             "  sample 02 at 0x9FFF0-0xA000C reaches past the end of the image (655360 bytes)\n"
             "  song 01 at 0x90000-0x9010A overlaps sample 01 at 0x90080-0x90093\n"
             "  song 02's pointer is 0: the count includes an empty slot\n",
             "Unused stretches:\n  0x724C3-0x7FFFF   56125 bytes\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
}

// A long path is named whole: the heading once went through a 256-byte buffer.
TEST(RomsifterList, NamesALongPathWhole) {
    Workspace ws;
    // 244 characters fit the usual 255-byte limit for a file name, while the heading built around
    // them is longer than 256.
    const std::string name = std::string(240, 'r') + ".bin";
    ASSERT_TRUE(mapped_image().write(ws.path(name).string()));
    auto result = ws.run_args({"--list", name});
    EXPECT_EQ(result.status, 0);
    // rfind with position 0 can match only at the start, so this tests that the output begins with
    // the heading.
    EXPECT_EQ(result.out.rfind("ROM image '" + name + "': 655360 bytes, 3 songs", 0), 0u)
        << result.out.substr(0, 300);
}

// The JSON map read back by a JSON parser: every number as written, the problems by kind.
TEST(RomsifterList, JsonParsesBack) {
    std::string python = "/usr/bin/python3";
    if (!fs::exists(python)) GTEST_SKIP() << "no python3";
    Workspace ws;
    // The quotation marks in the name must be escaped in the JSON, or the parser would reject the
    // map.
    ASSERT_TRUE(mapped_image().write(ws.path("rom \"1\".bin").string()));
    auto result = ws.run_args({"--list", "--json", "rom \"1\".bin"});
    ASSERT_EQ(result.status, 0);
    support::write_text(ws.path("map.json"), result.out);
    // Pointers and some offsets are printed in hex, the rest in decimal, so volume 0x1234 appears
    // as 4660 and ADSR 0x8FE0 as 36832. A null in the map prints as None, as for the empty slot's
    // offset, size and channels.
    const char* script =
        "import json,sys\n"
        "m = json.load(open('map.json'))\n"
        "print(m['image'], m['size'], m['song_count'], m['song_room'], len(m['tables']))\n"
        "for s in m['songs']: print(s['index'], hex(s['pointer']), s['offset'], s['size'], "
        "s['volume'], s['channels'])\n"
        "s = m['samples'][0]; print(s['number'], hex(s['offset']), s['size'], s['blocks'], "
        "s['loop'], s['pitch'], s['adsr'])\n"
        "print(m['samples'][2]['offset'], len(m['samples']))\n"
        "print([p['kind'] for p in m['problems']])\n"
        "u = m['unused'][0]; print(hex(u['offset']), u['size'], u['to_image_end'])\n";
    auto parsed = support::run_program(python, {"-c", script}, ws.path(""));
    EXPECT_EQ(parsed.out, "rom \"1\".bin 655360 3 83 9\n"
                          "0 0xc80000 524288 48 0 [1, 2]\n"
                          "1 0xc90000 589824 267 127 [1, 2, 3, 4]\n"
                          "2 0x0 None None 4660 None\n"
                          "1 0x90080 20 2 9 4096 36832\n"
                          "None 62\n"
                          "['past_end', 'overlap', 'empty_slot']\n"
                          "0x724c3 56125 False\n")
        << parsed.err;
}

// A name that is no UTF-8 (byte 0xFF) keeps the map valid UTF-8: the byte is written as the
// escape \udcff, which a surrogateescape decoder turns back into the name's bytes.
TEST(RomsifterList, JsonNameThatIsNoUtf8ComesBack) {
    std::string python = "/usr/bin/python3";
    if (!fs::exists(python)) GTEST_SKIP() << "no python3";
    Workspace ws;
    // C3 opens a two-byte UTF-8 sequence, but "(" cannot continue it. Only C3 may be escaped, and
    // the bracket has to survive as itself.
    std::string name = "rom\xFF\xC3(.bin";
    ASSERT_TRUE(mapped_image().write(ws.path(name).string()));
    auto result = ws.run_args({"--list", "--json", name});
    ASSERT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("\"image\": \"rom\\udcff\\udcc3(.bin\""), std::string::npos)
        << result.out.substr(0, 200);
    support::write_text(ws.path("map.json"), result.out);
    // The strict decode raises an error if the map is not valid UTF-8. The name is then turned
    // back into bytes and looked up in a byte listing of the directory, so it must match exactly.
    const char* script = "import json,os\n"
                         "raw = open('map.json','rb').read(); raw.decode('utf-8')\n"
                         "name = json.loads(raw)['image'].encode('utf-8','surrogateescape')\n"
                         "print(os.path.exists(name), name in os.listdir(b'.'))\n";
    auto parsed = support::run_program(python, {"-c", script}, ws.path(""));
    EXPECT_EQ(parsed.out, "True True\n") << parsed.err;
}

TEST(RomsifterList, OptionsStandBeforeThePath) {
    Workspace ws;
    auto result = ws.run_args({"--list"});
    EXPECT_EQ(result.out, "\nMissing rom file after '--list'.\n");
    EXPECT_EQ(result.status, 255);
    // --json is taken as an option even without --list, so the path in the message is the argument
    // after it.
    result = ws.run_args({"--json", "none.rom"});
    EXPECT_EQ(result.out, "\nUnable to open rom file 'none.rom'!\n");
    EXPECT_EQ(result.status, 255);
    // An image too small for its tables is listed, with that as its problem.
    ASSERT_TRUE(RomImage(0x1000).write(ws.path("small.bin").string()));
    // A plain run refuses such an image with status 255; the listing succeeds and reports the same
    // minimum, 462104, which is 0x70D18.
    result = ws.run_args({"--list", "small.bin"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("Problems:\n  the image (4096 bytes) is too small for the music "
                              "tables: at least 462104 bytes needed\n"),
              std::string::npos)
        << result.out;
}
