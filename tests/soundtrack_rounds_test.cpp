// Build, edit, build again: the ledger of what the builds wrote, places items share, offsets
// and loops as the manifest gives them, undo, and sound files encoded on several threads.
#include "soundtrack/items.h"
#include "soundtrack/ledger.h"
#include "soundtrack/manifest.h"

#include "formats/brr.h"
#include "formats/bytes.h"
#include "formats/image_map.h"
#include "formats/patch.h"
#include "io/text_format.h"
#include "tests/codec_fixtures.h"
#include "tests/soundtrack_fixtures.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace soundtrack_fixtures;
namespace fs = std::filesystem;

// The manifest with `from` replaced by `to` in the entry that starts at `entry`.
void edit(const Scratch& s, const std::string& entry, const std::string& from,
          const std::string& to) {
    std::string text = support::read_text(s.manifest);
    std::size_t at = text.find(entry);
    ASSERT_NE(at, std::string::npos) << entry;
    std::size_t found = text.find(from, at);
    ASSERT_NE(found, std::string::npos) << from;
    text.replace(found, from.size(), to);
    support::write_text(s.manifest, text);
}

// The manifest without the entry that starts at `entry` (up to the next entry).
void drop(const Scratch& s, const std::string& entry) {
    std::string text = support::read_text(s.manifest);
    std::size_t at = text.find(entry);
    ASSERT_NE(at, std::string::npos) << entry;
    std::size_t end = text.find("\n[[", at + 1);
    text.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    support::write_text(s.manifest, text);
}

std::uint32_t pointer_at(const Bytes& image, std::uint32_t entry) {
    return formats::load_u24le(image.data() + entry) - 0xC00000;
}
std::uint32_t song_at(const Bytes& image, int index) {
    return pointer_at(image, layout::kSpcPointers + 3 * std::uint32_t(index));
}
std::uint32_t sample_at(const Bytes& image, int number) {
    return pointer_at(image, layout::kSamplePointers + 3 * std::uint32_t(number - 1));
}
bool holds(const Bytes& image, std::uint32_t offset, const Bytes& bytes) {
    return offset + bytes.size() <= image.size() &&
           std::equal(bytes.begin(), bytes.end(), image.begin() + offset);
}

Ran build(const Scratch& s, Args more = {}) {
    Args args = {"build", s.manifest, "-r", s.rom};
    args.insert(args.end(), more.begin(), more.end());
    return soundtrack_run(args);
}

const std::string kSong00 = "[[song]]\nindex = 0x00";
const std::string kSong01 = "[[song]]\nindex = 0x01";
const std::string kSample01 = "[[sample]]\nnumber = 0x01";
const std::string kSample02 = "[[sample]]\nnumber = 0x02";

std::string grown(int phrases) {
    std::string score = kSmallScore;
    for (int i = 0; i < phrases; ++i) score += "\nc8 d8 e8 f8 ;";
    return score + "\n";
}

// The second build after a move keeps the moved song where the first put it, in the free
// range it now shares with the soundtrack's own place, and a third one that grows it again
// reuses that place.
TEST(SoundtrackRounds, TheSecondBuildAfterAMoveSucceeds) {
    Scratch s;
    s.set_free("\"0xE0000-0xEFFFF\"");
    support::write_text(s.dir / "music/songs/00.mml", grown(1));
    ASSERT_EQ(build(s).status, 0);
    Bytes first = s.image();
    EXPECT_EQ(song_at(first, 0), kFreeFirst);
    Ran again = build(s);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(s.image(), first);
    support::write_text(s.dir / "music/songs/00.mml", grown(3));
    Ran third = build(s, {"-n"});
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_NE(third.out.find("song 00: moved from 0xE0000-"), std::string::npos) << third.out;
    EXPECT_NE(third.out.find(" to 0xE0000-"), std::string::npos) << third.out;
    ASSERT_EQ(build(s).status, 0);
    EXPECT_EQ(song_at(s.image(), 0), kFreeFirst);
    EXPECT_TRUE(holds(s.image(), kFreeFirst, compile(grown(3)).block));
}

