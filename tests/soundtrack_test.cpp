#include "soundtrack/manifest.h"
#include "soundtrack/soundtrack.h"

#include "formats/brr.h"
#include "formats/bytes.h"
#include "formats/image_map.h"
#include "midi_import/import.h"
#include "score/compiler.h"
#include "support/files.h"
#include "support/midi_writer.h"
#include "support/patch_apply.h"
#include "support/process.h"
#include "support/rom_image.h"
#include "tests/codec_fixtures.h"
#include "tests/soundtrack_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace soundtrack_fixtures;

TEST(Soundtrack, ExportWritesScoresSamplesAndEveryWord) {
    Scratch s;
    EXPECT_EQ(support::read_bytes(s.dir / "music/samples/02.brr"), brr(5, 0x20, true));
    EXPECT_FALSE(support::read_bytes(s.dir / "music/samples/01.wav").empty());
    EXPECT_NE(support::read_text(s.dir / "music/songs/00.mml").find("#WAVE 33,2;"),
              std::string::npos);
    std::string manifest = support::read_text(s.manifest);
    for (const char* word : {"index = 0x01", "offset = 0x81000", "volume = 0x1234", "number = 0x02",
                             "loop = 32", "pitch = 0x0F00", "adsr = 0x8FE1", "loop = \"none\""})
        EXPECT_NE(manifest.find(word), std::string::npos) << word;
}

// The constructor has already filled music/, so the same export run again meets a folder with
// files in it.
TEST(Soundtrack, ExportRefusesAFolderThatHoldsFilesUnlessForced) {
    Scratch s;
    Ran again = soundtrack_run({"export", s.rom, s.music});
    EXPECT_EQ(again.status, -1);
    EXPECT_NE(again.err.find("not empty"), std::string::npos);
    EXPECT_EQ(soundtrack_run({"export", s.rom, s.music, "--force"}).status, 0);
}

// The build recompiles the exported scores, so an identical image shows that each score still
// compiles to the block it came from and that unchanged items keep their places.
TEST(Soundtrack, BuildWithNoChangeLeavesTheImageIdentical) {
    Scratch s;
    Ran built = soundtrack_run({"build", s.manifest, "-r", s.rom});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(s.image(), s.original);
}

// Covers the highest song index and sample number, where an error in a table's size or in the
// hexadecimal file names would show. brr(62, 61) is what full_game() stored for k = 61.
TEST(Soundtrack, AWholeGameComesBackIdentical) {
    Scratch s(full_game());
    EXPECT_TRUE(std::filesystem::exists(s.dir / "music/songs/52.mml"));
    EXPECT_EQ(support::read_bytes(s.dir / "music/samples/3E.brr"), brr(62, 61));
    Ran built = soundtrack_run({"build", s.manifest, "-r", s.rom});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(s.image(), s.original);
}

std::vector<std::string> leftovers(const std::filesystem::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().find(".part-") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

// A whole game's items are made on several threads: whichever finishes first, the refusal is
// the first fault in manifest order, and the copy made beside the image meanwhile is gone.
TEST(Soundtrack, TheFirstFaultInManifestOrderIsToldWhateverFinishesFirst) {
    Scratch s(full_game());
    std::string kept_07 = support::read_text(s.dir / "music/songs/07.mml");
    std::string kept_50 = support::read_text(s.dir / "music/songs/50.mml");
    support::write_text(s.dir / "music/songs/50.mml", "#WAVE 32,1;\nc0 ;\n;");
    support::write_text(s.dir / "music/songs/07.mml", "#WAVE 32,1;\nd0 ;\n;");
    support::write_bytes(s.dir / "music/samples/02.brr", Bytes{1, 2, 3});
    for (int round = 0; round < 5; ++round) {
        Ran built = soundtrack_run({"build", s.manifest, "-r", s.rom});
        EXPECT_EQ(built.status, 1); // a score that does not compile
        EXPECT_NE(built.err.find("songs/07.mml"), std::string::npos) << built.err;
        EXPECT_EQ(built.err.find("songs/50.mml"), std::string::npos) << built.err;
        EXPECT_EQ(built.err.find("02.brr"), std::string::npos) << built.err;
    }
    support::write_text(s.dir / "music/songs/07.mml", kept_07);
    support::write_text(s.dir / "music/songs/50.mml", kept_50);
    Ran built = soundtrack_run({"build", s.manifest, "-r", s.rom});
    EXPECT_NE(built.status, 0);
    EXPECT_NE(built.err.find("02.brr"), std::string::npos) << built.err;
    EXPECT_EQ(built.err.find("songs/"), std::string::npos) << built.err;
    EXPECT_EQ(s.image(), s.original);
    EXPECT_EQ(leftovers(s.dir.path()), std::vector<std::string>{});
}

// The image is opened and copied while the manifest is read, but the manifest's fault is the
// one told, whatever holds the image: another run's lock is not waited for, a missing image
// is not reported, and nothing is left beside the image.
TEST(Soundtrack, AManifestFaultIsToldFirstAndAtOnce) {
    Scratch s;
    support::write_text(s.manifest, "colour = 1\n");
    const std::string told = s.manifest + ":1:1: error: unknown key 'colour' in the manifest\n";
    int held = ::open(s.rom.c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0); // another run's lock
    auto start = std::chrono::steady_clock::now();
    Ran locked = soundtrack_run({"build", s.manifest, "-r", s.rom});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ::close(held);
    EXPECT_EQ(locked.status, -1);
    EXPECT_EQ(locked.err, told);
    Ran missing = soundtrack_run({"build", s.manifest, "-r", (s.dir / "none.rom").string()});
    EXPECT_EQ(missing.status, -1);
    EXPECT_EQ(missing.err, told);
    EXPECT_EQ(s.image(), s.original);
    EXPECT_EQ(leftovers(s.dir.path()), std::vector<std::string>{});
}

TEST(Soundtrack, AGrownSongMovesIntoDeclaredFreeSpaceOnly) {
    Scratch s;
    // Space has to be declared first: the exported list is empty, and the grown song needs
    // somewhere to go.
    s.set_free("\"0xE0000-0xEFFFF\"");
    support::write_text(s.dir / "music/songs/00.mml", kSmallScore + "\nc4 d4 e4 f4 g4 a4 b4 ;\n");
    Ran built = soundtrack_run({"build", s.manifest, "-r", s.rom, "-v"});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.out.find("song 00: "), std::string::npos) << built.out;
    EXPECT_NE(built.out.find("moved"), std::string::npos) << built.out;
    Bytes image = s.image();
    // The expected block is compiled here from the same text, so the check does not rely on
    // anything the build reported.
    Compiled grown = compile(kSmallScore + "\nc4 d4 e4 f4 g4 a4 b4 ;\n");
    ASSERT_TRUE(std::equal(grown.block.begin(), grown.block.end(), image.begin() + kFreeFirst));
    // Song 0 has the first 3-byte pointer in the table. File offset 0xE0000 is console address
    // 0xCE0000 in this layout.
    EXPECT_EQ(formats::load_u24le(image.data() + layout::kSpcPointers), 0xC00000 + kFreeFirst);
    // Nothing changed but the free range, the song's pointer and its records.
    for (std::size_t at = 0; at < image.size(); ++at) {
        // Each range covers song 0's slot alone: a 3-byte pointer, a 32-byte instrument record and
        // a 36-byte drum record. The song's old block at 0x80000 is not listed, so a build that
        // cleared the vacated place would fail here.
        bool allowed = (at >= kFreeFirst && at < kFreeFirst + grown.block.size()) ||
                       (at >= layout::kSpcPointers && at < layout::kSpcPointers + 3) ||
                       (at >= layout::kInstruments && at < layout::kInstruments + 32) ||
                       (at >= layout::kDrumSets && at < layout::kDrumSets + 36);
        if (!allowed) {
            // ASSERT stops at the first difference; EXPECT could print a failure for each of many
            // bytes.
            ASSERT_EQ(image[at], s.original[at]) << "offset " << at;
        }
    }
}

