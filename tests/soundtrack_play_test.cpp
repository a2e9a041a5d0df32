// soundtrack play: a song of a manifest, of an image or a score with samples, to a WAV file;
// the parts of a song; what is not played; the assumptions; each refusal.
#include "soundtrack/soundtrack.h"

#include "formats/brr.h"
#include "formats/bytes.h"
#include "score/compiler.h"
#include "support/files.h"
#include "support/process.h"
#include "support/rom_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

namespace {

using support::Bytes;
using Args = std::vector<std::string>;

// Image offsets of the two songs and the one sample that every Fixture writes; a test may pass
// another place for the sample.
constexpr std::uint32_t kSong0 = 0x80000, kSong1 = 0x81000, kSample1 = 0x90000;

struct Ran {
    int status;
    std::string out, err;
};

// Runs the command inside the test process with string streams in place of the terminal; tests
// that need a terminal or a memory limit start the real program instead.
Ran run(const Args& args) {
    std::ostringstream out, err;
    int status = soundtrack::run(args, out, err);
    return {status, out.str(), err.str()};
}

score::Song compile(const std::string& text) {
    std::ostringstream messages;
    score::Compiler c(messages, text);
    c.quiet = true;
    // The compiler's messages are shown if the score does not compile, since a mistake in a test's
    // score would otherwise surface far away as a wrong render.
    EXPECT_EQ(score::compile_song(c), 0) << messages.str();
    return score::take_song(std::move(c));
}

Bytes sine_brr() {
    std::vector<std::int16_t> pcm(256);
    // One period is 32 samples, so 256 samples hold exactly 8 and the end of the wave meets its
    // start when the sample loops.
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(9000 * std::sin(i * 2 * M_PI / 32));
    Bytes file = formats::encode_brr(pcm);
    // The flags sit in the first byte of a block, and the last block begins one block size before
    // the end of the file.
    file[file.size() - formats::kBrrBlockSize] |= formats::kBrrLoopFlag;
    return file;
}

// Two channels, a loop block with an exit, a tie and unplayed opcodes (%e1, v X,Y).
const std::string kScore = "#WAVE 32,1;\nt120 @32 v200 o4 [2 c8 e8 | g4 ] ^8 r8 %e1 c4 ;\n"
                           "@32 v100,3 o3 r4 g2 ;\n";
// The $ marks the loop point: six quarter notes lie before it and two after. The length, --from
// and MIDI tests are worked out from these numbers, so a change to this score changes them all.
const std::string kPlain = "#WAVE 32,1;\nt150 @32 o4 c4 d4 r2 e4 f8 r8 $ g4 r4 ;\n";

struct Fixture {
    // Declared first, because the initializers of the paths below use it.
    support::TempDir dir;
    std::string rom = (dir / "game.rom").string();
    std::string music = (dir / "music").string();
    std::string manifest = (dir / "music" / "soundtrack.toml").string();
    std::string score = (dir / "song.mml").string();

