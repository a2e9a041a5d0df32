// What a hostile user or a broken machine tried on the programs, and what they must answer:
// inputs that are no files or far too large, images owned by others, pointers that cannot
// lead back, outputs flushed before they are renamed, a failed directory flush, a full
// standard output, a wait for another run, and an excerpt of a very long line.
#include "tests/codec_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/rom_image.h"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using support::Bytes;
using Args = std::vector<std::string>;

// Tests that make a system call fail, or record the order of calls, run the program under strace
// from this fixed path. Each of them checks first that it exists and skips otherwise. strace
// passes on the exit status of the program it runs, so the status checks still speak of the tool
// under test.
constexpr const char* kStrace = "/usr/bin/strace";
// LeakSanitizer cannot run under a tracer; the option means nothing to a build without it.
constexpr const char* kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";
constexpr auto kPromptly = std::chrono::seconds(10); // far more than any answer here takes

// The effective user decides whether chown to another user and setpriv can work, so the tests that
// need them skip when this is false.
bool is_root() {
    return ::geteuid() == 0;
}

// Runs the program, and fails the test when it takes longer than a prompt answer would.
support::ProcessResult run_promptly(const std::string& program, const Args& args,
                                    const fs::path& dir) {
    auto start = std::chrono::steady_clock::now();
    auto result = support::run_program(program, args, dir);
    // The time is compared once run_program has returned, so a slow answer fails the test but is
    // not cut short here. steady_clock keeps a change of the system's time out of the measurement.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPromptly) << program;
    return result;
}

// A file of this size that takes no room on the disk.
void sparse_file(const fs::path& path, std::uintmax_t size) {
    // resize_file needs a file that exists, hence the empty write first. Growing it then leaves a
    // hole that reads as zeros.
    support::write_bytes(path, {});
    fs::resize_file(path, size);
}

// ---- romsifter ----------------------------------------------------------------------------

TEST(ToolkitHostileInput, RomsifterRefusesAnImageThatIsNoRegularFile) {
    support::TempDir dir;
    // The dump directories exist beforehand, so the checks for emptiness in the loop would see any
    // file that a refused run had left there.
    fs::create_directories(dir / "out/spc");
    fs::create_directories(dir / "out/sample");
    fs::create_directory(dir / "emptydir");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0); // no writer: an open that waits hangs
    for (const char* image : {"emptydir", "/dev/null", "fifo"}) {
        auto result = run_promptly(ROMSIFTER_BIN, {image}, dir.path());
        EXPECT_EQ(result.out, std::string("\nROM file '") + image + "' is not a regular file!\n");
        EXPECT_EQ(result.status, 255) << image;
        EXPECT_TRUE(fs::is_empty(dir / "out/spc") && fs::is_empty(dir / "out/sample")) << image;
    }
}

TEST(ToolkitHostileInput, RomsifterStopsAtAFailedReadOfTheImage) {
    if (!fs::exists(kStrace)) GTEST_SKIP() << "strace is not installed (tools/ensure-deps)";
    support::TempDir dir;
    support::RomImage image;
    image.song_count(1).song(0, 0x80000, support::length_prefixed(support::pattern(40, 1)));
    image.write((dir / "rom.bin").string());
    fs::create_directories(dir / "out/spc");
    fs::create_directories(dir / "out/sample");
    // Song 00 already has a dump. A run that fails while it reads the image must leave this text
    // alone, even in the second case, where dumping has already been announced.
    support::write_text(dir / "out/spc/00", "a good earlier dump");
    // The count byte, then the pointer table, then the song's length word.
    const std::pair<int, std::string> cases[] = {
        {1, "\nUnable to read rom file 'rom.bin'!\n"},
        {3, "\nDumping spc data...\nUnable to read rom file 'rom.bin'!\n"},
    };
    for (const auto& [when, out] : cases) {
        // -P limits the tracing to calls on rom.bin, so `when` counts reads of the image alone: 1
        // fails the count byte, 3 the song's length word. -o /dev/null keeps strace's own log out
        // of the captured output, and -E sets the variable for the traced program.
        auto result = support::run_program(kStrace,
                                           {"-qq", "-E", kNoLeakCheck, "-o", "/dev/null", "-P",
                                            "rom.bin", "-e", "trace=pread64", "-e",
                                            "inject=pread64:error=EIO:when=" + std::to_string(when),
                                            ROMSIFTER_BIN, "rom.bin"},
                                           dir.path());
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(support::read_text(dir / "out/spc/00"), "a good earlier dump");
    }
}

// ---- the ROM image: who may use it, and where its pointer leads -----------------------------

constexpr const char* kSong = "c d e;";

// The names are relative, so the run must start in the directory that holds song.mml. With -S 0
// and -i 0 the song's pointer lands in the image's first three bytes, and the instrument record
// starts at 0x100. The score's name is element 1, which one test replaces.
Args compile_into(const std::string& image, const std::string& offset) {
    return {"-m", "song.mml", "-r", image, "-I", "0x100", "-S", "0", "-o", offset, "-i", "0"};
}