// Sample 03 shares sample 02's place and the manifest leaves it out: when 02 grows and moves,
// its old place still holds 03, so the grown sample 01 must go to the declared range instead.
TEST(Soundtrack, APlaceAnItemLeavesIsNotGivenAwayWhileAnotherItemStillLivesThere) {
    RomImage shared = game();
    shared.sample_pointer(2, formats::hirom_pointer(kSample2));
    Scratch s(shared);
    s.set_free("\"0xE0000-0xEFFFF\"");
    std::string manifest = support::read_text(s.manifest);
    std::size_t third = manifest.find("[[sample]]\nnumber = 0x03");
    ASSERT_NE(third, std::string::npos);
    support::write_text(s.manifest, manifest.substr(0, third));
    support::write_bytes(s.dir / "music/samples/02.brr", brr(9, 0x40));
    support::write_bytes(s.dir / "music/samples/01.brr", brr(4, 0x50));
    Ran built = soundtrack_run({"build", s.manifest, "-r", s.rom});
    ASSERT_EQ(built.status, 0) << built.err;
    Bytes image = s.image();
    Bytes third_sample = brr(5, 0x20, true);
    EXPECT_TRUE(std::equal(third_sample.begin(), third_sample.end(), image.begin() + kSample2));
    EXPECT_EQ(formats::load_u24le(image.data() + layout::kSamplePointers),
              formats::hirom_pointer(kFreeFirst + std::uint32_t(brr(9, 0x40).size())));
}

TEST(Soundtrack, ABuildThatCannotPlaceEverythingRefusesAndWritesNothing) {
    Scratch s;
    s.set_free("\"0xE0000-0xE000F\"");
    support::write_text(s.dir / "music/songs/01.mml", kOtherScore + "\nc4 d4 e4 f4 g4 ;\n");
    Ran built = soundtrack_run({"build", s.manifest, "-r", s.rom});
    EXPECT_EQ(built.status, -1);
    EXPECT_NE(built.err.find("song 01 ("), std::string::npos) << built.err;
    // The largest stretch left is the song's own old place, released by the move.
    std::string largest = "largest free stretch left is " +
                          std::to_string(compile(kOtherScore).block.size()) + " bytes";
    EXPECT_NE(built.err.find(largest), std::string::npos) << built.err;
    EXPECT_EQ(s.image(), s.original);
    EXPECT_EQ(leftovers(s.dir.path()), std::vector<std::string>{});
}

// -n lists what changes and counts the rest; -v lists every item.
TEST(Soundtrack, DryRunPrintsThePlanAndWritesNothing) {
    Scratch s;
    s.set_free("\"0xE0000-0xEFFFF\"");
    const std::string grown = kSmallScore + "\nc4 d4 e4 f4 g4 a4 b4 ;\n";
    support::write_text(s.dir / "music/songs/00.mml", grown);
    const std::string was =
        formats::byte_range(kSong0, std::int64_t(compile(kSmallScore).block.size()));
    const auto size = std::int64_t(compile(grown).block.size());
    const std::string moved = "song 00: moved from " + was + " to " +
                              formats::byte_range(kFreeFirst, size) + " (" + std::to_string(size) +
                              " bytes): it grew from " +
                              std::to_string(compile(kSmallScore).block.size()) + " to " +
                              std::to_string(size) + " bytes\n";
    const std::string left =
        "free 0xE0000-0xEFFFF: " + std::to_string(0x10000 - size) + " bytes left\n";
    Ran planned = soundtrack_run({"build", s.manifest, "-r", s.rom, "-n"});
    ASSERT_EQ(planned.status, 0) << planned.err;
    EXPECT_EQ(planned.out, moved + "3 items kept as they are\n" + left);
    Ran everything = soundtrack_run({"build", s.manifest, "-r", s.rom, "-n", "-v"});
    ASSERT_EQ(everything.status, 0) << everything.err;
    EXPECT_EQ(everything.out.find(moved), 0u) << everything.out;
    EXPECT_NE(everything.out.find("song 01: kept at 0x81000-"), std::string::npos)
        << everything.out;
    EXPECT_EQ(everything.out.find("kept as they are"), std::string::npos) << everything.out;
    EXPECT_EQ(s.image(), s.original);
}

