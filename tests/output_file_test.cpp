// Outputs that are whole or untouched: the replacement helper itself, what the programs do
// with links, permission bits and leftovers, and inputs that are read only as far as needed.
#include "io/image_update.h"
#include "io/output_file.h"
#include "tests/codec_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/rom_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using support::Bytes;

// Directory iteration order is unspecified, so the names are sorted before tests compare them with
// literal lists. Links appear under their own names, and subdirectories are not entered.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// status() follows symbolic links, so a link's path yields the bits of the file it points to.
fs::perms perms_of(const fs::path& path) {
    return fs::status(path).permissions();
}

TEST(IoReplaceFile, KeepsBitsFollowsLinksAndRemovesLeftovers) {
    support::TempDir dir;
    support::write_text(dir / "real", "old");
    // 0640 differs from the 0644 that a new file gets under the common umask 022, so the later
    // check shows that the bits were carried over.
    fs::permissions(dir / "real", fs::perms(0640));
    // The link's target is relative and resolves against the directory that holds the link, not
    // the test's working directory.
    fs::create_symlink("real", dir / "link");
    support::write_text(dir / "real.part-0badf00d", "left by a killed run");
    support::write_text(dir / "real.part-notmine", "not a temporary name");
    support::write_text(dir / "other.part-0badf00d", "another target's");
    Bytes bytes = {1, 2, 3};
    EXPECT_EQ(io::replace_file((dir / "link").string(), bytes).status(), io::OutputStatus::ok);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(support::read_bytes(dir / "real"), bytes);
    EXPECT_EQ(perms_of(dir / "real"), fs::perms(0640));
    // The exact listing covers two things at once: the helper's own temporary is gone, and the
    // sweep took just the leftover that matches both this target's name and the suffix form.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link", "other.part-0badf00d", "real",
                                                              "real.part-notmine"}));

    EXPECT_EQ(io::replace_file((dir / "new").string(), bytes).status(), io::OutputStatus::ok);
    EXPECT_EQ(support::read_bytes(dir / "new"), bytes);
}

TEST(IoReplaceFile, FailuresLeaveNoTrace) {
    support::TempDir dir;
    fs::create_directory(dir / "sub");
    Bytes bytes = {1};
    EXPECT_EQ(io::replace_file((dir / "sub").string(), bytes).status(),
              io::OutputStatus::cannot_create);
    EXPECT_EQ(io::replace_file((dir / "missing/file").string(), bytes).status(),
              io::OutputStatus::cannot_create);
    // A device is written in place, never replaced by a regular file.
    EXPECT_EQ(io::replace_file("/dev/full", bytes).status(), io::OutputStatus::cannot_write);
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    // /dev/full fails writes with ENOSPC and /dev/null accepts them, so the pair covers both
    // outcomes of writing in place.
    EXPECT_EQ(io::replace_file("/dev/null", bytes).status(), io::OutputStatus::ok);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // A failing write (the file size limit) keeps the old content and removes the temporary.
    support::write_text(dir / "kept", "old");
    // The size limit and the ignored signal belong to a whole process, so they are set in a child
    // and end with it. Set here, they would hit the files that later tests write.
    pid_t pid = fork();
    if (pid == 0) {
        // Passing the limit raises SIGXFSZ, which by default kills the process. With the signal
        // ignored, the write fails with EFBIG and the helper gets the chance to report it and
        // clean up.
        signal(SIGXFSZ, SIG_IGN);
        // Ten bytes are written against a limit of two, so the failure can come after part of the
        // data is already in the temporary.
        rlimit limit{2, 2};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto status = io::replace_file((dir / "kept").string(), Bytes(10, 7));
        // _exit ends the child here without running exit handlers or flushing stream buffers
        // copied from the parent. Returning would run the remaining tests a second time in the
        // child.
        _exit(status.status() == io::OutputStatus::cannot_write ? 0 : 1);
    }
    // If fork or waitpid fails, status stays -1, which WIFEXITED does not take for a normal exit,
    // so the check below fails instead of passing by accident.
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(support::read_text(dir / "kept"), "old");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"kept", "sub"}));
}