// A hundred builds, each growing one song by a phrase, share an 8 KiB range to the byte; the
// ledger keeps the last ten builds and their patches.
TEST(SoundtrackRounds, AHundredGrowingBuildsLeakNoFreeSpace) {
    Scratch s;
    s.set_free("\"0xE0000-0xE1FFF\"");
    for (int round = 1; round <= 100; ++round) {
        support::write_text(s.dir / "music/songs/00.mml", grown(round));
        Ran built = build(s);
        ASSERT_EQ(built.status, 0) << "round " << round << ": " << built.err;
        ASSERT_EQ(song_at(s.image(), 0), kFreeFirst) << "round " << round;
    }
    const auto size = std::int64_t(compile(grown(100)).block.size());
    Ran planned = build(s, {"-n"});
    ASSERT_EQ(planned.status, 0) << planned.err;
    EXPECT_NE(planned.out.find("free 0xE0000-0xE1FFF: " + std::to_string(0x2000 - size) +
                               " bytes left\n"),
              std::string::npos)
        << planned.out;
    auto ledger = soundtrack::read_ledger((s.dir / "music/soundtrack.ledger").string());
    ASSERT_TRUE(ledger);
    ASSERT_EQ(ledger->builds.size(), soundtrack::kKeptBuilds);
    EXPECT_EQ(ledger->builds.front().number, 91);
    int patches = 0;
    for (const auto& file : fs::directory_iterator(s.dir / "music"))
        patches += file.path().filename().string().starts_with("soundtrack.undo-");
    EXPECT_EQ(patches, 10);
    EXPECT_TRUE(fs::exists(s.dir / "music/soundtrack.undo-0100.bps"));
    EXPECT_FALSE(fs::exists(s.dir / "music/soundtrack.undo-0090.bps"));
}

// A place the last build left as the soundtrack's own but that another tool has written over
// since is named and never used again; the rest of the range is.
TEST(SoundtrackRounds, APlaceWrittenOverSinceIsNeverUsedAgain) {
    Scratch s;
    s.set_free("\"0xE0000-0xEFFFF\"");
    support::write_text(s.dir / "music/songs/00.mml", grown(2));
    ASSERT_EQ(build(s).status, 0);
    edit(s, kSong00, "offset = 0x80000", "offset = 0xE8000"); // leaves 0xE0000 as its own
    ASSERT_EQ(build(s).status, 0);
    ASSERT_EQ(song_at(s.image(), 0), 0xE8000u);
    Bytes image = s.image();
    image[kFreeFirst + 4] ^= 0xFF; // another tool's write
    support::write_bytes(s.rom, image);
    support::write_text(s.dir / "music/songs/01.mml", kOtherScore + "\nc4 d4 e4 f4 g4 ;\n");
    Ran built = build(s);
    ASSERT_EQ(built.status, 0) << built.err;
    const auto left = std::int64_t(compile(grown(2)).block.size());
    EXPECT_NE(built.err.find("soundtrack: " + formats::byte_range(kFreeFirst, left) +
                             ", where a build of this soundtrack wrote song 00, has been "
                             "written over since; it is not used again\n"),
              std::string::npos)
        << built.err;
    EXPECT_GE(song_at(s.image(), 1), kFreeFirst + left);
    EXPECT_TRUE(holds(s.image(), kFreeFirst,
                      {image.begin() + kFreeFirst, image.begin() + kFreeFirst + left}));
}

// Without a ledger a free range over a song is refused as before, and a ledger whose place
// was written over does not make it free.
TEST(SoundtrackRounds, WithoutItsLedgerABuildIsAsCarefulAsBefore) {
    Scratch s;
    s.set_free("\"0xE0000-0xEFFFF\"");
    support::write_text(s.dir / "music/songs/00.mml", grown(1));
    ASSERT_EQ(build(s).status, 0);
    fs::rename(s.dir / "music/soundtrack.ledger", s.dir / "kept.ledger");
    Ran lost = build(s);
    EXPECT_EQ(lost.status, -1);
    EXPECT_NE(lost.err.find("free range 0xE0000-0xEFFFF holds song 00"), std::string::npos)
        << lost.err;
    fs::rename(s.dir / "kept.ledger", s.dir / "music/soundtrack.ledger");
    Bytes image = s.image();
    image[kFreeFirst + 4] ^= 0xFF;
    support::write_bytes(s.rom, image);
    Ran changed = build(s);
    EXPECT_EQ(changed.status, -1);
    EXPECT_NE(changed.err.find("free range 0xE0000-0xEFFFF holds song 00"), std::string::npos)
        << changed.err;
    EXPECT_EQ(s.image(), image);
}