// A song given as a MIDI file is imported by the build, with the options beside its source
// after those of [import]; -n shows the import's report, and play and midi import it too.
TEST(Soundtrack, ASongsSourceIsImportedCompiledAndPlaced) {
    if (support::mido_python().empty()) GTEST_SKIP() << "python3-mido is not installed";
    Scratch s;
    s.set_free("\"0xE0000-0xEFFFF\"");
    support::MidiLayout layout;
    support::MidiTrackLayout lead;
    lead.name = "Lead";
    lead.program = 3;
    for (int i = 0; i < 16; ++i) lead.notes.push_back({0, 60 + i % 5, i * 240, 240});
    support::MidiTrackLayout bass;
    bass.program = 4;
    bass.notes = {{1, 40, 0, 1920}, {1, 43, 1920, 1920}};
    layout.tracks = {lead, bass};
    ASSERT_TRUE(support::write_midi(s.dir / "music/songs/00.mid", layout));
    std::string text = support::read_text(s.manifest);
    std::size_t at = text.find("file = \"songs/00.mml\"");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, std::string("file = \"songs/00.mml\"").size(),
                 "source = \"songs/00.mid\"\ngrid = \"64\"\ninstrument = [\"4=35:2\"]");
    text.replace(text.find("\n[[song]]"), 0, "\n[import]\ninstrument = [\"3=33:2\", \"4=34:1\"]\n");
    support::write_text(s.manifest, text);

    Ran planned = soundtrack_run({"build", s.manifest, "-r", s.rom, "-n"});
    ASSERT_EQ(planned.status, 0) << planned.err;
    EXPECT_NE(planned.out.find("song 00: Imported " + (s.dir / "music/songs/00.mid").string() +
                               "\nTrack 1 'Lead': 16 notes on channel 1\n"),
              std::string::npos)
        << planned.out;
    EXPECT_NE(planned.out.find("Instrument 35 plays sample 2: program 4\n"), std::string::npos)
        << planned.out;
    EXPECT_EQ(s.image(), s.original);

    Ran built = soundtrack_run({"build", s.manifest, "-r", s.rom});
    ASSERT_EQ(built.status, 0) << built.err;
    midi_import::ImportOptions options;
    options.grid = midi_import::Grid::straight;
    options.instruments = {{3, 33, 2}, {4, 34, 1}, {4, 35, 2}};
    auto imported = midi_import::import_song(support::read_bytes(s.dir / "music/songs/00.mid"),
                                             (s.dir / "music/songs/00.mid").string(), options);
    ASSERT_TRUE(imported);
    Ran again = soundtrack_run({"export", s.rom, (s.dir / "again").string()});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(compile(support::read_text(s.dir / "again/songs/00.mml")).block,
              compile(imported->score).block);

    // The player imports the song as the build did: the manifest's song plays as the image's.
    std::string from_manifest = (s.dir / "manifest.mid").string();
    std::string from_image = (s.dir / "image.mid").string();
    Ran heard = soundtrack_run({"midi", s.manifest, "0", "-o", from_manifest});
    ASSERT_EQ(heard.status, 0) << heard.err;
    ASSERT_EQ(soundtrack_run({"midi", "-r", s.rom, "0", "-o", from_image}).status, 0);
    EXPECT_EQ(support::read_bytes(from_manifest), support::read_bytes(from_image));
}

// A patch leaves the image alone and, applied to it, gives what the build would write.
TEST(Soundtrack, PatchesGiveTheImageTheBuildWrites) {
    Scratch s;
    s.set_free("\"0xE0000-0xEFFFF\"");
    support::write_text(s.dir / "music/songs/00.mml", kSmallScore + "\nc4 d4 e4 f4 g4 a4 b4 ;\n");
    // Both patches are made before the real build below, because that build overwrites the image
    // they start from. The check in each round makes sure the second patch has the same source as
    // the first.
    for (const char* name : {"hack.bps", "hack.ips"}) {
        std::string patch = (s.dir / name).string();
        Ran made = soundtrack_run({"build", s.manifest, "-r", s.rom, "--patch", patch});
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(s.image(), s.original) << name;
    }
    ASSERT_EQ(soundtrack_run({"build", s.manifest, "-r", s.rom}).status, 0);
    Bytes built = s.image();
    // Guards against an empty comparison: if the build changed nothing, patches that did nothing
    // would pass as well.
    EXPECT_NE(built, s.original);
    // The appliers return an empty optional for a patch they reject, and that never equals a byte
    // vector, so a malformed patch fails here too.
    EXPECT_EQ(test_support::apply_bps(support::read_bytes(s.dir / "hack.bps"), s.original), built);
    EXPECT_EQ(test_support::apply_ips(support::read_bytes(s.dir / "hack.ips"), s.original), built);
}

// The loop-header form keeps the loop word in the file instead of the manifest; the build
// takes it from there and gives the image its length word back.
TEST(Soundtrack, ExportInTheLoopHeaderFormBuildsTheSameImage) {
    Scratch s;
    std::string music = (s.dir / "headered").string();
    ASSERT_EQ(soundtrack_run({"export", s.rom, music, "--loop-header"}).status, 0);
    Bytes sample = support::read_bytes(s.dir / "headered/samples/02.brr");
    Bytes plain = brr(5, 0x20, true);
    ASSERT_EQ(sample.size(), plain.size());
    EXPECT_EQ(formats::load_u16le(sample.data()), 18);
    EXPECT_TRUE(std::equal(sample.begin() + 2, sample.end(), plain.begin() + 2));
    std::string manifest = support::read_text(s.dir / "headered/soundtrack.toml");
    EXPECT_NE(manifest.find("form = \"loop-header\""), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("loop = "), std::string::npos) << manifest;
    Ran built = soundtrack_run({"build", music + "/soundtrack.toml", "-r", s.rom});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(s.image(), s.original);
}

// A sample given as a sound file goes in as blockpress encodes it with the same mode, rate
// and loop, its loop word the loop point blockpress names (in the default mode with the end
// flag on a block after the sound); off a terminal nothing is said.
TEST(Soundtrack, ASoundFileIsEncodedAsBlockpressEncodesIt) {
    std::vector<std::int16_t> tone(2000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = std::int16_t(int(i * 37 % 4000) - 2000);
    struct Case {
        const char* keys;  // in the manifest
        Args options;      // blockpress's
        bool wide = false; // 24-bit samples, which only the sound file reader takes
    };
    const Case cases[] = {
        {"loop = 48\n", {"--loop", "48"}, false},
        {"mode = \"quality\"\n", {"-q"}, false},
        {"mode = \"as-heard\"\nrate = 16000\nloop = 104\n",
         {"--as-heard", "--rate", "16000", "--loop", "104"},
         false},
        {"mode = \"default\"\n", {"--rate", "32000"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Scratch s;
        s.set_free("\"0xE0000-0xEFFFF\"");
        Bytes wav =
            c.wide
                ? codec_fixtures::riff_wave(
                      {codec_fixtures::chunk("fmt ", codec_fixtures::fmt_fields(1, 1, 24, 32000)),
                       codec_fixtures::chunk("data", wide_pcm(tone))})
                : codec_fixtures::wav_at(tone, 32000);
        support::write_bytes(s.dir / "music/Tone.WAV", wav);
        std::string text = support::read_text(s.manifest);
        const std::string file = "file = \"samples/02.brr\"";
        std::size_t at = text.find(file);
        ASSERT_NE(at, std::string::npos);
        std::size_t loop = text.find("loop = 32\n", at);
        text.replace(loop, 10, c.keys);
        text.replace(at, file.size(), "file = \"Tone.WAV\"");
        support::write_text(s.manifest, text);

        Args args = c.options;
        args.insert(args.end(), {"music/Tone.WAV", "tone.brr"});
        auto pressed = support::run_program(BLOCKPRESS_BIN, args, s.dir.path());
        ASSERT_EQ(pressed.status, 0) << pressed.err;
        Bytes expected = support::read_bytes(s.dir / "tone.brr");
        if (c.wide) {
            // The default mode's 125 blocks of sound, then silence and a silent end block, so
            // that the console plays every sample (blockpress keeps its end flag on the last).
            expected[2 + 124 * 9] &= std::uint8_t(~formats::kBrrEndFlag);
            expected.resize(expected.size() + 2 * 9, 0);
            expected[2 + 126 * 9] = formats::kBrrEndFlag;
            formats::store_u16le(expected.data(), 127 * 9);
        }
        Bytes loop_word = {0, 0};
        if (std::filesystem::exists(s.dir / "tone.brr.loop"))
            loop_word = support::read_bytes(s.dir / "tone.brr.loop");

        Ran built = soundtrack_run({"build", s.manifest, "-r", s.rom});
        ASSERT_EQ(built.status, 0) << built.err;
        // What the encoder says of a converted file is said of its sample, terminal or not.
        EXPECT_EQ(built.err, c.wide ? "soundtrack: sample 02 ('" +
                                          (s.dir / "music/Tone.WAV").string() +
                                          "'): Converted WAV (Microsoft), Signed 24 bit PCM, 1 "
                                          "channel at 32000 Hz: rounded to 16 bits\n"
                                    : "");
        Bytes image = s.image();
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), image.begin() + kFreeFirst));
        EXPECT_EQ(formats::load_u24le(image.data() + layout::kSamplePointers + 3),
                  0xC00000 + kFreeFirst);
        EXPECT_EQ(formats::load_u16le(image.data() + layout::kSampleLoops + 2),
                  formats::load_u16le(loop_word.data()));
    }
}