    explicit Fixture(std::uint32_t sample_at = kSample1) {
        score::Song a = compile(kScore), b = compile(kPlain);
        support::RomImage image;
        image.song_count(2)
            .song(0, kSong0, a.block)
            .instrument_record(0, a.instrument_record)
            .song(1, kSong1, b.block)
            .instrument_record(1, b.instrument_record)
            .sample(0, sample_at, sine_brr());
        // The loop offset 0 sends the sample back to its first block, so a note can outlast the
        // 256 samples.
        image.sample_loop(0, 0).sample_pitch(0, 0x1000).sample_adsr(0, 0x8FE0);
        EXPECT_TRUE(image.write(rom));
        // With the sample placed elsewhere nothing is exported, so such a fixture has no manifest
        // and only rom and score can be used.
        if (sample_at == kSample1) {
            Ran exported = run({"export", rom, music});
            EXPECT_EQ(exported.status, 0) << exported.err;
        }
        // The same text as song 0 of the image, which lets tests compare playing the score with
        // playing the image.
        support::write_text(score, kScore);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    Bytes play(Args args, int status = 0) const {
        std::string out = path("out.wav");
        // An output left by an earlier call is removed, so a file found afterwards was written by
        // this run. When a run writes nothing, the result is empty.
        std::filesystem::remove(out);
        args.insert(args.begin(), "play");
        args.insert(args.end(), {"-o", out});
        Ran r = run(args);
        EXPECT_EQ(r.status, status) << r.out << r.err;
        return std::filesystem::exists(out) ? support::read_bytes(out) : Bytes{};
    }
};

std::int16_t left(const Bytes& wav, std::size_t frame) {
    // Skips the 44-byte header and takes the first of the two 16-bit samples of a frame: frame 10
    // starts at byte 84.
    return formats::load_s16le(&wav[44 + 4 * frame]);
}
std::size_t frames(const Bytes& wav) {
    // Needs at least a whole header, as the subtraction is unsigned; a frame is 4 bytes, two
    // channels of 16 bits.
    return (wav.size() - 44) / 4;
}

TEST(SoundtrackPlay, TheSameSongFromTheManifestTheImageAndTheScoreSoundsTheSame) {
    Fixture f;
    Bytes from_rom = f.play({"-r", f.rom, "0"});
    ASSERT_GT(from_rom.size(), 44u);
    // This render is the reference for the others, so its header is checked field by field first:
    // channels at byte 22, rate at 24, bits per sample at 34 and the data size at 40.
    EXPECT_EQ(std::string(from_rom.begin(), from_rom.begin() + 4), "RIFF");
    EXPECT_EQ(formats::load_u16le(&from_rom[22]), 2);      // stereo
    EXPECT_EQ(formats::load_u32le(&from_rom[24]), 32000u); // Hz
    EXPECT_EQ(formats::load_u16le(&from_rom[34]), 16);     // bits
    EXPECT_EQ(formats::load_u32le(&from_rom[40]), from_rom.size() - 44);
    EXPECT_EQ(f.play({f.manifest, "0"}), from_rom);
    EXPECT_EQ(f.play({f.score, "--samples", f.rom}), from_rom);
    EXPECT_EQ(f.play({f.score, "--samples", f.manifest}), from_rom);
    // t120: c8 e8 g4 c8 e8 ^8 r8 c4 is 5 quarter notes; the release follows.
    EXPECT_EQ(frames(from_rom), 5u * 16000 + 259);

    Ran to_stdout = run({"play", "-r", f.rom, "0", "-o", "-"});
    EXPECT_EQ(to_stdout.status, 0);
    // The song has opcodes that are not played, so equality also shows that the notes about them
    // do not get mixed into the WAV data.
    EXPECT_EQ(Bytes(to_stdout.out.begin(), to_stdout.out.end()), from_rom);
}

TEST(SoundtrackPlay, WhatIsNotPlayedIsListedAndStrictRefusesIt) {
    Fixture f;
    Ran r = run({"play", "-r", f.rom, "0", "-o", f.path("a.wav")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The messages go to the error stream even though the run succeeds, one for each opcode and
    // channel, with how often it occurred.
    EXPECT_EQ(r.err, "soundtrack: not played: %e1 (0xD4) \u00D71 in channel 1\n"
                     "soundtrack: not played: v X,Y (0xC5) \u00D71 in channel 2\n");
    // Under --strict the same opcodes turn into a refusal, and no output file may be left behind.
    Ran strict = run({"play", "-r", f.rom, "0", "--strict", "-o", f.path("b.wav")});
    EXPECT_EQ(strict.status, -1);
    EXPECT_NE(strict.err.find("--strict"), std::string::npos) << strict.err;
    EXPECT_FALSE(std::filesystem::exists(f.path("b.wav")));
    // A song without any plays under --strict; the muted channel's opcodes are not counted.
    EXPECT_EQ(run({"play", "-r", f.rom, "1", "--strict", "-o", f.path("c.wav")}).status, 0);
}

TEST(SoundtrackPlay, EachBadInputIsRefusedAndNothingIsWritten) {
    Fixture f;
    support::write_text(f.path("bad.mml"), "#WAVE 32,1;\n@32 c5 ;\n");
    // The image holds a single sample, which instrument 32 plays, so instrument 33 compiles but
    // has nothing to sound with.
    support::write_text(f.path("noslot.mml"), "#WAVE 32,1;\n@33 c ;\n");
    Fixture outside(0x7FFFF0); // the sample's pointer leads past the image's end
    struct Case {
        Args args;
        std::string says;
    } cases[] = {
        {{"-r", f.rom, "5"}, "has no song 05"},
        {{f.manifest, "7"}, "has no song 07"},
        {{f.path("noslot.mml"), "--samples", f.rom}, "instrument 33, whose slot holds no sample"},
        {{f.path("bad.mml"), "--samples", f.rom}, "bad.mml:2:6: error:"},
        {{"-r", outside.rom, "1"}, "sample 01: its pointer leads outside the image"},
        {{"-r", f.rom, "0", "--only", "9"}, "channels 1 to 8"},
        {{"-r", f.rom, "0", "--tempo", "0"}, "for tempo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        Args args = c.args;
        args.insert(args.begin(), "play");
        args.insert(args.end(), {"-o", f.path("never.wav")});
        Ran r = run(args);
        EXPECT_EQ(r.status, -1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // All cases share one output name, since none of them may create it.
        EXPECT_FALSE(std::filesystem::exists(f.path("never.wav")));
    }
}

TEST(SoundtrackPlay, OnlyMuteSecondsLoopsAndFadeShapeTheRender) {
    Fixture f;
    Bytes whole = f.play({"-r", f.rom, "0"});
    Bytes second = f.play({"-r", f.rom, "0", "--only", "2"});
    // The song has two channels, so muting the first must equal playing only the second.
    EXPECT_EQ(f.play({"-r", f.rom, "0", "--mute", "1"}), second);
    EXPECT_NE(second, whole);
    // Channel 2 is silent until its rest of a quarter note is over.
    for (std::size_t i = 0; i < 16000; ++i) ASSERT_EQ(left(second, i), 0) << i;
    EXPECT_EQ(frames(f.play({"-r", f.rom, "0", "--seconds", "0.5"})), 16000u);
    // Song 1 loops: an intro of 6 quarter notes, then 2 passes of 2 (t150: 12800 samples
    // a quarter), then the fade.
    std::size_t quarter = 12800;
    // Six quarter notes of intro and two passes of two make 10, or 128000 frames. The default fade
    // of 3 seconds adds 96000, which gives 224000 frames, 7 seconds in all.
    std::size_t song_end = quarter * 6 + 2 * 2 * quarter;
    EXPECT_EQ(frames(f.play({"-r", f.rom, "1"})), song_end + 3 * 32000);
    // A third pass adds two quarter notes, and half a second of fade is 16000 frames.
    EXPECT_EQ(frames(f.play({"-r", f.rom, "1", "--loops", "3", "--fade", "0.5"})),
              song_end + 2 * quarter + 16000);
}

TEST(SoundtrackPlay, FromATickIsTheTailOfTheWholeRender) {
    Fixture f;
    Bytes whole = f.play({"-r", f.rom, "1", "--fade", "0"});
    // Tick 64 (a whole note in): c4 d4 r2 lie before it, e4 starts there.
    Bytes tail = f.play({"-r", f.rom, "1", "--fade", "0", "--from", "64"});
    // 64 ticks are a whole note, so the skipped part is four quarter notes of 12800 frames.
    std::size_t skip = 4 * 12800;
    ASSERT_EQ(frames(tail) + skip, frames(whole));
    // The headers are left out, as their size fields differ; from there on the tail must match
    // byte for byte, so starting late may not change how anything sounds.
    EXPECT_TRUE(std::equal(tail.begin() + 44, tail.end(), whole.begin() + 44 + 4 * skip));

    // The same place as LINE:COL of the score: "e4" begins at line 2, column 22.
    std::string plain = f.path("plain.mml");
    support::write_text(plain, kPlain);
    EXPECT_EQ(f.play({plain, "--samples", f.rom, "--fade", "0", "--from", "2:22"}), tail);
    // Inside the loop block of song 0 ("g4" of its first pass, after c8 e8).
    Bytes in_loop = f.play({f.score, "--samples", f.rom, "--from", "2:29"});
    // c8 and e8 come before g4 and last 8 ticks each, hence tick 16.
    EXPECT_EQ(in_loop, f.play({f.score, "--samples", f.rom, "--from", "16"}));
    for (std::string bad : {"2:23", "1:1", "9:1"}) {
        Ran r = run({"play", plain, "--samples", f.rom, "--from", bad, "-o", f.path("x.wav")});
        EXPECT_EQ(r.status, -1) << bad;
        EXPECT_NE(r.err.find("--from " + bad), std::string::npos) << r.err;
    }
    // An image holds compiled songs without text, so a line and column mean nothing there and the
    // run asks for a score.
    Ran image = run({"play", "-r", f.rom, "1", "--from", "2:22", "-o", f.path("x.wav")});
    EXPECT_NE(image.err.find("needs a score"), std::string::npos) << image.err;
    EXPECT_FALSE(std::filesystem::exists(f.path("x.wav")));
}

TEST(SoundtrackPlay, StemsHoldEachChannelAloneBesideTheMix) {
    Fixture f;
    std::string stems = f.path("stems");
    Bytes mix = f.play({"-r", f.rom, "0", "--stems", stems});
    Bytes one = support::read_bytes(stems + "/channel-1.wav");
    Bytes two = support::read_bytes(stems + "/channel-2.wav");
    // Channel 2 ends two quarter notes before channel 1, yet its file must be as long as the mix,
    // so that the files line up frame by frame.
    ASSERT_EQ(one.size(), mix.size());
    ASSERT_EQ(two.size(), mix.size());
    std::size_t off = 0;
    for (std::size_t i = 0; i < frames(mix); ++i) {
        int sum = left(one, i) + left(two, i);
        // A difference of 1 is allowed; misfits are counted so that a bad render gives one failure
        // instead of thousands.
        if (std::abs(sum - left(mix, i)) > 1) ++off; // each side is rounded on its own
    }
    EXPECT_EQ(off, 0u);
    // No file is written for a channel the song does not have.
    EXPECT_FALSE(std::filesystem::exists(stems + "/channel-3.wav"));
}

TEST(SoundtrackPlay, AssumptionsComeFromTheManifestThenTheOptions) {
    Fixture f;
    Ran plain = run({"play", "--assumptions"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_NE(plain.out.find("tempo = \"1\""), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("octave_step = \"up\""), std::string::npos);
    std::string text = support::read_text(f.manifest);
    support::write_text(f.manifest, text + "\n[play]\ntempo = \"3/2\"\nreference_note = \"o3a\"\n");
    // Each value has its own source here: tempo is in the manifest and in the options, and the
    // option wins; reference_note comes from the manifest alone and octave_step from the options
    // alone.
    Ran set = run({"play", "--assumptions", f.manifest, "--octave-step", "down", "--tempo", "2"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_NE(set.out.find("tempo = \"2\""), std::string::npos) << set.out;
    EXPECT_NE(set.out.find("reference_note = \"o3a\""), std::string::npos);
    EXPECT_NE(set.out.find("octave_step = \"down\""), std::string::npos);
    // The tempo of the manifest slows the song: t120 * 3/2 quarter notes a minute.
    Bytes faster = f.play({f.manifest, "0"});
    // Five quarter notes shrink from 80000 to 53333 frames, rounded down by the integer division;
    // the 259 frames of release do not scale with the tempo.
    EXPECT_EQ(frames(faster), 5u * 16000 * 2 / 3 + 259);

    // Starts again from the saved text, so the [play] table added above is gone and the key is not
    // defined twice.
    support::write_text(f.manifest, text + "[play]\nfirst_octave = 12\n");
    // With n line ends in the exported text, [play] stands on line n + 1 and its key on line n +
    // 2. This counts on the text ending with a line end.
    std::string line = std::to_string(std::count(text.begin(), text.end(), '\n') + 2);
    Ran bad = run({"play", f.manifest, "0", "-o", f.path("x.wav")});
    EXPECT_EQ(bad.status, -1);
    EXPECT_NE(bad.err.find("soundtrack.toml:" + line +
                           ":1: error: invalid value '12' for first_octave: a number from 0 to 9"),
              std::string::npos)
        << bad.err;
    support::write_text(f.manifest, text + "[play]\nspeed = 2\n");
    Ran unknown = run({"play", f.manifest, "0", "-o", f.path("x.wav")});
    EXPECT_EQ(unknown.status, -1);
    EXPECT_NE(unknown.err.find("unknown key 'speed' in [play]"), std::string::npos) << unknown.err;
}

} // namespace

namespace {

// Every note of a MIDI file as python3-mido reads it: "channel key on off" in ticks, a line
// each in the order of the notes' starts, then "tempo US AT" and the markers.
const char* const kMidoScript = R"(
import sys, mido
m = mido.MidiFile(sys.argv[1])
print('type', m.type, 'division', m.ticks_per_beat, 'tracks', len(m.tracks))
notes, other = [], []
for track in m.tracks:
    now, on = 0, {}
    for e in track:
        now += e.time
        if e.type == 'note_on' and e.velocity > 0: on[(e.channel, e.note)] = now
        elif e.type in ('note_off', 'note_on'): notes.append((on.pop((e.channel, e.note)), e.channel, e.note, now))
        elif e.type == 'set_tempo': other.append('tempo %d at %d' % (e.tempo, now))
        elif e.type == 'marker': other.append('%s at %d' % (e.text, now))
        elif e.type == 'control_change': other.append('cc%d %d %d at %d' % (e.control, e.channel, e.value, now))
        elif e.type == 'program_change': other.append('program %d %d at %d' % (e.channel, e.program, now))
for start, channel, key, end in sorted(notes): print(channel, key, start, end)
for line in other: print(line)
)";

TEST(SoundtrackMidi, TheFileReadsBackWithMidoAsTheScoresNotes) {
    // Where python3 is present, its mido module is needed as well.
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
    Fixture f;
    std::string mid = f.path("song.mid");
    Ran r = run({"midi", f.manifest, "1", "-o", mid});
    ASSERT_EQ(r.status, 0) << r.err;
    auto read = support::run_program("/usr/bin/python3", {"-c", kMidoScript, mid}, f.dir.path());
    ASSERT_EQ(read.status, 0) << read.err;
    // t150 @32 o4 c4 d4 r2 e4 f8 r8 $ g4 r4, the loop played twice: 48 ticks a quarter note.
    EXPECT_EQ(read.out, "type 1 division 48 tracks 2\n"
                        "0 60 0 48\n"
                        "0 62 48 96\n"
                        "0 64 192 240\n"
                        "0 65 240 264\n"
                        "0 67 288 336\n"
                        "0 67 384 432\n"
                        "tempo 400000 at 0\n"
                        "loopStart at 288\n"
                        "loopEnd at 480\n"
                        "program 0 0 at 0\n"
                        "cc7 0 127 at 0\n"
                        "cc10 0 64 at 0\n"
                        "cc111 0 0 at 288\n");
    // Song 0 has opcodes that are not converted, so --strict refuses it here as it does for play.
    Ran strict = run({"midi", f.manifest, "0", "--strict", "-o", f.path("strict.mid")});
    EXPECT_EQ(strict.status, -1);
    EXPECT_FALSE(std::filesystem::exists(f.path("strict.mid")));
}

TEST(SoundtrackMidi, TripletsAndTiesLandOnWholeTicks) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
    Fixture f;
    // A whole note is 192 ticks, which the lengths used here divide evenly: c12 is 16, and f6 tied
    // to a sixteenth is 32 + 12 = 44, so it runs from 48 to 92.
    support::write_text(f.score, "#WAVE 32,1;\nt90 @32 o3 c12 d12 e12 f6 ^16 g48 r ;\n"
                                 "@32 v128 p 0 o5 t45 a3 b3 ;\n");
    std::string mid = f.path("song.mid");
    Ran r = run({"midi", f.score, "--samples", f.rom, "-o", mid, "--only", "1,2"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto read = support::run_program("/usr/bin/python3", {"-c", kMidoScript, mid}, f.dir.path());
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "type 1 division 48 tracks 3\n"
                        "0 48 0 16\n"
                        "1 81 0 64\n"
                        "0 50 16 32\n"
                        "0 52 32 48\n"
                        "0 53 48 92\n"
                        "1 83 64 128\n"
                        "0 55 92 96\n"
                        // Both channels set the tempo at 0: the later channel's holds.
                        "tempo 1333333 at 0\n"
                        "program 0 0 at 0\n"
                        "cc7 0 127 at 0\n"
                        "cc10 0 64 at 0\n"
                        "program 1 0 at 0\n"
                        "cc7 1 63 at 0\n"
                        "cc10 1 0 at 0\n");
}

} // namespace

namespace {

TEST(SoundtrackPlay, ATerminalSeesTheRenderProgress) {
    if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "script is not installed";
    Fixture f;
    std::string log = f.path("typescript");
    // Progress shows on a terminal only, so script supplies one and the error stream is sent to
    // it. The first run lasts 46 quarter notes of 0.4 seconds and 3 of fade, 21.4 seconds. The
    // quiet run would last 7.0, so its progress could be told from the first.
    std::string command = std::string(SOUNDTRACK_BIN) + " play -r " + f.rom + " 1 --loops 20 -o " +
                          f.path("a.wav") + " 2>/dev/tty; " + SOUNDTRACK_BIN + " play -r " + f.rom +
                          " 1 --quiet -o " + f.path("b.wav") + " 2>/dev/tty";
    auto r = support::run_program("/usr/bin/script", {"-qec", command, log}, f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string seen = support::read_text(log);
    EXPECT_NE(seen.find("\rsoundtrack: rendering 21.4 of 21.4 seconds"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("of 7.0 seconds"), std::string::npos) << seen; // --quiet
    // Not on a terminal: no progress at all.
    Ran plain = run({"play", "-r", f.rom, "1", "--loops", "20", "-o", f.path("c.wav")});
    // The string stream is no terminal, so the same long render must print nothing at all.
    EXPECT_EQ(plain.err, "");
}

TEST(SoundtrackPlay, ALongSongRendersInBoundedMemory) {
    // AddressSanitizer reserves terabytes of address space: no limit can be set under it.
    if (support::kAddressSanitized) GTEST_SKIP() << "under AddressSanitizer";
    Fixture f;
    // 40 minutes of a looping song, 307 MB of WAV data, under an address-space limit of
    // 256 MiB: the render must not hold its output, nor the song's events.
    std::string out = f.path("long.wav");
    // ulimit counts in KiB: 262144 are 256 MiB. exec puts the program in the shell's place, so the
    // limit holds for it and the status is its own.
    std::string command = "ulimit -v 262144 && exec " + std::string(SOUNDTRACK_BIN) + " play -r " +
                          f.rom + " 1 --loops 1000 --seconds 2400 -o " + out;
    auto r = support::run_program("/bin/bash", {"-c", command}, f.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // --seconds alone sets the length: 1000 passes would be over after about 802 seconds, but the
    // file must hold all 2400.
    EXPECT_EQ(std::filesystem::file_size(out), 44u + 4u * 2400 * 32000);
}

} // namespace
