// The image update as one step: each way it is refused is one Refusal, and the three programs
// that update an image print that refusal alike.
#include "io/image_update.h"
#include "io/standard_output.h"
#include "samplewright/samplewright.h"
#include "soundtrack/manifest.h"
#include "soundtrack/soundtrack.h"
#include "tests/codec_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using support::Bytes;

io::Refusal unwritable(std::string message, std::string path = {}, int error = 0) {
    return {io::Cause::unwritable, std::move(message), std::move(path), error,
            io::Stream::err,       io::Reason::alone};
}

std::string cannot_open(const std::string& rom) {
    return "\nUnable to open ROM image '" + rom + "' for update!\n";
}

std::string hard_linked(const std::string& rom) {
    return "\nROM file '" + rom +
           "' has more than one hard link; copy it to a file of its own "
           "first!\n";
}

// Each refused opening or replacement, met on real files: its fault, its refusal, and the
// image as it was.
TEST(IoImageUpdate, EachRefusedStepIsItsRefusal) {
    support::TempDir dir;
    const Bytes old(0x400, 0x5A);
    const std::string rom = (dir / "d/rom.bin").string();
    struct Case {
        const char* what;
        std::function<void()> setup;
        io::ImageUpdate::Mode mode;
        bool replace; // the refusal is the replacement's
        io::ImageFault fault;
        io::Refusal refusal;
    };
    using Mode = io::ImageUpdate::Mode;
    int held = -1; // another run's lock
    const Case cases[] = {
        {"missing", [&] { fs::remove(rom); }, Mode::update, false, io::ImageFault::cannot_open,
         unwritable(cannot_open(rom), rom, ENOENT)},
        {"a directory", [&] { fs::remove(rom), fs::create_directory(rom); }, Mode::probe, false,
         io::ImageFault::cannot_open, unwritable(cannot_open(rom), rom, EISDIR)},
        {"hard-linked", [&] { fs::create_hard_link(rom, dir / "d/copy.bin"); }, Mode::probe, false,
         io::ImageFault::hard_linked, unwritable(hard_linked(rom))},
        {"locked by another run",
         [&] {
             held = ::open(rom.c_str(), O_RDWR | O_CLOEXEC);
             ASSERT_EQ(::flock(held, LOCK_EX), 0);
         },
         Mode::update, false, io::ImageFault::cannot_open,
         // The run that holds the lock, this test's process, in place of ETIMEDOUT's words.
         unwritable("\nUnable to open ROM image '" + rom +
                    "' for update: another run holds the "
                    "lock on '" +
                    rom + "' (process " + std::to_string(::getpid()) +
                    ", toolkit_tests); gave up at once (--wait 0)!\n")},
        {"its directory gone before the copy", [&] { fs::rename(dir / "d", dir / "e"); },
         Mode::update, true, io::ImageFault::cannot_replace,
         unwritable("\nUnable to write ROM image '" + rom + "'!\n", rom, ENOENT)},
        {"only probed", [] {}, Mode::probe, true, io::ImageFault::cannot_replace,
         unwritable("\nUnable to write ROM image '" + rom + "'!\n", rom, EBADF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "d");
        fs::remove_all(dir / "e");
        fs::create_directory(dir / "d");
        support::write_bytes(rom, old);
        io::ImageUpdate image;
        if (!c.replace) c.setup();
        io::Expected<void> done = image.open(rom, c.mode, io::LockWait{nullptr, {}});
        if (c.replace) {
            ASSERT_TRUE(done) << done.refusal().message;
            c.setup();
            done = image.replace(std::vector<io::Patch>{{0x10, {1, 2, 3}}});
        }
        ASSERT_FALSE(done);
        EXPECT_EQ(done.refusal(), c.refusal);
        ASSERT_TRUE(image.failure().has_value());
        EXPECT_EQ(image.failure()->fault, c.fault);
        EXPECT_FALSE(image.replaced());
        // A refused opening holds nothing; a refused replacement still holds the image.
        EXPECT_EQ(image.size().has_value(), c.replace);
        if (held >= 0) ::close(held), held = -1;
        fs::path now = fs::exists(dir / "e") ? dir / "e/rom.bin" : fs::path(rom);
        if (fs::is_regular_file(now)) {
            EXPECT_EQ(support::read_bytes(now), old);
        }
    }
}

// The failures no file here can be made to meet, as the words they are printed in.
TEST(IoImageUpdate, AForeignOwnerAndAnUnflushedDirectoryAreRefusedInTheirOwnWords) {
    EXPECT_EQ(io::refusal_for({io::ImageFault::foreign_owner, {}, {}}, "rom.bin"),
              unwritable("\nROM file 'rom.bin' belongs to another user; copy it to a file of your "
                         "own first!\n"));
    EXPECT_EQ(
        io::refusal_for({io::ImageFault::not_flushed, {io::OutputStep::directory_flush, EIO}, {}},
                        "rom.bin"),
        unwritable("\nthe image was replaced, but the change could not be flushed to disk: " +
                   std::string(std::strerror(EIO)) + "\n"));
    io::Refusal in_place = io::refusal_for(
        {io::ImageFault::cannot_open, {io::OutputStep::create, EACCES}, "roms"}, "roms/rom.bin");
    EXPECT_EQ(in_place, unwritable(cannot_open("roms/rom.bin"), "roms", EACCES));
}

// scorewright keeps its own texts on standard output; on standard error the three programs
// that update an image say the same for the same failure, and end with status 255.
TEST(IoImageUpdate, TheThreeProgramsRefuseAnImageInTheSameWords) {
    support::TempDir dir;
    support::write_text(dir / "song.mml", "c;");
    using namespace codec_fixtures;
    support::write_bytes(dir / "in.brr", cat({u16(9), brr_block(0x01, 0x12)}));
    soundtrack::Manifest manifest; // one sample, so that the image is what is refused
    manifest.samples.emplace_back();
    manifest.samples.back().number = 1;
    manifest.samples.back().file = "in.brr";
    support::write_text(dir / "music.toml", soundtrack::manifest_text(manifest));
    support::write_bytes(dir / "rom.bin", Bytes(0x400, 0));
    fs::create_hard_link(dir / "rom.bin", dir / "link.bin");
    struct Program {
        const char* name;
        const char* bin;
        std::vector<std::string> args; // before the image's path
    };
    const Program programs[] = {
        {"scorewright",
         SCOREWRIGHT_BIN,
         {"-m", "song.mml", "-I", "0", "-S", "0", "-o", "0", "-i", "0", "-r"}},
        {"samplewright", SAMPLEWRIGHT_BIN, {"-s", "1", "-o", "0x100", "in.brr", "-r"}},
        {"soundtrack", SOUNDTRACK_BIN, {"build", "music.toml", "-r"}},
    };
    struct Case {
        const char* rom;
        std::string err; // PROGRAM stands for the program's name
        std::string scorewright_out;
    };
    const Case cases[] = {
        {"rom.bin", hard_linked("rom.bin"), hard_linked("rom.bin")},
        {"none.bin", cannot_open("none.bin") + "PROGRAM: none.bin: No such file or directory\n",
         "Unable to open rom/output file 'none.bin'!"},
    };
    for (const Case& c : cases) {
        for (const Program& p : programs) {
            SCOPED_TRACE(std::string(p.name) + " " + c.rom);
            std::vector<std::string> args = p.args;
            args.push_back(c.rom);
            auto result = support::run_program(p.bin, args, dir.path());
            std::string err = c.err;
            if (auto at = err.find("PROGRAM"); at != std::string::npos) err.replace(at, 7, p.name);
            EXPECT_EQ(result.err, err);
            EXPECT_EQ(result.out, p.name == std::string("scorewright") ? c.scorewright_out : "");
            EXPECT_EQ(result.status, 255);
        }
    }
    EXPECT_EQ(support::read_bytes(dir / "rom.bin"), Bytes(0x400, 0));
    // The very refusal, cause and all, in the two programs that hand it up.
    const std::string rom = (dir / "rom.bin").string();
    io::Outcome sampled = samplewright::outcome(
        std::vector<std::string>{"-s", "1", "-o", "0x100", (dir / "in.brr").string(), "-r", rom},
        io::discarded(), io::discarded());
    io::Outcome built = soundtrack::outcome(
        std::vector<std::string>{"build", (dir / "music.toml").string(), "-r", rom},
        io::discarded(), io::discarded());
    ASSERT_FALSE(sampled);
    ASSERT_FALSE(built);
    EXPECT_EQ(sampled.refusal(), unwritable(hard_linked(rom)));
    EXPECT_EQ(built.refusal(), sampled.refusal());
}

} // namespace