// pitch = "LO-HI" on a sound file aims its encoding at the notes the game plays it at, as
// blockpress --pitch LO-HI encodes it; the pitch word stays as the image has it.
TEST(Soundtrack, ASoundFileAimedAtARangeOfPitches) {
    std::vector<std::int16_t> tone(2000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = std::int16_t(int(i * 37 % 4000) - 2000);
    struct Case {
        const char* pitch;
        bool taken;
    };
    const Case cases[] = {{"pitch = \"0x0800-0x2000\"\n", true},
                          {"pitch = \"0x2000-0x0800\"\n", false},
                          {"pitch = \"0x0800-0x4000\"\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        Scratch s;
        s.set_free("\"0xE0000-0xEFFFF\"");
        support::write_bytes(s.dir / "music/Tone.wav", codec_fixtures::wav_at(tone, 32000));
        std::string text = support::read_text(s.manifest);
        const std::string file = "file = \"samples/02.brr\"";
        std::size_t at = text.find(file);
        ASSERT_NE(at, std::string::npos);
        text.replace(text.find("loop = 32\n", at), 10, "");
        text.replace(text.find("pitch = 0x0F00\n", at), 15, c.pitch);
        text.replace(at, file.size(), "file = \"Tone.wav\"");
        support::write_text(s.manifest, text);
        Ran built = soundtrack_run({"build", s.manifest, "-r", s.rom});
        if (!c.taken) {
            EXPECT_EQ(built.status, -1);
            EXPECT_NE(built.err.find("error: 'pitch' of a sound file is its word, or the pitches "
                                     "it is played at"),
                      std::string::npos)
                << built.err;
            EXPECT_EQ(s.image(), s.original);
            continue;
        }
        ASSERT_EQ(built.status, 0) << built.err;
        auto pressed = support::run_program(
            BLOCKPRESS_BIN, {"--pitch", "0x0800-0x2000", "music/Tone.wav", "tone.brr"},
            s.dir.path());
        ASSERT_EQ(pressed.status, 0) << pressed.err;
        Bytes expected = support::read_bytes(s.dir / "tone.brr");
        Bytes image = s.image();
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.begin() + kFreeFirst));
        EXPECT_EQ(formats::load_u16le(image.data() + layout::kSamplePitch + 2), 0x0F00);
    }
}

// On a terminal each sound file is named as its encoding starts.
TEST(Soundtrack, ATerminalIsToldWhichSampleIsBeingEncoded) {
    if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "script is not installed";
    Scratch s;
    s.set_free("\"0xE0000-0xEFFFF\"");
    support::write_bytes(s.dir / "music/tone.wav",
                         codec_fixtures::wav_at(std::vector<std::int16_t>(320, 100), 32000));
    std::string text = support::read_text(s.manifest);
    std::size_t at = text.find("samples/02.brr");
    text.replace(at, 14, "tone.wav");
    text.replace(text.find("loop = 32\n", at), 10, "mode = \"quality\"\n");
    support::write_text(s.manifest, text);
    std::string command =
        std::string(SOUNDTRACK_BIN) + " build " + s.manifest + " -r " + s.rom + " -n >/dev/null";
    auto ran =
        support::run_program("/usr/bin/script", {"-qec", command, "/dev/null"}, s.dir.path());
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("soundtrack: encoding sample 02 from '" +
                           (s.dir / "music/tone.wav").string() + "' (quality)"),
              std::string::npos)
        << ran.out;
    // --quiet keeps the terminal quiet too.
    ran = support::run_program("/usr/bin/script", {"-qec", command + " --quiet", "/dev/null"},
                               s.dir.path());
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.out.find("encoding sample"), std::string::npos) << ran.out;
}