// Samples 01 and 02 share one place and its bytes.
RomImage shared_samples() {
    RomImage rom = game();
    rom.sample_pointer(1, formats::hirom_pointer(kSample1));
    return rom;
}

// Items that share a place keep it while every sharer's bytes stay; the one that changes
// moves and the others keep the old bytes, named in the manifest or not; with nowhere to go
// the build refuses and names both.
TEST(SoundtrackRounds, SharedPlacesStayWhole) {
    const Bytes old_bytes = brr(3, 0x10);
    const Bytes edited = brr(3, 0x70);
    struct Case {
        const char* what;
        bool name_01, edit_02, free;
        int status;
    };
    const Case cases[] = {
        {"both named, none edited", true, false, true, 0},
        {"both named, 02 edited", true, true, true, 0},
        {"only 02 named and edited", false, true, true, 0},
        {"02 edited, no room", true, true, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s(shared_samples());
        if (c.free) s.set_free("\"0xE0000-0xEFFFF\"");
        if (!c.name_01) drop(s, kSample01);
        if (c.edit_02) support::write_bytes(s.dir / "music/samples/02.brr", edited);
        Ran built = build(s);
        ASSERT_EQ(built.status, c.status) << built.err;
        Bytes image = s.image();
        EXPECT_TRUE(holds(image, kSample1, old_bytes));
        EXPECT_EQ(sample_at(image, 1), kSample1);
        if (c.status != 0) {
            EXPECT_NE(built.err.find("sample 02 (" + std::to_string(edited.size()) +
                                     " bytes) does not fit: it must leave 0x90000-"),
                      std::string::npos)
                << built.err;
            EXPECT_NE(built.err.find("sample 01 keeps the old bytes"), std::string::npos)
                << built.err;
            EXPECT_EQ(image, s.original);
            continue;
        }
        EXPECT_EQ(sample_at(image, 2), c.edit_02 ? kFreeFirst : kSample1);
        EXPECT_TRUE(holds(image, sample_at(image, 2), c.edit_02 ? edited : old_bytes));
    }
}

// Songs share places too: song 01 given song 00's place.
TEST(SoundtrackRounds, ASharedSongThatChangesMovesAndTheOtherKeepsItsBytes) {
    RomImage rom = game();
    rom.song_pointer(1, formats::hirom_pointer(kSong0));
    Scratch s(rom);
    s.set_free("\"0xE0000-0xEFFFF\"");
    support::write_text(s.dir / "music/songs/01.mml", kOtherScore);
    Ran built = build(s, {"-v"});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.out.find("song 01: moved from 0x80000-"), std::string::npos) << built.out;
    EXPECT_NE(built.out.find(": song 00 keeps the old bytes\n"), std::string::npos) << built.out;
    Bytes image = s.image();
    EXPECT_EQ(song_at(image, 0), kSong0);
    EXPECT_TRUE(holds(image, kSong0, compile(kSmallScore).block));
    EXPECT_EQ(song_at(image, 1), kFreeFirst);
    EXPECT_TRUE(holds(image, kFreeFirst, compile(kOtherScore).block));
}