// An output that cannot be opened is reported with the step and the errno that the open
// itself got, and every program's message gives that errno's reason: here a path through a
// regular file (ENOTDIR, which holds for root as well).
TEST(IoOpenFailure, TheMessageCarriesTheReasonOfTheOpen) {
    support::TempDir dir;
    support::write_text(dir / "afile", "a regular file");
    const std::string blocked = (dir / "afile/out").string();
    auto written = io::replace_file(blocked, Bytes{1});
    // The checks below dereference the optional, so an empty one has to stop the test here.
    ASSERT_TRUE(written.failure.has_value());
    EXPECT_EQ(written.failure->step, io::OutputStep::create);
    EXPECT_EQ(written.failure->error, ENOTDIR);
    io::ImageUpdate image;
    ASSERT_FALSE(image.open(blocked));
    ASSERT_TRUE(image.failure().has_value());
    EXPECT_EQ(image.failure()->fault, io::ImageFault::cannot_open);
    EXPECT_EQ(image.failure()->failure.step, io::OutputStep::open);
    EXPECT_EQ(image.failure()->failure.error, ENOTDIR);

    using namespace codec_fixtures;
    support::write_text(dir / "song.mml", "c;");
    support::write_bytes(dir / "in.brr", cat({u16(9), brr_block(0x01, 0x12)}));
    support::write_bytes(dir / "in.wav", plain_wav(std::vector<std::int16_t>(1000, 300)));
    // The six bytes here and two rounds of sixteen below make 38, so the final byte lands at
    // offset 38 and the block is 39 bytes long. The pairs hold these same two numbers, low byte
    // first; change the layout and they must change too.
    Bytes song = {39, 0, 38, 0, 39, 0}; // a block of eight empty channels
    for (int k = 0; k < 2; ++k) {
        song.insert(song.end(), {38, 0});
        for (int i = 1; i < 8; ++i) song.insert(song.end(), {39, 0});
    }
    song.push_back(0xEB);
    support::write_bytes(dir / "song", song);
    support::RomImage().song_count(1).write((dir / "game.rom").string());
    // romsifter is given no output path, so a regular file named out blocks it: out/spc/00 then
    // runs through that file and fails with the same ENOTDIR.
    support::write_text(dir / "out", "where romsifter's directories belong");
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string path; // as the message names it
    };
    // The programs run inside the temporary directory, so these relative names resolve there. The
    // first entry must stay scorewright with -v, because its arguments are reused after the loop.
    const Case cases[] = {
        {SCOREWRIGHT_BIN,
         {"-m", "song.mml", "-r", "afile/rom.bin", "-I", "0", "-S", "0", "-o", "0", "-i", "0",
          "-v"},
         "afile/rom.bin"},
        {SAMPLEWRIGHT_BIN,
         {"-r", "afile/rom.bin", "-s", "1", "-o", "0x1000", "in.brr"},
         "afile/rom.bin"},
        {BLOCKTHAW_BIN, {"in.brr", "afile/out.wav"}, "afile/out.wav"},
        {BLOCKPRESS_BIN, {"in.wav", "afile/out.brr"}, "afile/out.brr"},
        {SCORESCRIBE_BIN, {"song", "-o", "afile/song.mml"}, "afile/song.mml"},
        {ROMSIFTER_BIN, {"game.rom"}, "out/spc/00"},
    };
    const std::string reason = std::strerror(ENOTDIR);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        auto result = support::run_program(c.program, c.args, dir.path());
        EXPECT_EQ(result.status, 255);
        EXPECT_NE(result.err.find(c.path + ": " + reason + "\n"), std::string::npos) << result.err;
    }
    // scorewright's -v report names it on standard output as well.
    auto verbose = support::run_program(SCOREWRIGHT_BIN, cases[0].args, dir.path());
    EXPECT_NE(verbose.out.find("Reason: " + reason + "\n"), std::string::npos) << verbose.out;
}

// The image sits in a directory of its own, so listing roms shows just the image and whatever a
// run left beside it. It is filled with 0xAA, which makes any written byte stand out.
class IoRomImageFile : public ::testing::Test {
  protected:
    support::ProcessResult compile() {
        return support::run_program(
            SCOREWRIGHT_BIN,
            {"-m", "song.mml", "-r", "rom.bin", "-I", "0x100", "-S", "0", "-o", "0x200", "-i", "1"},
            dir_.path());
    }
    void SetUp() override {
        support::write_text(dir_ / "song.mml", "c;");
        fs::create_directory(dir_ / "roms");
        support::write_bytes(dir_ / "roms/game.bin", Bytes(0x400, 0xAA));
        fs::create_symlink("roms/game.bin", dir_ / "rom.bin");
    }
    support::TempDir dir_;
};