// Each fault of a manifest is told at its line and column.
TEST(Soundtrack, ManifestFaultsAreToldAtTheirPlace) {
    struct Case {
        const char* text;
        const char* told;
    };
    const Case cases[] = {
        {"free = []\n[[song]]\nindex = 1\nfile = \"a.mml\"\noffset = 0x80000\nvolume = 1\nspeed = "
         "3\n",
         "m.toml:7:1: error: unknown key 'speed' in [[song]]\n"},
        {"[[sample]]\nnumber = 63\n",
         "m.toml:2:10: error: 'number' is 63: it must be 0x1 to 0x3E\n"},
        {"colour = 1\n", "m.toml:1:1: error: unknown key 'colour' in the manifest\n"},
        {"[[song]]\nindex = \"1\"\n", "m.toml:2:9: error: 'index' is a number\n"},
        {"free = 3\n", "m.toml:1:8: error: 'free' is a list of ranges: [\"0xE0000-0xEFFFF\"]\n"},
        // Characters the TOML reader cannot look at safely, outside quotes.
        {"fs\xEF\xBB\xBB= 1\n",
         "m.toml:1:3: error: character U+FEFB is not allowed outside quotes\n"},
        {"free = [] # ok\n\xC3\xA9 = 1\n",
         "m.toml:2:1: error: character U+00E9 is not allowed outside quotes\n"},
        // A quote inside a malformed value opens no string: the reader scans on as bare text.
        {"free =--\"\xD0\x8D\"\n",
         "m.toml:1:10: error: character U+040D is not allowed outside quotes\n"},
        // A quote where a string could open, in text that is no TOML around it: the reader
        // still reached the characters in it.
        {"free = 1\x02"
         "0x7A00mlmffs0-0x$[\"\xD0\x87\xC8\xBE"
         "000-fre0",
         "m.toml:1:9: error: Error while parsing date: expected 4-digit year, saw '\\u0002'\n"},
        {"[[sample]]\nnumber = 1\nfile = \"a.brr\"\noffset = 0\nmode = \"quality\"\n",
         "m.toml:5:8: error: 'mode' is for a sample given as a sound file (.wav, .flac, ...)\n"},
        {"[[sample]]\nnumber = 1\nfile = \"a.brr\"\noffset = 0\nform = \"raw\"\n",
         "m.toml:5:8: error: 'form' is \"length\" or \"loop-header\"\n"},
        {"[[sample]]\nnumber = 1\nfile = \"a.brr\"\noffset = 0\nform = \"loop-header\"\nloop = 9\n",
         "m.toml:6:8: error: 'loop' is the file's loop header in the form \"loop-header\"\n"},
        {"[[sample]]\nnumber = 1\nfile = \"a.flac\"\noffset = 0\nform = \"length\"\n",
         "m.toml:5:8: error: 'form' is for a BRR sample file, not a sound file\n"},
        {"[[sample]]\nnumber = 1\nfile = \"a.ogg\"\noffset = 0\nmode = \"best\"\n",
         "m.toml:5:8: error: 'mode' is \"default\", \"quality\" or \"as-heard\"\n"},
        {"[[sample]]\nnumber = 1\nfile = \"a.wav\"\noffset = 0\nrate = 99\n",
         "m.toml:5:8: error: 'rate' is 99: it must be 0x3E8 to 0x5DC00\n"},
        // A BRR sample's loop counts samples from a block's start.
        {"[[sample]]\nnumber = 1\nfile = \"a.brr\"\noffset = 0\nloop = 18\n",
         "m.toml:5:8: error: 'loop' is 18: a BRR sample loops from a block's start, every 16 "
         "samples (a loop word of 18 bytes is loop = 32)\n"},
        {"[[sample]]\nnumber = 1\nfile = \"a.brr\"\noffset = 0\nloop = \"all\"\n",
         "m.toml:5:8: error: 'loop' is a number of samples or \"none\"\n"},
        {"[[sample]]\nnumber = 1\nfile = \"a.brr\"\noffset = 0\nloop = 16\nloop_word = 9\n",
         "m.toml:5:8: error: 'loop' and 'loop_word' say the same: give one of them\n"},
        {"[[sample]]\nnumber = 1\nfile = \"a.wav\"\noffset = 0\nloop_word = 9\n",
         "m.toml:5:13: error: 'loop_word' is for a BRR sample file, not a sound file\n"},
        {"[[song]]\nindex = 1\nfile = \"a.mml\"\noffset = \"here\"\n",
         "m.toml:4:10: error: 'offset' is a number or \"auto\"\n"},
        {"[[song]]\nindex = 1\nfile = \"a.mml\"\nsource = \"a.mid\"\n",
         "m.toml:3:8: error: a song has a 'file' or a 'source', not both\n"},
        {"[[song]]\nindex = 1\nfile = \"a.mml\"\ndrop = \"2\"\n",
         "m.toml:4:8: error: 'drop' is an import option: it goes with 'source'\n"},
        {"[[song]]\nindex = 1\nsource = \"a.mid\"\ngrid = \"32\"\n",
         "m.toml:4:8: error: 'grid' is \"64\", \"48\" or \"both\"\n"},
        {"[import]\ninstrument = [\"0=31:1\"]\n",
         "m.toml:2:15: error: an instrument is PROGRAM=SLOT:SAMPLE: a program 0 to 127 or drums, "
         "a slot 32 to 47, a sample 0 to 255\n"},
    };
    for (const Case& c : cases) {
        auto read = soundtrack::parse_manifest(c.text, "m.toml");
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.refusal().message, c.told);
    }
    // In quotes and comments they are fine.
    EXPECT_TRUE(soundtrack::parse_manifest("# caf\xC3\xA9\n[[sample]]\nnumber = 1\nfile = "
                                           "\"caf\xC3\xA9.brr\"\noffset = 0\nloop = 0\npitch = "
                                           "0\nadsr = 0\n",
                                           "m.toml"));
    auto broken = soundtrack::parse_manifest("[[song]\n", "m.toml");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.refusal().message.rfind("m.toml:1:", 0), 0u) << broken.refusal().message;
}

TEST(Soundtrack, AFreeRangeOverAnItemIsRefusedAtItsPlace) {
    Scratch s;
    // The range starts 16 bytes into song 00, which begins at 0x80000, so an overlap must be
    // caught even when the item's first byte lies outside. Column 9 in the message is the opening
    // quote after "free = [".
    s.set_free("\"0x80010-0x80FFF\"");
    Ran built = soundtrack_run({"build", s.manifest, "-r", s.rom});
    EXPECT_EQ(built.status, -1);
    EXPECT_NE(
        built.err.find("soundtrack.toml:4:9: error: free range 0x80010-0x80FFF holds song 00"),
        std::string::npos)
        << built.err;
}

} // namespace