// An edited offset moves the item there, and later builds leave it there; an offset over
// what is neither free nor the item's own is refused; "auto" lets the build place it.
TEST(SoundtrackRounds, AnEditedOffsetMovesTheItemThere) {
    Scratch s;
    s.set_free("\"0xE0000-0xEFFFF\"");
    edit(s, kSong01, "offset = 0x81000", "offset = 0xE8000");
    Ran built = build(s, {"-n"});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.out.find("song 01: moved from 0x81000-"), std::string::npos) << built.out;
    EXPECT_NE(built.out.find(": its offset is 0xE8000 in the manifest\n"), std::string::npos)
        << built.out;
    ASSERT_EQ(build(s).status, 0);
    Bytes moved = s.image();
    EXPECT_EQ(song_at(moved, 1), 0xE8000u);
    EXPECT_TRUE(holds(moved, 0xE8000, compile(kOtherScore).block));
    ASSERT_EQ(build(s).status, 0);
    EXPECT_EQ(s.image(), moved);

    edit(s, kSong01, "offset = 0xE8000", "offset = 0x90004");
    Ran refused = build(s);
    EXPECT_EQ(refused.status, -1);
    EXPECT_NE(refused.err.find("soundtrack: nothing was written: song 01 cannot go to 0x90004-"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("is neither declared free nor its own place\n"), std::string::npos)
        << refused.err;
    EXPECT_EQ(s.image(), moved);
    edit(s, kSong01, "offset = 0x90004", "offset = 0xE8010"); // over its own place: fine
    ASSERT_EQ(build(s).status, 0);
    EXPECT_EQ(song_at(s.image(), 1), 0xE8010u);
}

TEST(SoundtrackRounds, AutoLetsTheBuildPlaceAnItem) {
    Scratch s;
    s.set_free("\"0xE0000-0xEFFFF\"");
    edit(s, kSong00, "offset = 0x80000", "offset = \"auto\"");
    ASSERT_EQ(build(s).status, 0);
    EXPECT_EQ(s.image(), s.original); // it still fits where it is
    support::write_text(s.dir / "music/songs/00.mml", grown(1));
    edit(s, kSong00, "offset = \"auto\"\n", "");
    ASSERT_EQ(build(s).status, 0);
    EXPECT_EQ(song_at(s.image(), 0), kFreeFirst);
}

// A sample pointed at its own exported WAV keeps its loop (block 10 of 20), and one that plays
// once stays so.
TEST(SoundtrackRounds, ASamplesLoopSurvivesItsExportedWav) {
    RomImage rom = game();
    const Bytes looping = brr(20, 0x20, true);
    rom.sample(1, kSample2, looping).sample_loop(1, 90);
    Scratch s(rom);
    s.set_free("\"0xE0000-0xEFFFF\"");
    EXPECT_NE(support::read_text(s.manifest).find("loop = 160\n"), std::string::npos);
    edit(s, kSample01, "samples/01.brr", "samples/01.wav");
    edit(s, kSample02, "samples/02.brr", "samples/02.wav");
    Ran built = build(s);
    ASSERT_EQ(built.status, 0) << built.err;
    Bytes image = s.image();
    auto last_header = [&](int number) {
        std::uint32_t at = sample_at(image, number);
        std::uint16_t length = formats::load_u16le(image.data() + at);
        return image[at + 2 + length - formats::kBrrBlockSize];
    };
    EXPECT_EQ(formats::load_u16le(image.data() + layout::kSampleLoops + 2), 90); // block 10
    EXPECT_EQ(formats::load_u16le(image.data() + sample_at(image, 2)), looping.size() - 2);
    EXPECT_NE(last_header(2) & formats::kBrrLoopFlag, 0);
    EXPECT_EQ(formats::load_u16le(image.data() + layout::kSampleLoops), 9); // left as it was
    EXPECT_EQ(last_header(1) & formats::kBrrLoopFlag, 0);
}

// Undo goes back one build at a time while the image is the one the build wrote.
TEST(SoundtrackRounds, UndoGoesBackOneBuildAtATime) {
    Scratch s;
    s.set_free("\"0xE0000-0xEFFFF\"");
    const Args undo = {"undo", s.manifest, "-r", s.rom};
    support::write_text(s.dir / "music/songs/00.mml", grown(1));
    ASSERT_EQ(build(s).status, 0);
    Bytes first = s.image();
    support::write_bytes(s.dir / "music/samples/02.brr", brr(9, 0x40, true));
    ASSERT_EQ(build(s).status, 0);
    Ran once = soundtrack_run(undo);
    ASSERT_EQ(once.status, 0) << once.err;
    EXPECT_EQ(once.out, "build 2 undone: 1 more to undo\n");
    EXPECT_EQ(s.image(), first);
    EXPECT_FALSE(fs::exists(s.dir / "music/soundtrack.undo-0002.bps"));
    Ran twice = soundtrack_run(undo);
    ASSERT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(s.image(), s.original);
    Ran none = soundtrack_run(undo);
    EXPECT_EQ(none.status, -1);
    EXPECT_EQ(none.err, "soundtrack: '" + (s.dir / "music/soundtrack.ledger").string() +
                            "' has no build to undo\n");
    EXPECT_EQ(s.image(), s.original);
}