// A read of an input that fails is reported with that read's own errno (an unusual one here,
// so that no later call's errno passes for it), after the program's message and status.
TEST(ToolkitHostileInput, AFailedReadGivesTheReadsOwnReason) {
    if (!fs::exists(kStrace)) GTEST_SKIP() << "strace is not installed (tools/ensure-deps)";
    support::TempDir dir;
    support::RomImage image;
    image.song_count(1).song(0, 0x80000, support::length_prefixed(support::pattern(40, 1)));
    image.write((dir / "rom.bin").string());
    fs::create_directories(dir / "out/spc");
    fs::create_directories(dir / "out/sample");
    support::write_bytes(dir / "05", Bytes{2, 0, 0, 0});
    support::write_bytes(dir / "05.instrument", Bytes(32, 0));
    support::write_bytes(dir / "in.brr", Bytes(20, 0));
    support::write_text(dir / "in.wav", "RIFF");
    support::write_text(dir / "song.mml", kSong);
    // `input` is the file whose first read is made to fail, and the file the reason must name. It
    // need not be the last argument: scorescribe is given 05 but fails on 05.instrument, and
    // scorewright fails on the score rather than the image.
    struct Case {
        const char* program;
        Args args;
        const char* input;
        const char* out; // standard output, or standard error for samplewright and scorescribe
    };
    const Case cases[] = {
        {ROMSIFTER_BIN, {"rom.bin"}, "rom.bin", "\nUnable to read rom file 'rom.bin'!\n"},
        {ROMSIFTER_BIN, {"--list", "rom.bin"}, "rom.bin", "\nUnable to read rom file 'rom.bin'!\n"},
        {SCORESCRIBE_BIN,
         {"05"},
         "05.instrument",
         "\nUnable to read the instrument file '05.instrument'!\n"},
        {BLOCKTHAW_BIN, {"in.brr", "out.wav"}, "in.brr", "Unable to open file 'in.brr'!\n"},
        {BLOCKPRESS_BIN, {"in.wav"}, "in.wav", "\nUnable to open input file 'in.wav'!\n"},
        {SCOREWRIGHT_BIN, compile_into("rom.bin", "0x80000"), "song.mml",
         "\nFailed to read from MML file 'song.mml'!\n"},
        {SAMPLEWRIGHT_BIN,
         {"-r", "rom.bin", "-s", "3", "-o", "0xB0000", "in.brr"},
         "in.brr",
         "\nUnable to read sample file 'in.brr'!\n"},
    };
    for (const Case& c : cases) {
        // The parentheses make a std::string of the blank and the argument first; c.program + " "
        // would add two pointers and not compile.
        SCOPED_TRACE(c.program + (" " + c.args.back()));
        // Just the calls on c.input are tampered with, so the other files of the same run read
        // normally. Both read and pread64 are covered, whichever the program uses. EBADMSG is what
        // the C library words as "Bad message".
        Args args = {"-qq",
                     "-E",
                     kNoLeakCheck,
                     "-o",
                     "/dev/null",
                     "-P",
                     (dir / c.input).string(),
                     "-e",
                     "trace=read,pread64",
                     "-e",
                     "inject=read,pread64:error=EBADMSG:when=1",
                     c.program};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto result = support::run_program(kStrace, args, dir.path());
        std::string name = fs::path(c.program).filename().string();
        std::string reason = name + ": " + c.input + ": Bad message\n";
        // These two programs put their message on standard error, directly followed by the reason.
        // The others print the message on standard output and the reason alone on standard error,
        // which the second check compares.
        bool on_err = name == "samplewright" || name == "scorescribe";
        EXPECT_EQ(on_err ? result.err : result.out, on_err ? c.out + reason : std::string(c.out));
        if (!on_err) {
            EXPECT_EQ(result.err, reason);
        }
        EXPECT_EQ(result.status, 255);
    }
}

// The bytes a compile of song.mml leaves in a blank image of 0x4000 bytes.
Bytes compiled_image(const fs::path& dir) {
    // The reference is a file of its own, so the caller's rom.bin stays as the test left it.
    // song.mml must already be in dir. Callers compare with images that also began as 0x4000 zeros
    // and took the song at 0x1000.
    support::write_bytes(dir / "reference.bin", Bytes(0x4000, 0));
    // A fatal assertion cannot be used in a function that returns a value. After a failed compile
    // the test is marked as failed and goes on with whatever the reference holds.
    EXPECT_EQ(
        support::run_program(SCOREWRIGHT_BIN, compile_into("reference.bin", "0x1000"), dir).status,
        0);
    return support::read_bytes(dir / "reference.bin");
}

TEST(ToolkitHostileInput, ReplacedImageKeepsOwnerAttributesAndAclsButNoPrivilege) {
    if (!is_root()) GTEST_SKIP() << "needs root to give the image another owner";
    support::TempDir dir;
    support::write_text(dir / "song.mml", kSong);
    const fs::path image = dir / "rom.bin";
    support::write_bytes(image, Bytes(0x4000, 0));
    // Owner first, mode second: a change of owner can clear the set-user-ID and set-group-ID bits,
    // and the test would then have nothing to see removed.
    ASSERT_EQ(::chown(image.c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(image.c_str(), 06664), 0);
    ASSERT_EQ(::setxattr(image.c_str(), "user.origin", "cartridge", 9, 0), 0);
    // With an ACL that has a mask, the group bits of st_mode show the mask, not the owning group's
    // entry. So g::r-- with m::rw- reads as 0664 below, and a copy that lost the ACL but kept the
    // mode would be caught by the search for user 4323's entry.
    acl_t acl = acl_from_text("u::rw-,u:4323:rw-,g::r--,m::rw-,o::r--");
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(acl_set_file(image.c_str(), ACL_TYPE_ACCESS, acl), 0);
    acl_free(acl);

    auto result =
        support::run_program(SCOREWRIGHT_BIN, compile_into("rom.bin", "0x1000"), dir.path());
    ASSERT_EQ(result.status, 0) << result.out;
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 0664u); // set-user-ID and set-group-ID gone
    // The attribute is stored as nine characters without a closing NUL. The zeroed buffer of 16
    // supplies one for the string comparison.
    char value[16] = {};
    EXPECT_EQ(::getxattr(image.c_str(), "user.origin", value, sizeof value), 9);
    EXPECT_STREQ(value, "cartridge");
    acl = acl_get_file(image.c_str(), ACL_TYPE_ACCESS);
    ASSERT_NE(acl, nullptr);
    // Numeric IDs keep the text independent of the machine's user database, where 4323 might have
    // a name. The text is allocated by the library and is freed with acl_free, as the ACL itself
    // is.
    char* text = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
    EXPECT_NE(std::string(text).find("user:4323:rw-"), std::string::npos) << text;
    acl_free(text);
    acl_free(acl);
    // compiled_image runs last because it starts a compile of its own. Equal bytes show that the
    // song was really written, not just that the attributes survived.
    EXPECT_EQ(support::read_bytes(image), compiled_image(dir.path()));
}