namespace {

// The program itself, stopped after a while: a run that waits on a FIFO fails instead of
// hanging the tests.
support::ProcessResult soundtrack_process(const Args& args, const std::filesystem::path& cwd) {
    Args timed = {"10", SOUNDTRACK_BIN};
    timed.insert(timed.end(), args.begin(), args.end());
    return support::run_program("/usr/bin/timeout", timed, cwd);
}

// The manifest with its first sample's file changed.
void set_first_sample_file(const Scratch& s, const std::string& file) {
    std::string text = support::read_text(s.manifest);
    text.replace(text.find("samples/01.brr"), 14, file);
    support::write_text(s.manifest, text);
}

// A patch named for the image, or leading to it, would replace the image by the patch.
TEST(Soundtrack, APatchThatIsTheImageIsRefused) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<std::pair<std::string, std::string>(const Scratch&)> paths; // image, patch
    };
    const Case cases[] = {
        {"a symbolic link to the image",
         [](const Scratch& s) {
             fs::create_symlink("game.rom", s.dir / "hack.bps");
             return std::pair(s.rom, (s.dir / "hack.bps").string());
         }},
        {"a hard link to the image",
         [](const Scratch& s) {
             fs::create_hard_link(s.rom, s.dir / "hack.ips");
             return std::pair(s.rom, (s.dir / "hack.ips").string());
         }},
        {"an image named as a patch is, through another path",
         [](const Scratch& s) {
             fs::rename(s.rom, s.dir / "game.ips");
             return std::pair((s.dir / "game.ips").string(),
                              (s.dir / "music" / ".." / "game.ips").string());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        auto [rom, patch] = c.paths(s);
        Ran built = soundtrack_run({"build", s.manifest, "-r", rom, "--patch", patch});
        EXPECT_EQ(built.status, -1);
        EXPECT_EQ(built.err, "soundtrack: the patch '" + patch + "' is the ROM image '" + rom +
                                 "' itself; give the patch a file of its own\n");
        EXPECT_EQ(support::read_bytes(rom), s.original);
    }
}

// A clean image is kept read-only; a plan or a patch only reads it, also where its folder
// takes no file of this user's.
TEST(Soundtrack, APlanOrAPatchReadsAnImageItMayNotWrite) {
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    Scratch s;
    namespace fs = std::filesystem;
    fs::permissions(s.dir.path(), fs::perms(0755));
    fs::permissions(s.rom, fs::perms(0444));
    fs::create_directories(s.dir / "out");
    ASSERT_EQ(::chown((s.dir / "out").c_str(), 4331, 4331), 0);
    for (const auto& entry : fs::recursive_directory_iterator(s.music))
        fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0755 : 0644));
    fs::permissions(s.music, fs::perms(0755));
    for (const Args& extra : {Args{"-n"}, Args{"--patch", (s.dir / "out/hack.bps").string()}}) {
        Args args = {"--reuid=4331", "--regid=4331", "--clear-groups",
                     SOUNDTRACK_BIN, "build",        s.manifest,
                     "-r",           s.rom};
        args.insert(args.end(), extra.begin(), extra.end());
        auto ran = support::run_program("/usr/bin/setpriv", args, s.dir.path());
        EXPECT_EQ(ran.status, 0) << extra[0] << ran.err;
        EXPECT_EQ(s.image(), s.original);
    }
    EXPECT_TRUE(fs::exists(s.dir / "out/hack.bps"));
}

// The patch is made from the one copy of the image it reads: an image of 256 MiB fits under
// a limit of 400 MiB, which two copies would not.
TEST(Soundtrack, APatchHoldsOneCopyOfTheImage) {
    if (support::kAddressSanitized) GTEST_SKIP() << "no address-space limit under ASan";
    Scratch s;
    s.set_free("\"0xE0000-0xEFFFF\"");
    support::write_text(s.dir / "music/songs/00.mml", kSmallScore + "\nc4 d4 e4 f4 g4 a4 b4 ;\n");
    constexpr std::uintmax_t kImageSize = 256 << 20;
    std::filesystem::resize_file(s.rom, kImageSize); // sparse past the music
    std::string command = "ulimit -v 409600; exec " + std::string(SOUNDTRACK_BIN) + " build " +
                          s.manifest + " -r " + s.rom + " --patch " + (s.dir / "hack.bps").string();
    auto ran = support::run_program("/bin/sh", {"-c", command}, s.dir.path());
    ASSERT_EQ(ran.status, 0) << ran.err;
    Bytes image = s.image();
    ASSERT_EQ(soundtrack_run({"build", s.manifest, "-r", s.rom}).status, 0);
    EXPECT_EQ(test_support::apply_bps(support::read_bytes(s.dir / "hack.bps"), image), s.image());
}