TEST(SoundtrackRounds, UndoRefusesAnImageTheBuildDidNotWrite) {
    Scratch s;
    support::write_text(s.dir / "music/songs/01.mml", kOtherScore + "\n");
    s.set_free("\"0xE0000-0xEFFFF\"");
    ASSERT_EQ(build(s).status, 0);
    Bytes image = s.image();
    image[0x10] ^= 1; // another tool's change since
    support::write_bytes(s.rom, image);
    Ran refused = soundtrack_run({"undo", s.manifest, "-r", s.rom});
    EXPECT_EQ(refused.status, -1);
    EXPECT_NE(refused.err.find("' is not the image build 1 wrote (its CRC32 is 0x"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(s.image(), image);
    EXPECT_TRUE(fs::exists(s.dir / "music/soundtrack.undo-0001.bps"));
}

// A failed build leaves the ledger as it was; a patch or a dry run writes none.
TEST(SoundtrackRounds, OnlyABuildIntoTheImageWritesTheLedger) {
    Scratch s;
    s.set_free("\"0xE0000-0xEFFFF\"");
    ASSERT_EQ(build(s, {"-n"}).status, 0);
    ASSERT_EQ(build(s, {"--patch", (s.dir / "a.bps").string()}).status, 0);
    EXPECT_FALSE(fs::exists(s.dir / "music/soundtrack.ledger"));
    ASSERT_EQ(build(s).status, 0);
    std::string ledger = support::read_text(s.dir / "music/soundtrack.ledger");
    EXPECT_NE(ledger.find("{item = \"song 01\", range = \"0x81000-"), std::string::npos) << ledger;
    support::write_text(s.dir / "music/songs/01.mml", "#WAVE 32,1;\nc0 ;\n;");
    EXPECT_NE(build(s).status, 0);
    EXPECT_EQ(support::read_text(s.dir / "music/soundtrack.ledger"), ledger);
}

// Sound files encoded on many threads give what one thread gives: the bytes, the words and
// what the encoder says, in manifest order.
TEST(SoundtrackRounds, SoundFilesEncodeInParallelAsOneAtATime) {
    soundtrack::Manifest m;
    support::TempDir dir;
    for (int n = 1; n <= 12; ++n) {
        std::vector<std::int16_t> tone(400 + 37 * n);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = std::int16_t(int(i * (13 + n) % 3000) - 1500);
        std::string file = (dir / ("s" + std::to_string(n) + ".wav")).string();
        Bytes wav =
            n % 3 == 0
                ? codec_fixtures::riff_wave(
                      {codec_fixtures::chunk("fmt ", codec_fixtures::fmt_fields(1, 1, 24, 32000)),
                       codec_fixtures::chunk("data", wide_pcm(tone))})
                : codec_fixtures::wav_at(tone, 32000);
        support::write_bytes(file, wav);
        soundtrack::SampleEntry e;
        e.number = n;
        e.file = file;
        e.audio = true;
        e.mode = n % 2 ? soundtrack::EncodeMode::quality : soundtrack::EncodeMode::plain;
        if (n % 4 == 0) e.loop_sample = 100;
        m.samples.push_back(e);
    }
    formats::ImageMap map = formats::map_image(game().bytes());
    std::ostringstream serial_told, parallel_told;
    auto serial = soundtrack::make_items(m, map, {&serial_told, true, 1});
    auto parallel = soundtrack::make_items(m, map, {&parallel_told, true, 8});
    ASSERT_TRUE(serial && parallel);
    ASSERT_EQ(serial->size(), parallel->size());
    for (std::size_t i = 0; i < serial->size(); ++i) {
        EXPECT_EQ((*serial)[i].bytes, (*parallel)[i].bytes) << i;
        ASSERT_EQ((*serial)[i].words.size(), (*parallel)[i].words.size());
        for (std::size_t w = 0; w < (*serial)[i].words.size(); ++w)
            EXPECT_EQ((*serial)[i].words[w].bytes, (*parallel)[i].words[w].bytes) << i;
    }
    EXPECT_NE(serial_told.str().find("rounded to 16 bits"), std::string::npos);
    // The progress lines first, in order, then the remarks in order.
    std::string lines = parallel_told.str();
    std::size_t last = 0;
    for (int n = 1; n <= 12; ++n) {
        std::size_t at = lines.find(io::format("encoding sample %02X", unsigned(n)));
        ASSERT_NE(at, std::string::npos) << lines;
        EXPECT_GE(at, last) << lines;
        last = at;
    }
    auto remarks_of = [](const std::string& told) {
        std::string kept;
        std::istringstream in(told);
        for (std::string line; std::getline(in, line);)
            if (line.find("encoding sample") == std::string::npos) kept += line + "\n";
        return kept;
    };
    EXPECT_EQ(remarks_of(lines), remarks_of(serial_told.str()));
}

// The first sound file that fails is the one told, however the threads finish.
TEST(SoundtrackRounds, TheFirstSoundFileThatFailsIsTold) {
    soundtrack::Manifest m;
    support::TempDir dir;
    for (int n = 1; n <= 8; ++n) {
        std::string file = (dir / ("s" + std::to_string(n) + ".wav")).string();
        if (n == 3 || n == 6)
            support::write_bytes(file, Bytes{1, 2, 3});
        else
            support::write_bytes(file,
                                 codec_fixtures::wav_at(std::vector<std::int16_t>(800, 50), 32000));
        soundtrack::SampleEntry e;
        e.number = n;
        e.file = file;
        e.audio = true;
        m.samples.push_back(e);
    }
    formats::ImageMap map = formats::map_image(game().bytes());
    for (int round = 0; round < 5; ++round) {
        std::ostringstream told;
        auto made = soundtrack::make_items(m, map, {&told, false, 8});
        ASSERT_FALSE(made);
        EXPECT_NE(made.refusal().message.find("s3.wav"), std::string::npos)
            << made.refusal().message;
        EXPECT_EQ(told.str(), "");
    }
}

TEST(SoundtrackRounds, ALedgerIsReadBackAsWritten) {
    soundtrack::Ledger ledger;
    soundtrack::LedgerBuild b;
    b.number = 7;
    b.before = 0x12345678;
    b.after = 0x9ABCDEF0;
    b.undo = "soundtrack.undo-0007.bps";
    b.places = {{"song 00", {0xE0000, 0x40}, 0xDEADBEEF, true, 0x80000},
                {"sample 01", {0x90000, 0x1C}, 0x01020304, true, std::nullopt},
                {"song 02", {0xE0040, 0x10}, 0x0A0B0C0D, false, std::nullopt}};
    ledger.builds.push_back(b);
    std::string text = soundtrack::ledger_text(ledger);
    auto read = soundtrack::parse_ledger(text, "l.ledger");
    ASSERT_TRUE(read) << read.refusal().message;
    EXPECT_EQ(soundtrack::ledger_text(*read), text);
    auto broken = soundtrack::parse_ledger("[[build]]\nnumber = 1\n", "l.ledger");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.refusal().message.rfind("l.ledger:1:1: error: ", 0), 0u)
        << broken.refusal().message;
    auto elsewhere = soundtrack::parse_ledger(
        "[[build]]\nnumber = 1\nbefore = 0\nafter = 0\nundo = \"../x.bps\"\nplaces = []\n",
        "l.ledger");
    ASSERT_FALSE(elsewhere);
    EXPECT_NE(elsewhere.refusal().message.find("'undo' names a file beside the ledger"),
              std::string::npos);
}

} // namespace