TEST_F(IoRomImageFile, LinkStaysBitsStayLeftoversGo) {
    fs::permissions(dir_ / "roms/game.bin", fs::perms(0604));
    // The leftover lies beside the real image, not beside the link, so it is found only if the
    // link is resolved first.
    support::write_text(dir_ / "roms/game.bin.part-12345678", "left by a killed run");
    auto result = compile();
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(fs::is_symlink(dir_ / "rom.bin"));
    Bytes image = support::read_bytes(dir_ / "roms/game.bin");
    EXPECT_EQ(image.size(), 0x400u);
    // With three bytes per entry from offset 0, entry 1 occupies bytes 3 to 5. Read low byte first
    // they give 0xC00200, the -o offset 0x200 plus 0xC00000.
    EXPECT_EQ(Bytes(image.begin() + 3, image.begin() + 6), Bytes({0x00, 0x02, 0xC0}));
    // The empty song block in the test above has 38 bytes before its end byte; one note and the
    // end byte bring this one to 40.
    EXPECT_EQ(image[0x200], 40); // the block's length: header, one note, end byte
    EXPECT_EQ(perms_of(dir_ / "roms/game.bin"), fs::perms(0604));
    EXPECT_EQ(names_in(dir_ / "roms"), std::vector<std::string>{"game.bin"});
}

TEST_F(IoRomImageFile, HardLinkedImageIsRefused) {
    // Putting a new file under one name would leave the other name with the old content, so the
    // two would silently part.
    fs::create_hard_link(dir_ / "roms/game.bin", dir_ / "roms/copy.bin");
    auto result = compile();
    EXPECT_EQ(result.out, "\nROM file 'rom.bin' has more than one hard link; copy it to a file "
                          "of its own first!\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(support::read_bytes(dir_ / "roms/game.bin"), Bytes(0x400, 0xAA));
    EXPECT_EQ(names_in(dir_ / "roms"), (std::vector<std::string>{"copy.bin", "game.bin"}));
}

// The most memory any child process has used so far.
long peak_child_kib() {
    // ru_maxrss for children is the peak of the largest single child, not a sum, and is in KiB on
    // Linux. Only children already waited for count, including those of earlier tests in this
    // process.
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

TEST(IoBoundedInput, HugeAndEndlessInputsAnswerAtOnce) {
    // Reading these inputs whole took gigabytes; the sanitizers' shadow memory takes hundreds
    // of megabytes of its own.
    constexpr long kPeakLimitKiB = 1024 * 1024;
    support::TempDir dir;
    // 3 GB of holes: no RIFF header.
    { std::ofstream(dir / "holes.wav"); }
    // resize_file needs an existing file, hence the empty stream above. The added length is a hole
    // that reads as zeros and takes almost no disk space.
    fs::resize_file(dir / "holes.wav", 3'000'000'000);
    // A header whose data chunk claims nearly 4 GB, followed by 3 GB of holes.
    Bytes header = codec_fixtures::riff_wave(
        {codec_fixtures::chunk("fmt ", codec_fixtures::fmt_fields(1, 1, 16))});
    // The size field, low byte first, is 0xFFFFFF00 or 4,294,967,040 bytes, more than the file
    // holds even after it is extended.
    Bytes data_header = {'d', 'a', 't', 'a', 0x00, 0xFF, 0xFF, 0xFF};
    header.insert(header.end(), data_header.begin(), data_header.end());
    support::write_bytes(dir / "huge.wav", header);
    fs::resize_file(dir / "huge.wav", 3'000'000'000);
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    const std::string too_long =
        "\nWarning: Input file is too long, extra data will be truncated!\n";
    // /dev/zero never reports an end, so a program that reads its input to the end before judging
    // it would hang here.
    const Case cases[] = {
        {BLOCKPRESS_BIN, {"holes.wav", "a.brr"}, "\nInput file is not a WAV file!\n", 255},
        {BLOCKPRESS_BIN, {"/dev/zero", "a.brr"}, "\nInput file is not a WAV file!\n", 255},
        {BLOCKPRESS_BIN, {"huge.wav", "b.brr"}, too_long, 0},
        {BLOCKTHAW_BIN, {"holes.wav", "c.wav"}, "", 0},
        {BLOCKTHAW_BIN, {"/dev/zero", "d.wav"}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto result = support::run_program(c.program, c.args, dir.path());
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.status, c.status);
    }
    EXPECT_LT(peak_child_kib(), kPeakLimitKiB);
    // A two-byte header and 3,640 blocks of nine bytes make 32,762 bytes, however much data the
    // input claims.
    EXPECT_EQ(fs::file_size(dir / "b.brr"), 2u + 3640 * 9);
    // 4,096 blocks without an end flag: the most the decoder takes.
    EXPECT_EQ(fs::file_size(dir / "c.wav"), 44u + 65536 * 2);
    // Each block decodes to 16 samples, so 4,096 blocks give 65,536 samples of two bytes after a
    // 44-byte WAV header: 131,116 bytes.
    EXPECT_EQ(fs::file_size(dir / "d.wav"), 44u + 65536 * 2);
}

} // namespace