// A block longer than 16-bit positions describe, and a place no 24-bit pointer leads back to,
// are refused as scorewright refuses them, before anything is written.
TEST(Soundtrack, TheImageLimitsHold) {
    struct Case {
        const char* name;
        std::function<void(Scratch&)> change;
        std::string told; // the end of standard error
    };
    std::string long_score = "#WAVE 32,1;\n";
    for (int i = 0; i < 70000; ++i) long_score += "c16 ";
    long_score += ";\n;";
    const Case cases[] = {
        {"a song of more than 65,535 bytes",
         [&](Scratch& s) { support::write_text(s.dir / "music/songs/01.mml", long_score); },
         "): SPC data is 70040 bytes long; at most 65535 bytes fit\n"},
        {"a free range past 0x3FFFFF", [](Scratch& s) { s.set_free("\"0x400000-0x40FFFF\""); },
         ":4:9: error: free range 0x400000-0x40FFFF is not all within 0x1-0x3FFFFF, the offsets "
         "a 24-bit pointer reaches\n"},
        {"a free range from offset 0", [](Scratch& s) { s.set_free("\"0x0-0xFF\""); },
         ":4:9: error: free range 0x0-0xFF is not all within 0x1-0x3FFFFF, the offsets a 24-bit "
         "pointer reaches\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RomImage big(0x500000); // room past 0x3FFFFF
        Bytes small = game().bytes();
        big.put(0, small);
        Scratch s(big);
        c.change(s);
        Ran built = soundtrack_run({"build", s.manifest, "-r", s.rom});
        EXPECT_EQ(built.status, -1);
        EXPECT_TRUE(built.err.ends_with(c.told)) << built.err;
        EXPECT_EQ(s.image(), s.original);
    }
    // A song the image keeps past 0x3FFFFF (a plain offset in its pointer) cannot stay there,
    // even where the manifest leaves its place to the build: its new pointer would lead
    // elsewhere.
    RomImage far = game();
    RomImage big(0x500000);
    big.put(0, far.bytes());
    Compiled other = compile(kOtherScore);
    big.put(0x450000, other.block).song_pointer(1, 0x450000);
    Scratch s(big);
    std::string text = support::read_text(s.manifest);
    text.replace(text.find("offset = 0x450000"), 17, "offset = \"auto\"");
    support::write_text(s.manifest, text);
    Ran built = soundtrack_run({"build", s.manifest, "-r", s.rom});
    EXPECT_EQ(built.status, -1);
    EXPECT_EQ(
        built.err, "soundtrack: song 01 would lie at 0x450000-0x" +
                       [&] {
                           char end[16];
                           std::snprintf(end, sizeof end, "%X",
                                         unsigned(0x450000 + other.block.size() - 1));
                           return std::string(end);
                       }() +
                       ", past 0x3FFFFF, where no 24-bit pointer reaches; nothing was "
                       "written\n");
    EXPECT_EQ(s.image(), s.original);
}

// The manifest and every file it names are looked at before the image is locked or anything
// is encoded: what is no regular file is refused at once (a FIFO would keep the build waiting
// with the image locked), and so is a manifest that is no text or names nothing.
TEST(Soundtrack, TheManifestAndItsFilesAreCheckedFirst) {
    struct Case {
        const char* name;
        std::function<std::string(Scratch&)> change; // the manifest to build
        std::string told;        // standard error: {dir}, {manifest} and its {size} filled in
        bool image_read = false; // told once the image's map is known, not before its lock
    };
    namespace fs = std::filesystem;
    const Case cases[] = {
        {"a FIFO as the manifest",
         [](Scratch& s) {
             fs::path fifo = s.dir / "pipe.toml";
             EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             return fifo.string();
         },
         "soundtrack: the manifest '{dir}/pipe.toml' is a FIFO, not a regular file\n"},
        {"a device as the manifest", [](Scratch&) { return std::string("/dev/zero"); },
         "soundtrack: the manifest '/dev/zero' is a character device, not a regular file\n"},
        {"an empty manifest",
         [](Scratch& s) {
             support::write_text(s.manifest, "");
             return s.manifest;
         },
         "soundtrack: the manifest '{manifest}' names no song and no sample: there is nothing to "
         "build\n"},
        {"a binary manifest",
         [](Scratch& s) {
             support::write_bytes(s.manifest, s.original);
             return s.manifest;
         },
         "{manifest}:1:1: error: a NUL byte: the manifest is a text file (TOML)\n"},
        {"a manifest over 16 MiB",
         [](Scratch& s) {
             support::write_text(s.manifest, support::read_text(s.manifest) + "#" +
                                                 std::string(16 << 20, 'x') + "\n");
             return s.manifest;
         },
         "soundtrack: the manifest '{manifest}' is {size} bytes long; a manifest holds at most "
         "16 MiB\n"},
        {"a directory as a score",
         [](Scratch& s) {
             fs::remove(s.dir / "music/songs/01.mml");
             fs::create_directory(s.dir / "music/songs/01.mml");
             return s.manifest;
         },
         "soundtrack: the score '{dir}/music/songs/01.mml' is a directory, not a regular file\n"},
        {"a FIFO as a score",
         [](Scratch& s) {
             fs::remove(s.dir / "music/songs/00.mml");
             EXPECT_EQ(::mkfifo((s.dir / "music/songs/00.mml").c_str(), 0600), 0);
             return s.manifest;
         },
         "soundtrack: the score '{dir}/music/songs/00.mml' is a FIFO, not a regular file\n"},
        {"a FIFO as a song's MIDI source",
         [](Scratch& s) {
             EXPECT_EQ(::mkfifo((s.dir / "music/songs/00.mid").c_str(), 0600), 0);
             std::string text = support::read_text(s.manifest);
             text.replace(text.find("file = \"songs/00.mml\""), 21, "source = \"songs/00.mid\"");
             support::write_text(s.manifest, text);
             return s.manifest;
         },
         "soundtrack: the MIDI file '{dir}/music/songs/00.mid' is a FIFO, not a regular file\n"},
        {"a FIFO as a sound file",
         [](Scratch& s) {
             EXPECT_EQ(::mkfifo((s.dir / "music/tone.wav").c_str(), 0600), 0);
             set_first_sample_file(s, "tone.wav");
             return s.manifest;
         },
         "soundtrack: the sound file '{dir}/music/tone.wav' is a FIFO, not a regular file\n"},
        {"a device as a sample file",
         [](Scratch& s) {
             set_first_sample_file(s, "/dev/zero");
             return s.manifest;
         },
         "soundtrack: the sample file '/dev/zero' is a character device, not a regular file\n"},
        {"a missing score",
         [](Scratch& s) {
             fs::remove(s.dir / "music/songs/01.mml");
             return s.manifest;
         },
         "soundtrack: cannot read the score '{dir}/music/songs/01.mml'\nsoundtrack: "
         "{dir}/music/songs/01.mml: No such file or directory\n"},
        // A free range that holds a song is told before a score that does not compile.
        {"a bad free range and a bad score",
         [](Scratch& s) {
             s.set_free("\"0x80010-0x80FFF\"");
             support::write_text(s.dir / "music/songs/01.mml", "#WAVE 32,1;\nc0 ;\n;");
             return s.manifest;
         },
         "{manifest}:4:9: error: free range 0x80010-0x80FFF holds song 00 at 0x80000-0x80039\n",
         true},
        {"an item named twice",
         [](Scratch& s) {
             std::string text = support::read_text(s.manifest);
             text.replace(text.find("number = 0x02"), 13, "number = 0x01");
             support::write_text(s.manifest, text);
             return s.manifest;
         },
         "soundtrack: the manifest names sample 01 twice\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        std::string manifest = c.change(s);
        std::string told = c.told;
        std::error_code no_size;
        for (auto [key, value] : {std::pair<std::string, std::string>{"{dir}", s.dir.path()},
                                  {"{manifest}", s.manifest},
                                  {"{size}", std::to_string(fs::file_size(manifest, no_size))}})
            for (std::size_t at; (at = told.find(key)) != std::string::npos;)
                told.replace(at, key.size(), value);
        int held = ::open(s.rom.c_str(), O_RDWR); // another run holds the image meanwhile
        ASSERT_EQ(c.image_read || ::flock(held, LOCK_EX) == 0, true);
        auto start = std::chrono::steady_clock::now();
        auto ran = soundtrack_process({"build", manifest, "-r", s.rom}, s.dir.path());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        ::close(held);
        EXPECT_EQ(ran.status, 255);
        EXPECT_EQ(ran.err, told);
        EXPECT_EQ(s.image(), s.original);
        EXPECT_EQ(leftovers(s.dir.path()), std::vector<std::string>{});
    }
}

} // namespace

namespace {

bool is_root() {
    return ::geteuid() == 0;
}

// The export swaps in a new folder: a symbolic link in the old one leads nowhere the export
// writes, and the user's own files stay.
TEST(Soundtrack, ExportWritesThroughNoLinkInsideTheFolder) {
    namespace fs = std::filesystem;
    Scratch s;
    fs::create_directories(s.dir / "elsewhere/songs");
    support::write_text(s.dir / "elsewhere/kept.mml", "not a song of this export");
    support::write_text(s.dir / "music/notes.txt", "the user's own");
    fs::remove(s.dir / "music/songs/00.mml");
    fs::create_symlink(s.dir / "elsewhere/kept.mml", s.dir / "music/songs/00.mml");
    fs::rename(s.dir / "music/samples", s.dir / "elsewhere/samples");
    fs::create_directory_symlink(s.dir / "elsewhere/samples", s.dir / "music/samples");
    Ran exported = soundtrack_run({"export", s.rom, s.music, "--force"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(support::read_text(s.dir / "elsewhere/kept.mml"), "not a song of this export");
    EXPECT_FALSE(fs::is_symlink(s.dir / "music/songs/00.mml"));
    EXPECT_FALSE(fs::is_symlink(s.dir / "music/samples"));
    EXPECT_EQ(support::read_bytes(s.dir / "music/samples/02.brr"), brr(5, 0x20, true));
    EXPECT_EQ(support::read_text(s.dir / "music/notes.txt"), "the user's own");
    EXPECT_EQ(leftovers(s.dir.path()), std::vector<std::string>{});
    // A swap would leave a run inside the folder in the old one, emptied.
    auto inside =
        support::run_program(SOUNDTRACK_BIN, {"export", "../game.rom", ".", "--force"}, s.music);
    EXPECT_EQ(inside.status, 255);
    EXPECT_EQ(inside.err, "soundtrack: the folder '.' holds the working folder; the export "
                          "replaces it whole, so run it from outside that folder\n");
}

// Another run holding the folder is waited for, and said so; a lock that cannot be had is
// refused, naming the folder, and the folder stays as it was.
TEST(Soundtrack, ExportTakesTheFoldersLock) {
    Scratch s;
    support::write_text(s.dir / "music/songs/00.mml", "edited");
    int held = ::open(s.music.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::thread release([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::close(held);
    });
    Ran waited = soundtrack_run({"export", s.rom, s.music, "--force"});
    release.join();
    EXPECT_EQ(waited.status, 0);
    EXPECT_EQ(waited.err, "waiting for another run to finish with '" + s.music + "'...\n");
    EXPECT_NE(support::read_text(s.dir / "music/songs/00.mml"), "edited");
    if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
    support::write_text(s.dir / "music/songs/00.mml", "edited");
    auto refused = support::run_program("/usr/bin/strace",
                                        {"-qq", "-f", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o",
                                         "/dev/null", "-e", "inject=flock:error=ENOLCK:when=2",
                                         SOUNDTRACK_BIN, "export", "game.rom", "music", "--force"},
                                        s.dir.path());
    EXPECT_EQ(refused.status, 255);
    EXPECT_EQ(
        refused.err,
        "soundtrack: cannot lock the folder 'music'\nsoundtrack: music: No locks available\n");
    EXPECT_EQ(support::read_text(s.dir / "music/songs/00.mml"), "edited");
}

// A step that fails after the image, the patch or the folder was replaced ends with status 3
// and says the change is done; a report lost after it as well.
TEST(Soundtrack, AFailureAfterTheChangeHasStatusThree) {
    if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
    struct Case {
        const char* name;
        std::string command; // run by the shell in the scratch folder
        std::string told;
    };
    const std::string bin = SOUNDTRACK_BIN;
    // The n-th flush fails: the patch, then its folder; the ledger's two files, the image's
    // copy, then the image's folder. LeakSanitizer cannot run under a tracer.
    auto flush_fails = [&](int n) {
        return "strace -qq -f -E ASAN_OPTIONS=detect_leaks=0 -o /dev/null -e trace=fsync -e "
               "inject=fsync:error=EIO:when=" +
               std::to_string(n) + " " + bin;
    };
    const Case cases[] = {
        {"the image's folder not flushed",
         flush_fails(4) + " build music/soundtrack.toml -r game.rom",
         "\nthe image was replaced, but the change could not be flushed to disk: Input/output "
         "error\n"},
        {"the patch's folder not flushed",
         flush_fails(2) + " build music/soundtrack.toml -r game.rom --patch hack.bps",
         "soundtrack: the patch 'hack.bps' was written, but the change could not be flushed to "
         "disk: Input/output error\n"},
        {"the export's folder not flushed",
         "strace -qq -f -E ASAN_OPTIONS=detect_leaks=0 -o /dev/null -e trace=fsync -e "
         "inject=fsync:error=EIO " +
             bin + " export game.rom music --force",
         "soundtrack: the export was written to 'music', but the change could not be flushed to "
         "disk: Input/output error\n"},
        {"the ledger not renamed in after the image",
         "strace -qq -f -E ASAN_OPTIONS=detect_leaks=0 -o /dev/null -e trace=rename -e "
         "inject=rename:error=EIO:when=2 " +
             bin + " build music/soundtrack.toml -r game.rom",
         "soundtrack: cannot write 'music/soundtrack.undo-0001.bps'\nsoundtrack: "
         "music/soundtrack.undo-0001.bps: Input/output error\n"},
        {"the plan lost", bin + " build music/soundtrack.toml -r game.rom -v >/dev/full",
         "soundtrack: cannot write to standard output: No space left on device\n"},
        {"the export's report lost", bin + " export game.rom music --force >/dev/full",
         "soundtrack: cannot write to standard output: No space left on device\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        auto ran = support::run_program("/bin/sh", {"-c", c.command}, s.dir.path());
        EXPECT_EQ(ran.status, 3);
        EXPECT_EQ(ran.err, c.told);
    }
}

// Each refusal names what stands in the way: the folder that takes no copy of the image, the
// group the copy could not keep, a folder the user may not write.
TEST(Soundtrack, RefusalsNameTheirCause) {
    if (!is_root() || !std::filesystem::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const Scratch&)> change;
        Args args;
        std::string told;
    };
    const Case cases[] = {
        {"an image in a folder the user may not write",
         [](const Scratch& s) {
             fs::create_directory(s.dir / "shared");
             fs::rename(s.rom, s.dir / "shared/game.rom");
             EXPECT_EQ(::chown((s.dir / "shared/game.rom").c_str(), 4331, 4331), 0);
         },
         {"build", "music/soundtrack.toml", "-r", "shared/game.rom"},
         "\nUnable to open ROM image 'shared/game.rom' for update!\nsoundtrack: shared: "
         "Permission denied\n"},
        {"an image of the user's in a group the user is not in",
         [](const Scratch& s) {
             EXPECT_EQ(::chown(s.rom.c_str(), 4331, 0), 0);
             EXPECT_EQ(::chown(s.dir.path().c_str(), 4331, 4331), 0);
         },
         {"build", "music/soundtrack.toml", "-r", "game.rom"},
         "\nROM file 'game.rom' belongs to the group 'root', which you are not in; copy it to a "
         "file of your own first!\n"},
        {"an export into a folder the user may not write",
         [](const Scratch&) {},
         {"export", "game.rom", "music", "--force"},
         "soundtrack: cannot write 'music'; the folder 'music' is as it was\nsoundtrack: music: "
         "Permission denied\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        fs::permissions(s.dir.path(), fs::perms(0777));
        for (const auto& entry : fs::recursive_directory_iterator(s.dir.path()))
            fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0755 : 0644));
        c.change(s);
        const fs::path rom = fs::exists(s.rom) ? fs::path(s.rom) : s.dir / "shared/game.rom";
        Bytes image = support::read_bytes(rom);
        std::string manifest = support::read_text(s.manifest);
        Args args = {"--reuid=4331", "--regid=4331", "--clear-groups", SOUNDTRACK_BIN};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto ran = support::run_program("/usr/bin/setpriv", args, s.dir.path());
        EXPECT_EQ(ran.status, 255);
        EXPECT_EQ(ran.err, c.told);
        EXPECT_EQ(support::read_bytes(rom), image);
        EXPECT_EQ(support::read_text(s.manifest), manifest);
    }
}

} // namespace