TEST(ToolkitHostileInput, AnImageOfAnotherUserIsRefused) {
    if (!is_root() || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to run as two users";
    support::TempDir dir;
    // The directory is open to everyone and the image gets mode 0666 below, so user 4330 could
    // write both. That leaves the image's owner, 4321, as the ground for the refusal.
    fs::permissions(dir.path(), fs::perms::all); // a shared directory
    support::write_text(dir / "song.mml", kSong);
    const Bytes old(0x4000, 0x11);
    support::write_bytes(dir / "rom.bin", old);
    ASSERT_EQ(::chown((dir / "rom.bin").c_str(), 4321, 4321), 0);
    fs::permissions(dir / "rom.bin", fs::perms(0666));
    const std::string refusal =
        "\nROM file 'rom.bin' belongs to another user; copy it to a file of your own first!\n";
    for (bool dry_run : {false, true}) {
        // setpriv changes the user and group and then runs the program in its place.
        // --clear-groups drops root's supplementary groups, which could otherwise still grant
        // access.
        Args args = {"--reuid=4330", "--regid=4330", "--clear-groups", SCOREWRIGHT_BIN};
        for (const auto& arg : compile_into("rom.bin", "0x1000")) args.push_back(arg);
        if (dry_run) args.push_back("-n");
        auto result = support::run_program("/usr/bin/setpriv", args, dir.path());
        EXPECT_TRUE(result.out.starts_with(refusal)) << result.out; // -n adds a reason
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(support::read_bytes(dir / "rom.bin"), old);
    }
}

TEST(ToolkitHostileInput, SongDataMustBeReachableByItsPointer) {
    support::TempDir dir;
    support::write_text(dir / "song.mml", kSong);
    // At 0x1100000 bytes the file is larger than each offset tried, so a refusal must come from
    // the pointer's range and not from the end of the file.
    sparse_file(dir / "rom.bin", 0x1100000); // room for every offset below
    const Bytes old = support::read_bytes(dir / "rom.bin");
    // These are the value just below the range, the first above it, and one past 24 bits. 16777232
    // is 2^24 + 16: cut to 24 bits it would be 0x10 and look reachable. It is given in decimal but
    // must be reported in hexadecimal.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "0x0"}, {"0x400000", "0x400000"}, {"16777232", "0x1000010"}};
    for (const auto& [offset, shown] : cases) {
        auto result =
            support::run_program(SCOREWRIGHT_BIN, compile_into("rom.bin", offset), dir.path());
        EXPECT_TRUE(result.out.ends_with(
            std::string("Channel length: 48 \nThe SPC data at offset ") + shown +
            " cannot be reached by a 24-bit pointer (0x1 to 0x3FFFFF)!\n"))
            << result.out;
        EXPECT_EQ(result.status, 255) << offset;
        EXPECT_EQ(support::read_bytes(dir / "rom.bin"), old) << offset;
    }
    // An offset near the top of the range is accepted. The pointer is the offset plus 0xC00000,
    // low byte first: 0x3FFF00 becomes 0xFFFF00, stored as 00 FF FF. 0x400000 would become
    // 0x1000000, which no longer fits in three bytes.
    auto result =
        support::run_program(SCOREWRIGHT_BIN, compile_into("rom.bin", "0x3FFF00"), dir.path());
    EXPECT_EQ(result.status, 0) << result.out;
    std::ifstream image(dir / "rom.bin", std::ios::binary);
    char pointer[3] = {};
    image.read(pointer, 3);
    EXPECT_EQ(Bytes(pointer, pointer + 3), (Bytes{0x00, 0xFF, 0xFF}));
}

TEST(ToolkitHostileInput, RefusedKernelCopiesCopyInBoundedChunksAndKeepHoles) {
    if (!fs::exists(kStrace)) GTEST_SKIP() << "strace is not installed (tools/ensure-deps)";
    support::TempDir dir;
    support::write_text(dir / "song.mml", kSong);
    // The image is 1 GiB long but holds data just in its first 0x4000 bytes and at 768 MiB. A copy
    // that stopped at the first hole would lose the far bytes, and one that wrote the holes out
    // would fill the disk.
    constexpr std::uintmax_t kImageSize = std::uintmax_t{1} << 30;
    constexpr std::streamoff kFar = 0x30000000; // data far into the image, holes around it
    const Bytes reference = compiled_image(dir.path());
    for (const char* refusal : {"", "EXDEV", "EOPNOTSUPP", "ENOSYS", "EINVAL"}) {
        SCOPED_TRACE(refusal);
        // Each round builds the image anew, because the run before has replaced it. The file grows
        // by a hole, and opening it for both input and output lets the far bytes be added without
        // truncating it.
        support::write_bytes(dir / "rom.bin", Bytes(0x4000, 0));
        fs::resize_file(dir / "rom.bin", kImageSize);
        {
            std::fstream image(dir / "rom.bin", std::ios::in | std::ios::out | std::ios::binary);
            image.seekp(kFar);
            image.write("far", 3);
        }
        Args args = {"-qq", "-E", kNoLeakCheck, "-o", "/dev/null"};
        // The empty string is the round without interference, where the kernel's answer to
        // copy_file_range stands. In the other rounds the injection has no `when`, so every such
        // call fails and the program has to copy by other means.
        if (*refusal != '\0')
            args.insert(args.end(), {"-e", "trace=copy_file_range", "-e",
                                     std::string("inject=copy_file_range:error=") + refusal});
        args.push_back(SCOREWRIGHT_BIN);
        for (const auto& arg : compile_into("rom.bin", "0x1000")) args.push_back(arg);
        auto result = run_promptly(kStrace, args, dir.path());
        ASSERT_EQ(result.status, 0) << result.out;
        struct stat st {};
        ASSERT_EQ(::stat((dir / "rom.bin").c_str(), &st), 0);
        EXPECT_EQ(std::uintmax_t(st.st_size), kImageSize);
        // st_blocks counts units of 512 bytes whatever the file system's block size. Less than 1
        // MiB in use out of 1 GiB shows that the holes are still holes.
        EXPECT_LT(st.st_blocks * 512, 1 << 20); // still sparse
        std::ifstream image(dir / "rom.bin", std::ios::binary);
        // Just the first 0x4000 bytes, the length of the reference, are compared. The far bytes
        // are checked on their own.
        Bytes head(reference.size());
        image.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
        EXPECT_EQ(head, reference);
        char far[3] = {};
        image.seekg(kFar);
        image.read(far, 3);
        EXPECT_EQ(std::string(far, 3), "far");
    }
}

// ---- inputs read as far as needed ---------------------------------------------------------

// out/spc/02 with its record files, as `scorewright -f` writes them, in dir.
bool compile_song_file(const fs::path& dir) {
    // The result is returned rather than asserted, so that the caller can stop with ASSERT_TRUE;
    // its later steps read out/spc/02 and have nothing to test without it.
    fs::create_directories(dir / "out/spc");
    support::write_text(dir / "song.mml", kSong);
    return support::run_program(SCOREWRIGHT_BIN, {"-f", "-m", "song.mml", "-i", "2"}, dir).status ==
           0;
}

TEST(ToolkitHostileInput, ScorescribeRefusesRecordFilesItCannotUse) {
    support::TempDir dir;
    ASSERT_TRUE(compile_song_file(dir.path()));
    const fs::path instrument = dir / "out/spc/02.instrument", drum = dir / "out/spc/02.drum";
    // `make` runs in the loop, after the record files of the round before are gone, not when the
    // table is built. It holds references to the two paths, so the table must not outlive them.
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string out;
    };
    // 6 GiB needs more than 32 bits: a size cut to 32 would be reported as 2147483648 instead of
    // 6442450944. The link "02.drum" is resolved in its own directory and so leads to itself,
    // which makes the open fail.
    const Case cases[] = {
        {"a FIFO", [&] { mkfifo(instrument.c_str(), 0600); },
         "\nThe instrument file 'out/spc/02.instrument' is not a regular file!\n"},
        {"6 GiB", [&] { sparse_file(instrument, std::uintmax_t{6} << 30); },
         "\nThe instrument file 'out/spc/02.instrument' is 6442450944 bytes long, not the 32 "
         "bytes of one record.\n"},
        {"a symbolic link loop", [&] { fs::create_symlink("02.drum", drum); },
         "\nUnable to read the drum set file 'out/spc/02.drum'!\n"},
    };
    for (const auto& c : cases) {
        // Both are removed each time, so a round has just the one record file it makes. remove
        // accepts a missing file and takes away a link itself rather than following it.
        fs::remove(instrument);
        fs::remove(drum);
        c.make();
        auto result = run_promptly(SCORESCRIBE_BIN, {"out/spc/02"}, dir.path());
        EXPECT_EQ(result.out, "") << c.name; // standard output carries a score only
        EXPECT_TRUE(result.err.starts_with(c.out)) << c.name << ": " << result.err;
        EXPECT_EQ(result.status, 255) << c.name;
    }
}

// The song file and the image are regular files or refused at once, named; a directory with
// the system's reason.
TEST(ToolkitHostileInput, ScorescribeRefusesInputsThatAreNoRegularFile) {
    support::TempDir dir;
    fs::create_directory(dir / "emptydir");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Both texts are expected on standard error, `out` first. `err` is the system's reason, which
    // is empty for the FIFO and the device: opening them is no error to the system, so there is
    // none to give.
    struct Case {
        Args args;
        std::string out, err;
    };
    const Case cases[] = {
        {{"fifo"}, "\nThe song file 'fifo' is not a regular file!\n", ""},
        {{"/dev/zero"}, "\nThe song file '/dev/zero' is not a regular file!\n", ""},
        {{"emptydir"},
         "\nThe song file 'emptydir' is not a regular file!\n",
         "scorescribe: emptydir: Is a directory\n"},
        {{"-r", "fifo", "-L", "-i", "0"}, "\nROM file 'fifo' is not a regular file!\n", ""},
        {{"-r", "emptydir", "-L", "-i", "0"},
         "\nROM file 'emptydir' is not a regular file!\n",
         "scorescribe: emptydir: Is a directory\n"},
    };
    for (const auto& c : cases) {
        auto result = run_promptly(SCORESCRIBE_BIN, c.args, dir.path());
        EXPECT_EQ(result.out, "") << c.args[0]; // standard output carries a score only
        EXPECT_EQ(result.err, c.out + c.err) << c.args[0];
        EXPECT_EQ(result.status, 255) << c.args[0];
    }
}

TEST(ToolkitHostileInput, BlockpressGivesUpOnEndlessChunks) {
    using namespace codec_fixtures;
    support::TempDir dir;
    // A RIFF header and then 4 GiB of zeros: empty chunks without end.
    Bytes header = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'};
    support::write_bytes(dir / "zeros.wav", header);
    // A chunk header is an identifier and a size of four bytes each, so a header of zeros moves
    // the reader on by 8 bytes. 4 GiB hold over 500 million such chunks, while the 1,024 named in
    // the message span 8 KiB.
    fs::resize_file(dir / "zeros.wav", std::uintmax_t{4} << 30);
    auto result = run_promptly(BLOCKPRESS_BIN, {"zeros.wav", "out.brr"}, dir.path());
    EXPECT_EQ(result.out, "\nInput file is not a WAV file!\n");
    EXPECT_NE(result.err.find("1,024 chunks"), std::string::npos) << result.err;
    EXPECT_EQ(result.status, 255);
    // The same from a pipe that never ends.
    result = run_promptly("/bin/sh",
                          {"-c", std::string("(cat zeros.wav; cat /dev/zero) 2>/dev/null | ") +
                                     BLOCKPRESS_BIN + " /dev/stdin out.brr"},
                          dir.path());
    // /dev/zero has no end, so the shell returns only once blockpress stops reading and exits; the
    // writing side is then ended by the broken pipe. Unlike the file, a pipe cannot be skipped
    // through by seeking.
    EXPECT_EQ(result.out, "\nInput file is not a WAV file!\n");
    EXPECT_FALSE(fs::exists(dir / "out.brr"));
}

TEST(ToolkitHostileInput, ScorewrightRefusesHugeScoresAndFifoImages) {
    support::TempDir dir;
    // One byte over the limit, so the largest size allowed is pinned as well as the refusal.
    sparse_file(dir / "huge.mml", (std::uintmax_t{64} << 20) + 1);
    support::write_text(dir / "song.mml", kSong);
    support::write_bytes(dir / "rom.bin", Bytes(0x4000, 0));
    // The same command with an ordinary score succeeds first, so the refusal that follows can be
    // put down to the size of the score, the one argument changed.
    auto result = run_promptly(SCOREWRIGHT_BIN, compile_into("rom.bin", "0x1000"), dir.path());
    ASSERT_EQ(result.status, 0);
    Args huge = compile_into("rom.bin", "0x1000");
    huge[1] = "huge.mml";
    result = run_promptly(SCOREWRIGHT_BIN, huge, dir.path());
    EXPECT_EQ(result.out, "\nMML file 'huge.mml' is larger than 64 MiB (67108864 bytes), the "
                          "most a score may be!\n");
    EXPECT_EQ(result.status, 255);
    ASSERT_EQ(mkfifo((dir / "fifo.rom").c_str(), 0600), 0);
    // No process has the FIFO open for reading or writing, so a plain open could block for good.
    // The dry run must meet the same refusal as the real one.
    for (bool dry_run : {false, true}) {
        Args args = compile_into("fifo.rom", "0x1000");
        if (dry_run) args.push_back("-n");
        result = run_promptly(SCOREWRIGHT_BIN, args, dir.path());
        EXPECT_TRUE(result.out.starts_with("Unable to open rom/output file 'fifo.rom'!"));
        EXPECT_EQ(result.status, 255);
    }
}

TEST(ToolkitHostileInput, TextAfterANulIsIgnoredWithAWarning) {
    support::TempDir dir;
    fs::create_directories(dir / "out/spc");
    support::write_text(dir / "song.mml", std::string("c;\n d;\0e;", 10));
    auto result =
        support::run_program(SCOREWRIGHT_BIN, {"-f", "-m", "song.mml", "-i", "1"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "song.mml:2:4: warning: the score ends at this NUL byte; the text "
                          "after it is ignored\n"
                          "     2 |  d;\n"
                          "       |    ^\n");
    // Two channels compiled: the header's eight starts point at two of them.
    support::write_text(dir / "plain.mml", "c;\n d;");
    // The first result is kept before the second compile overwrites out/spc/01. Equal bytes show
    // that the e after the NUL left no trace in the song.
    Bytes with_nul = support::read_bytes(dir / "out/spc/01");
    ASSERT_EQ(
        support::run_program(SCOREWRIGHT_BIN, {"-f", "-m", "plain.mml", "-i", "1"}, dir.path())
            .status,
        0);
    EXPECT_EQ(with_nul, support::read_bytes(dir / "out/spc/01"));
}

// ---- flushing, and reporting exactly ------------------------------------------------------

// The sequence of flushes and renames a run makes, as call names.
std::vector<std::string> flushes_and_renames(const std::string& program, const Args& args,
                                             const fs::path& dir) {
    // No child processes are followed, so a line of the log begins with the call's name, and the
    // text before the parenthesis is enough. The list says nothing of calls outside this filter,
    // such as the writes themselves.
    Args traced = {"-qq",
                   "-E",
                   kNoLeakCheck,
                   "-o",
                   (dir / "trace.txt").string(),
                   "-e",
                   "trace=fsync,fdatasync,syncfs,rename"};
    traced.push_back(program);
    traced.insert(traced.end(), args.begin(), args.end());
    EXPECT_EQ(support::run_program(kStrace, traced, dir).status, 0) << program;
    std::vector<std::string> calls;
    std::ifstream trace(dir / "trace.txt");
    for (std::string line; std::getline(trace, line);)
        if (auto paren = line.find('('); paren != std::string::npos)
            calls.push_back(line.substr(0, paren));
    // The log is taken out of the test's directory before the next program runs there.
    fs::remove(dir / "trace.txt");
    return calls;
}

TEST(ToolkitHostileInput, EveryOutputIsFlushedBeforeItsRename) {
    if (!fs::exists(kStrace)) GTEST_SKIP() << "strace is not installed (tools/ensure-deps)";
    support::TempDir dir;
    support::write_text(dir / "song.mml", kSong);
    support::write_bytes(dir / "rom.bin", Bytes(0x4000, 0));
    fs::create_directories(dir / "out/spc");
    fs::create_directories(dir / "out/sample");
    // The runs below build on each other: scorescribe reads the out/spc/02 that the -f compile
    // wrote, and blockpress reads the out.wav that blockthaw made from this file. Their order
    // matters.
    support::write_bytes(dir / "in.brr", {9, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    using V = std::vector<std::string>;
    const V one = {"fsync", "rename", "fsync"}; // the file, its rename, its directory
    EXPECT_EQ(flushes_and_renames(SCOREWRIGHT_BIN, compile_into("rom.bin", "0x1000"), dir.path()),
              one);
    // The song and its two record files are all flushed before the first of them is renamed, so no
    // rename can expose a file whose data is not yet on the disk. One flush of the shared
    // directory then covers the three renames.
    EXPECT_EQ(flushes_and_renames(SCOREWRIGHT_BIN, {"-f", "-m", "song.mml", "-i", "2"}, dir.path()),
              (V{"fsync", "fsync", "fsync", "rename", "rename", "rename", "fsync"}));
    EXPECT_EQ(flushes_and_renames(SCORESCRIBE_BIN, {"out/spc/02", "-o", "x.mml"}, dir.path()), one);
    EXPECT_EQ(flushes_and_renames(BLOCKTHAW_BIN, {"in.brr", "out.wav"}, dir.path()), one);
    EXPECT_EQ(flushes_and_renames(BLOCKPRESS_BIN, {"out.wav", "out.brr"}, dir.path()), one);
    // The dump: one flush of the file system for all its files, then the renames, then the
    // two directories.
    support::RomImage().song_count(3).write((dir / "dump.rom").string());
    // Four files for each of the 3 songs and four for each of the 62 samples make 12 + 248 = 260
    // renames, all of them after the one syncfs.
    V dump = {"syncfs"};
    dump.insert(dump.end(), 3 * 4 + 62 * 4, "rename");
    dump.insert(dump.end(), {"fsync", "fsync"});
    EXPECT_EQ(flushes_and_renames(ROMSIFTER_BIN, {"dump.rom"}, dir.path()), dump);
}

TEST(ToolkitHostileInput, AFailedDirectoryFlushIsReportedAsSuch) {
    if (!fs::exists(kStrace)) GTEST_SKIP() << "strace is not installed (tools/ensure-deps)";
    support::TempDir dir;
    support::write_text(dir / "song.mml", kSong);
    support::write_bytes(dir / "rom.bin", Bytes(0x4000, 0));
    // A compile into an image flushes the file, renames it and flushes the directory. Failing the
    // second fsync therefore hits the directory, when the new image is already in place: the
    // status is 255 although the change was made, and the message has to say so.
    Args args = {"-qq",          "-E",        kNoLeakCheck,
                 "-o",           "/dev/null", "-e",
                 "trace=fsync",  "-e",        "inject=fsync:error=EIO:when=2",
                 SCOREWRIGHT_BIN};
    for (const auto& arg : compile_into("rom.bin", "0x1000")) args.push_back(arg);
    auto result = support::run_program(kStrace, args, dir.path());
    EXPECT_TRUE(result.out.ends_with("\nWriting SPC header bytes...\n\nthe image was replaced, but "
                                     "the change could not be flushed to disk: Input/output "
                                     "error\n"))
        << result.out;
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(support::read_bytes(dir / "rom.bin"), compiled_image(dir.path())); // the new one
}

TEST(ToolkitHostileInput, AFullStandardOutputIsAFailure) {
    support::TempDir dir;
    ASSERT_TRUE(compile_song_file(dir.path()));
    // Writes to /dev/full fail with "No space left on device". The shell is there to make the
    // redirection.
    auto result = support::run_program(
        "/bin/sh", {"-c", std::string(SCORESCRIBE_BIN) + " out/spc/02 > /dev/full"}, dir.path());
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err,
              "scorescribe: cannot write to standard output: No space left on device\n");
}

TEST(ToolkitHostileInput, AWaitForAnotherRunIsTold) {
    support::TempDir dir;
    support::write_text(dir / "song.mml", kSong);
    support::write_bytes(dir / "rom.bin", Bytes(0x4000, 0));
    // A flock belongs to the open file, which a child would share through an inherited descriptor.
    // O_CLOEXEC keeps the descriptor out of the program started below; otherwise closing it here
    // would not release the lock. Opening for reading is enough for an exclusive flock.
    int held = ::open((dir / "rom.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // The lock is taken before this thread starts, so a failed assertion cannot leave the test
    // with a thread still to be joined. The program meets a held lock and gets it after about 1.5
    // seconds.
    std::thread release([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::close(held);
    });
    auto result =
        support::run_program(SCOREWRIGHT_BIN, compile_into("rom.bin", "0x1000"), dir.path());
    release.join();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "waiting for another run to finish with 'rom.bin'...\n");
    // Without a wait, not a word.
    result = support::run_program(SCOREWRIGHT_BIN, compile_into("rom.bin", "0x1000"), dir.path());
    EXPECT_EQ(result.err, "");
}

// --wait S waits S seconds, no less, then names the lock's file and the run that holds it
// (this test's own process, as /proc/locks tells it) in place of "Connection timed out".
TEST(ToolkitHostileInput, AWaitGivesUpAfterItsSecondsNamingTheHolder) {
    support::TempDir dir;
    support::write_text(dir / "song.mml", kSong);
    support::write_bytes(dir / "rom.bin", Bytes(0x4000, 0));
    fs::create_directories(dir / "out/spc");
    fs::create_directories(dir / "out/sample");
    support::write_bytes(dir / "game.rom", Bytes(0x80000, 0)); // no songs: the dump is quick
    // Two locks are held for the whole test: the image's, which scorewright waits for, and that of
    // out/spc, which romsifter waits for. Since neither run gets its lock, nothing is replaced and
    // the second round meets the same locked files.
    int image = ::open((dir / "rom.bin").c_str(), O_RDONLY | O_CLOEXEC);
    int songs = ::open((dir / "out/spc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(image, LOCK_EX), 0);
    ASSERT_EQ(::flock(songs, LOCK_EX), 0);
    // The parenthesis is left open on purpose: the process number is checked, and what the program
    // adds after it is not.
    const std::string holder = "(process " + std::to_string(::getpid());
    // Two lengths show that the wait follows the option's value, and they cover both "second" and
    // "seconds".
    for (int seconds : {1, 2}) {
        const std::string wait = std::to_string(seconds);
        const std::string gave_up =
            "; gave up after " + wait + (seconds == 1 ? " second" : " seconds") + " (--wait)";
        Args args = compile_into("rom.bin", "0x1000");
        args.insert(args.end(), {"--wait", wait});
        auto start = std::chrono::steady_clock::now();
        auto result = support::run_program(SCOREWRIGHT_BIN, args, dir.path());
        auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.status, 255);
        EXPECT_GE(waited, std::chrono::seconds(seconds));
        // The margin stays under a whole second, so a wait of 1 that lasted 2 would fail. It
        // leaves 900 ms for starting and ending the program.
        EXPECT_LT(waited, std::chrono::seconds(seconds) + std::chrono::milliseconds(900));
        EXPECT_NE(result.err.find("another run holds the lock on 'rom.bin' " + holder),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find(gave_up + "!\n"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("timed out"), std::string::npos) << result.err;

        start = std::chrono::steady_clock::now();
        result = support::run_program(ROMSIFTER_BIN, {"game.rom", "--wait", wait}, dir.path());
        waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.out, "\nUnable to lock 'out/spc/'!\n");
        EXPECT_GE(waited, std::chrono::seconds(seconds));
        EXPECT_NE(result.err.find("romsifter: another run holds the lock on 'out/spc/' " + holder),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find(gave_up + "\n"), std::string::npos) << result.err;
    }
    ::close(image);
    ::close(songs);
}

// chmod 444 keeps a clean ROM from its owner, not from root: a run as root replaces it all the
// same, says so, and keeps the mode.
TEST(ToolkitHostileInput, RootReplacingAReadOnlyImageSaysSo) {
    if (!is_root()) GTEST_SKIP() << "needs root to write a read-only image";
    support::TempDir dir;
    support::write_text(dir / "song.mml", kSong);
    support::write_bytes(dir / "rom.bin", Bytes(0x4000, 0));
    fs::permissions(dir / "rom.bin",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    auto result =
        support::run_program(SCOREWRIGHT_BIN, compile_into("rom.bin", "0x1000"), dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "scorewright: warning: 'rom.bin' is read-only (mode 0444); replaced it "
                          "as root all the same, keeping its mode\n");
    EXPECT_EQ(support::read_bytes(dir / "rom.bin"), compiled_image(dir.path()));
    // The mask keeps the nine read, write and execute bits: exactly 0444 must be left on the new
    // file.
    EXPECT_EQ(fs::status(dir / "rom.bin").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // A dry run replaces nothing and says nothing of it.
    Args dry = compile_into("rom.bin", "0x1000");
    dry.push_back("-n");
    // The image is still read-only at this point, so the warning is absent because of -n and not
    // because the mode has changed.
    EXPECT_EQ(support::run_program(SCOREWRIGHT_BIN, dry, dir.path()).err, "");
}

TEST(ToolkitHostileInput, TheExcerptOfAHugeLineStaysNarrow) {
    support::TempDir dir;
    fs::create_directories(dir / "out/spc");
    // The X is the one thing in the line that is no note, and it stands far from both ends, so the
    // excerpt has to be cut on both sides.
    std::string line = std::string(5000, 'c') + " X " + std::string(5000, 'd') + ";";
    support::write_text(dir / "song.mml", line);
    auto result = support::run_program(SCOREWRIGHT_BIN, {"-f", "-v", "-m", "song.mml", "-i", "1"},
                                       dir.path());
    EXPECT_EQ(result.status, 1);
    std::istringstream out(result.out);
    std::vector<std::string> excerpt;
    // The filter picks the source line and the line with the caret below it, since both carry the
    // bar.
    for (std::string l; std::getline(out, l);)
        if (l.find(" | ") != std::string::npos) excerpt.push_back(l);
    ASSERT_EQ(excerpt.size(), 2u) << result.out;
    const std::string prefix = "     1 | ";
    // The window is 49 + 3 + 48 = 100 characters wide. The X is its 51st, after 49 notes and a
    // blank, so 50 blanks put the caret right under it.
    EXPECT_EQ(excerpt[0], prefix + std::string(49, 'c') + " X " + std::string(48, 'd'));
    EXPECT_EQ(excerpt[1], "       | " + std::string(50, ' ') + "^");
}

// A lock that flock refuses (ENOLCK, as an NFS mount without a lock daemon gives it) is never
// run without: the compile into out/spc/ and the dump refuse, naming the directory, and the
// image compile refuses as well.
TEST(ToolkitHostileInput, ARefusedLockRefusesTheRun) {
    if (!fs::exists(kStrace)) GTEST_SKIP() << "strace is not installed (tools/ensure-deps)";
    support::TempDir dir;
    fs::create_directories(dir / "out/spc");
    fs::create_directories(dir / "out/sample");
    support::write_text(dir / "song.mml", kSong);
    support::write_bytes(dir / "rom.bin", Bytes(0x4000, 0));
    support::RomImage game;
    game.song_count(1).song(0, 0x80000, support::length_prefixed(0x10, support::pattern(0xE, 1)));
    ASSERT_TRUE(game.write((dir / "game.rom").string()));
    // The image is kept to compare after each of the three runs, also those that do not name it.
    // The directories are shared by the cases too, so a file left by one would fail the checks of
    // the next.
    const Bytes old = support::read_bytes(dir / "rom.bin");
    struct Case {
        std::string program;
        Args args;
        std::string named; // the file or directory the reason is about
    };
    const Case cases[] = {
        {SCOREWRIGHT_BIN, {"-f", "-m", "song.mml", "-i", "3"}, "scorewright: out/spc: "},
        {ROMSIFTER_BIN, {"game.rom"}, "romsifter: out/spc/: "},
        {SCOREWRIGHT_BIN, compile_into("rom.bin", "0x1000"), "scorewright: rom.bin: "},
    };
    for (const Case& c : cases) {
        // Without a `when`, every flock of the run fails, so trying again cannot help the program.
        Args args = {
            "-qq",    "-E", kNoLeakCheck, "-o", "/dev/null", "-e", "inject=flock:error=ENOLCK",
            c.program};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto result = support::run_program(kStrace, args, dir.path());
        EXPECT_EQ(result.status, 255) << c.program;
        // The expected reason comes from strerror, so it follows the C library's wording instead
        // of a copy of it.
        EXPECT_NE(result.err.find(c.named + std::strerror(ENOLCK)), std::string::npos)
            << result.err;
        EXPECT_TRUE(fs::is_empty(dir / "out/spc")) << c.program;
        EXPECT_TRUE(fs::is_empty(dir / "out/sample")) << c.program;
        EXPECT_EQ(support::read_bytes(dir / "rom.bin"), old);
    }
}

// A run that replaced the image and then could not print its report ends with status 3, so
// that a script does not take it for a refused run and apply the change again; nothing
// replaced, the lost report is a failure as ever.
TEST(ToolkitHostileInput, AReportLostAfterTheChangeHasAStatusOfItsOwn) {
    support::TempDir dir;
    support::write_text(dir / "song.mml", kSong);
    struct Case {
        const char* extra;
        int status;
        bool changed;
    };
    for (const Case& c : {Case{"-v", 3, true}, Case{"-n", 255, false}}) {
        const Bytes old(0x4000, 0);
        // The blank image is written anew for each case, because the -v run replaces it.
        support::write_bytes(dir / "rom.bin", old);
        // exec puts the program in the shell's place, so the status is the program's own. The
        // quotes keep a path with blanks in one piece; the arguments after it contain no character
        // that the shell would treat specially.
        std::string command = std::string("exec '") + SCOREWRIGHT_BIN + "'";
        for (const auto& arg : compile_into("rom.bin", "0x1000")) command += " " + arg;
        command += std::string(" ") + c.extra + " >/dev/full";
        auto result = support::run_program("/bin/sh", {"-c", command}, dir.path());
        EXPECT_EQ(result.status, c.status) << c.extra << result.err;
        EXPECT_NE(result.err.find("scorewright: cannot write to standard output"),
                  std::string::npos);
        // Status 3 goes with changed bytes and 255 with unchanged ones. Comparing the image as
        // well ties the status to what really happened to it.
        EXPECT_EQ(support::read_bytes(dir / "rom.bin") != old, c.changed) << c.extra;
    }
}

// As a user who may write the image but not its directory, -n refuses as the real run does,
// and both name the directory, where the copy cannot be made.
TEST(ToolkitHostileInput, DryRunRefusesADirectoryItCannotWrite) {
    if (!is_root() || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    support::TempDir dir;
    fs::create_directories(dir / "shared");
    // User 4331 must be able to pass through both directories and read the score. The image
    // belongs to that user, so neither its owner nor its mode gives a reason to refuse, and what
    // remains is that no file can be created in shared.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(dir / "shared", fs::perms(0755)); // root's: others may not create files
    support::write_text(dir / "song.mml", kSong);
    fs::permissions(dir / "song.mml", fs::perms(0644));
    const Bytes old(0x4000, 0x11);
    support::write_bytes(dir / "shared/rom.bin", old);
    ASSERT_EQ(::chown((dir / "shared/rom.bin").c_str(), 4331, 4331), 0);
    fs::permissions(dir / "shared/rom.bin", fs::perms(0644));
    for (bool dry_run : {false, true}) {
        Args args = {"--reuid=4331", "--regid=4331", "--clear-groups", SCOREWRIGHT_BIN};
        for (const auto& arg : compile_into("shared/rom.bin", "0x1000")) args.push_back(arg);
        if (dry_run) args.push_back("-n");
        auto result = support::run_program("/usr/bin/setpriv", args, dir.path());
        EXPECT_EQ(result.status, 255) << (dry_run ? "-n" : "real run");
        // The reason names the directory and not the image, which this user could open for
        // writing. The check is the same for both runs, so a dry run that promised success would
        // fail here.
        EXPECT_NE(result.err.find("scorewright: shared: Permission denied"), std::string::npos)
            << result.err;
        EXPECT_EQ(support::read_bytes(dir / "shared/rom.bin"), old);
    }
}

} // namespace
