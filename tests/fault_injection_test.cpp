// Faults injected into the real programs: each write, flush, link and rename of a run fails in
// turn (ENOSPC, EIO) or the process is killed there (strace's syscall tampering), and so does
// each open, stat, seek and read of its inputs (EIO). After every run each target file is
// byte for byte as before or as a clean run leaves it, a run that says it succeeded left them
// all new, and the next clean run leaves no temporary file. A fault that the program must
// ride out (an interrupted call, a kernel copy that the file system refuses) must leave a run
// that succeeded. Then the two races: two compiles into one image, and two individual-file
// compiles of one song.
//
// Under the sanitizers every program runs several times slower, so only a sample of the fault
// points is tried there; the release pass tries them all (romsifter's many files excepted).
#include "score/compiler.h"
#include "tests/codec_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/rom_image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using support::Bytes;
using Args = std::vector<std::string>;

constexpr const char* kStrace = "/usr/bin/strace";
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Fault points tried per system call: all up to this many, then an even spread (the first
// and the last among them). The extractor makes hundreds of calls of each kind, all alike.
constexpr std::size_t kPointsPerCall = kSanitized ? 4 : 40;
constexpr std::size_t kPointsPerCallOfManyFiles = kSanitized ? 3 : 12;
constexpr const char* kCalls[] = {"write",           "pwrite64", "pwritev", "copy_file_range",
                                  "sync_file_range", "fsync",    "syncfs",  "link",
                                  "rename"};
constexpr const char* kFaults[] = {"error=ENOSPC", "error=EIO", "signal=SIGKILL"};
// Calls on an input (traced by its path), and the faults tried there.
constexpr const char* kInputCalls[] = {"openat", "newfstatat", "lseek", "read", "pread64"};
constexpr const char* kInputFaults[] = {"error=EIO"};
// Faults that a run must survive: interrupted calls are retried, and a file system that does
// not copy in the kernel gets the copy in user space.
struct Survivable {
    const char* call;
    const char* fault;
};
constexpr Survivable kSurvivable[] = {
    {"read", "error=EINTR"},
    {"openat", "error=EINTR"},
    {"fsync", "error=EINTR"},
    {"syncfs", "error=EINTR"},
    {"rename", "error=EINTR"},
    {"renameat2", "error=EINTR"},
    {"mkdir", "error=EINTR"},
    {"mkdirat", "error=EINTR"},
    {"linkat", "error=EINTR"},
    {"copy_file_range", "error=EXDEV"},
    {"copy_file_range", "error=EOPNOTSUPP"},
    {"copy_file_range", "error=ENOSYS"},
    {"copy_file_range", "error=EINVAL"},
};

bool survivable(std::string_view call, std::string_view fault) {
    for (const auto& s : kSurvivable)
        if (call == s.call && fault == s.fault) return true;
    return false;
}

// One program in one mode: how to lay out its inputs and the old outputs, how to run it, and
// which files it must leave whole.
struct Scenario {
    std::string name;
    std::string program;
    Args args;
    std::function<void(const fs::path&)> setup;
    std::vector<std::string> targets;
    std::size_t points_per_call = kPointsPerCall;
    std::vector<std::string> inputs = {}; // files only read (faults traced by their path)
    bool whole_set = false;               // a failed run leaves every target old
    // Calls of its own that faults are injected into as into kCalls (a folder's swap).
    std::vector<std::string> more_calls = {};
};

std::vector<std::string> calls_of(const Scenario& s) {
    std::vector<std::string> calls(std::begin(kCalls), std::end(kCalls));
    calls.insert(calls.end(), s.more_calls.begin(), s.more_calls.end());
    return calls;
}

// The sanitizers' runtime probes memory with writes of its own and gives up when one fails,
// so under them a failing write is not tried (a kill there is).
bool sanitizer_owns(std::string_view call, std::string_view fault) {
    return kSanitized && call == "write" && fault.starts_with("error");
}

using Contents = std::map<std::string, std::optional<Bytes>>;

Contents contents(const fs::path& dir, const std::vector<std::string>& targets) {
    Contents found;
    for (const auto& t : targets)
        found[t] = fs::exists(dir / t) ? std::optional(support::read_bytes(dir / t)) : std::nullopt;
    return found;
}

std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().filename().string().find(".part-") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

Args traced(const Scenario& s, const std::vector<std::string>& strace_options) {
    // The programs start no others, but soundtrack works on threads: -f follows those (no
    // --seccomp-bpf, with which strace 6.1 loses injected signals). LeakSanitizer cannot run
    // under a tracer.
    Args args = {"-qq", "-f"};
    if (kSanitized) args.insert(args.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
    args.insert(args.end(), strace_options.begin(), strace_options.end());
    args.push_back(s.program);
    args.insert(args.end(), s.args.begin(), s.args.end());
    return args;
}

template <class Calls> std::string joined(const Calls& calls) {
    std::string list;
    for (const auto& call : calls) {
        if (!list.empty()) list += ',';
        list += call;
    }
    return list;
}

// How often a clean run makes each of the calls that faults are injected into; with a path,
// only the calls on that file. strace counts the calls for `when=` thread by thread, so this is
// the most calls that one thread makes: a fault at the Nth hits every thread that makes N.
std::map<std::string, std::size_t> count_calls(const Scenario& s, const fs::path& dir,
                                               const std::string& path = "") {
    Args options = {"-o", (dir / "trace.txt").string(), "-e"};
    options.push_back("trace=" + (path.empty() ? joined(calls_of(s)) : joined(kInputCalls)));
    if (!path.empty()) options.insert(options.end(), {"-P", path});
    support::run_program(kStrace, traced(s, options), dir);
    std::map<std::pair<std::string, std::string>, std::size_t> by_thread;
    std::ifstream trace(dir / "trace.txt");
    static const std::regex call(R"(^(?:(\d+) +)?(\w+)\()");
    std::smatch m;
    for (std::string line; std::getline(trace, line);)
        if (std::regex_search(line, m, call)) ++by_thread[{m[1], m[2]}];
    fs::remove(dir / "trace.txt");
    std::map<std::string, std::size_t> counts;
    for (const auto& [thread_call, count] : by_thread)
        counts[thread_call.second] = std::max(counts[thread_call.second], count);
    return counts;
}

std::vector<std::size_t> fault_points(std::size_t count, std::size_t most) {
    std::vector<std::size_t> points;
    if (count <= most) {
        for (std::size_t n = 1; n <= count; ++n) points.push_back(n);
        return points;
    }
    for (std::size_t i = 0; i < most; ++i) points.push_back(1 + i * (count - 1) / (most - 1));
    return points;
}

struct Tally {
    int runs = 0;
    int failed_runs = 0; // ended with status 255
    int killed = 0;      // did not exit normally
    int succeeded = 0;   // status 0 although a fault was injected (it hit standard output)
    int left_old = 0;    // targets found unchanged after a faulted run
    int left_new = 0;    // targets found complete and new after a faulted run
    int survived = 0;    // status 0 after a fault that must be ridden out
};

class ToolkitFaultInjection : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(kStrace)) GTEST_SKIP() << "strace is not installed (tools/ensure-deps)";
    }

    void run_scenario(const Scenario& s) {
        support::TempDir reference;
        s.setup(reference.path());
        const Contents old_files = contents(reference.path(), s.targets);
        auto counts = count_calls(s, reference.path());
        std::map<std::string, std::map<std::string, std::size_t>> input_counts;
        for (const auto& input : s.inputs) {
            s.setup(reference.path());
            input_counts[input] = count_calls(s, reference.path(), input);
        }
        s.setup(reference.path());
        ASSERT_EQ(support::run_program(s.program, s.args, reference.path()).status, 0);
        const Expected expected{old_files, contents(reference.path(), s.targets)};
        Tally tally;
        for (const std::string& call : calls_of(s))
            for (std::size_t n : fault_points(counts[call], s.points_per_call)) {
                for (const char* fault : kFaults)
                    if (!sanitizer_owns(call, fault)) inject(s, {call, fault, n}, expected, tally);
                for (const auto& f : kSurvivable)
                    if (call == std::string_view(f.call))
                        inject(s, {call, f.fault, n}, expected, tally);
            }
        for (const auto& [input, calls] : input_counts)
            for (const char* call : kInputCalls)
                for (std::size_t n :
                     fault_points(calls.count(call) ? calls.at(call) : 0, s.points_per_call)) {
                    for (const char* fault : kInputFaults)
                        inject(s, {call, fault, n, input}, expected, tally);
                    for (const auto& f : kSurvivable)
                        if (call == std::string_view(f.call))
                            inject(s, {call, f.fault, n, input}, expected, tally);
                }
        std::printf("[ FAULTS   ] %s: %d runs, %d failed with 255, %d killed, %d succeeded "
                    "(%d of them riding out an interrupted call or a refused kernel copy); "
                    "targets after them: %d old, %d new\n",
                    s.name.c_str(), tally.runs, tally.failed_runs, tally.killed, tally.succeeded,
                    tally.survived, tally.left_old, tally.left_new);
        EXPECT_GT(tally.runs, 0);
    }

    struct Fault {
        std::string call;
        std::string fault;
        std::size_t when;
        std::string path = {}; // only the calls on this input
    };
    struct Expected {
        Contents old_files;
        Contents new_files;
    };

    void inject(const Scenario& s, const Fault& f, const Expected& expected, Tally& tally) {
        std::string injection =
            "inject=" + f.call + ":" + f.fault + ":when=" + std::to_string(f.when);
        SCOPED_TRACE(s.name + " " + injection + (f.path.empty() ? "" : " on " + f.path));
        support::TempDir dir;
        s.setup(dir.path());
        Args options = {"-o", "/dev/null", "-e", "trace=" + f.call, "-e", injection};
        if (!f.path.empty()) options.insert(options.end(), {"-P", f.path});
        auto result = support::run_program(kStrace, traced(s, options), dir.path());
        ++tally.runs;
        bool kill = f.fault == "signal=SIGKILL";
        EXPECT_TRUE(!kill || result.status == -1) << "the kill did not happen";
        bool must_survive = survivable(f.call, f.fault);
        EXPECT_TRUE(!must_survive || result.status == 0) << result.out;
        tally.failed_runs += result.status == 255;
        tally.killed += result.status == -1;
        tally.succeeded += result.status == 0;
        tally.survived += must_survive && result.status == 0;
        const Contents now = contents(dir.path(), s.targets);
        for (const auto& [target, bytes] : now) {
            bool is_old = bytes == expected.old_files.at(target);
            bool is_new = bytes == expected.new_files.at(target);
            EXPECT_TRUE(is_old || is_new) << target;
            EXPECT_TRUE(is_new || result.status != 0) << target;
            tally.left_old += is_old && !is_new;
            tally.left_new += is_new && !is_old;
        }
        // A run that lived leaves a set whole: every target old, or every target new (a
        // failure reported after the renames, on standard output or a directory flush).
        if (s.whole_set && result.status != -1) {
            EXPECT_TRUE(now == expected.old_files || now == expected.new_files);
        }
        if (result.status != -1) { // a run that lived cleaned up after itself
            EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
        }
        auto clean = support::run_program(s.program, s.args, dir.path());
        EXPECT_EQ(clean.status, 0);
        EXPECT_EQ(contents(dir.path(), s.targets), expected.new_files);
        EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
    }
};

constexpr const char* kScore = "#WAVE 33,7;\n#DRUM d,1,2,3;\n$ c d e;\nf g a b;\n";

// An image that already holds an older song 2 at the same offset, so that a torn update would
// show as a mix of the two.
void rom_setup(const fs::path& dir) {
    support::write_text(dir / "song.mml", kScore);
    Bytes image(0x4000, 0x55);
    for (std::size_t i = 0x1000; i < 0x1100; ++i) image[i] = std::uint8_t(i);
    support::write_bytes(dir / "rom.bin", image);
}
const Args kRomArgs = {"-m",    "song.mml", "-r", "rom.bin", "-I",     "0x100", "-d",
                       "0x400", "-S",       "0",  "-o",      "0x1000", "-i",    "2"};

void song_files_setup(const fs::path& dir) {
    support::write_text(dir / "song.mml", kScore);
    fs::create_directories(dir / "out/spc");
    for (const char* name : {"out/spc/02", "out/spc/02.instrument", "out/spc/02.drum"})
        support::write_text(dir / name, std::string("old ") + name);
}

// Two songs and the 62 samples; every file the dump writes exists from an earlier dump.
void dump_setup(const fs::path& dir) {
    support::RomImage image;
    image.song_count(2)
        .song(0, 0x80000, support::length_prefixed(support::pattern(40, 1)))
        .song(1, 0x80100, support::length_prefixed(support::pattern(70, 2)))
        .volume(0, 0x1234);
    for (int j = 0; j < support::rom_layout::kSampleCount; ++j)
        image.sample(j, 0x90000 + 0x40 * j, support::length_prefixed(support::pattern(18, j)));
    image.write((dir / "rom.bin").string());
    for (const char* sub : {"out/spc", "out/sample"}) fs::create_directories(dir / sub);
    for (const auto& name :
         {"out/spc/00", "out/spc/01.drum", "out/sample/01", "out/sample/3E.ADSR"})
        support::write_text(dir / name, "from an earlier dump");
}

std::vector<std::string> dump_targets() {
    std::vector<std::string> targets;
    char name[32];
    for (int i = 0; i < 2; ++i)
        for (const char* suffix : {"", ".instrument", ".drum", ".volume"}) {
            std::snprintf(name, sizeof name, "out/spc/%02X%s", i, suffix);
            targets.push_back(name);
        }
    for (int j = 1; j <= support::rom_layout::kSampleCount; ++j)
        for (const char* suffix : {"", ".loop", ".pitch", ".ADSR"}) {
            std::snprintf(name, sizeof name, "out/sample/%02X%s", j, suffix);
            targets.push_back(name);
        }
    return targets;
}

// A BRR file of 100 blocks, the last with the end flag, and an old WAV file where the
// decoder writes.
void thaw_setup(const fs::path& dir) {
    Bytes brr = {0x84, 0x03};
    for (int b = 0; b < 100; ++b) {
        Bytes block = support::pattern(9, std::uint8_t(b));
        block[0] = std::uint8_t((b % 13) << 4 | (b % 4) << 2 | (b == 99));
        brr.insert(brr.end(), block.begin(), block.end());
    }
    support::write_bytes(dir / "in.brr", brr);
    support::write_text(dir / "out.wav", "an older decode");
}

// A 16-bit mono WAV file of 1,000 samples, and an old BRR file where the encoder writes.
void press_setup(const fs::path& dir) {
    using namespace codec_fixtures;
    Bytes wav =
        riff_wave({chunk("fmt ", fmt_fields(1, 1, 16)), chunk("data", support::pattern(2000, 9))});
    support::write_bytes(dir / "in.wav", wav);
    support::write_text(dir / "out.brr", "an older encode");
}

TEST_F(ToolkitFaultInjection, ScorewrightRomImage) {
    run_scenario({"scorewright ROM",
                  SCOREWRIGHT_BIN,
                  kRomArgs,
                  rom_setup,
                  {"rom.bin"},
                  kPointsPerCall,
                  {"song.mml", "rom.bin"},
                  true});
}

TEST_F(ToolkitFaultInjection, ScorewrightSongFiles) {
    run_scenario({"scorewright -f",
                  SCOREWRIGHT_BIN,
                  {"-f", "-m", "song.mml", "-i", "2"},
                  song_files_setup,
                  {"out/spc/02", "out/spc/02.instrument", "out/spc/02.drum"},
                  kPointsPerCall,
                  {"song.mml"},
                  true});
}

TEST_F(ToolkitFaultInjection, Romsifter) {
    run_scenario({"romsifter",
                  ROMSIFTER_BIN,
                  {"rom.bin"},
                  dump_setup,
                  dump_targets(),
                  kPointsPerCallOfManyFiles,
                  {"rom.bin"}});
}

TEST_F(ToolkitFaultInjection, Blockthaw) {
    run_scenario({"blockthaw",
                  BLOCKTHAW_BIN,
                  {"in.brr", "out.wav"},
                  thaw_setup,
                  {"out.wav"},
                  kPointsPerCall,
                  {"in.brr"},
                  true});
}

TEST_F(ToolkitFaultInjection, Blockpress) {
    run_scenario({"blockpress",
                  BLOCKPRESS_BIN,
                  {"in.wav", "out.brr"},
                  press_setup,
                  {"out.brr"},
                  kPointsPerCall,
                  {"in.wav"},
                  true});
}

// A song file with its two record files beside it, and an old score where the decompiler
// writes.
void scribe_setup(const fs::path& dir) {
    support::write_text(dir / "song.mml", kScore);
    fs::create_directories(dir / "out/spc");
    support::run_program(SCOREWRIGHT_BIN, {"-f", "-m", "song.mml", "-i", "2"}, dir);
    support::write_text(dir / "out.mml", "an older decompile");
}

TEST_F(ToolkitFaultInjection, Scorescribe) {
    run_scenario({"scorescribe",
                  SCORESCRIBE_BIN,
                  {"out/spc/02", "-o", "out.mml"},
                  scribe_setup,
                  {"out.mml"},
                  kPointsPerCall,
                  {"out/spc/02", "out/spc/02.instrument", "out/spc/02.drum"},
                  true});
}

// An image with one song and no samples yet, and a 4-block sample to put in as sample 03.
void place_setup(const fs::path& dir) {
    Bytes body = support::pattern(4 * 9, 0x40);
    for (std::size_t k = 0; k < 4; ++k) body[k * 9] = 0xB0;
    body[3 * 9] |= 0x01; // the end flag
    support::write_bytes(dir / "new.brr", support::length_prefixed(body));
    support::RomImage image;
    image.song_count(1).song(0, 0x80000, support::length_prefixed(support::pattern(40, 1)));
    image.write((dir / "rom.bin").string());
}

TEST_F(ToolkitFaultInjection, Samplewright) {
    run_scenario({"samplewright",
                  SAMPLEWRIGHT_BIN,
                  {"-r", "rom.bin", "-s", "3", "-o", "0xB0000", "new.brr"},
                  place_setup,
                  {"rom.bin"},
                  kPointsPerCall,
                  {"new.brr", "rom.bin"},
                  true});
}

// Rounds that a race must reach within its time limit.
constexpr int kMinRaceRounds = kSanitized ? 20 : 50;

// Starts a program without waiting for it.
pid_t spawn(const std::string& program, const Args& args, const fs::path& cwd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Rounds of two runs started together, each round checked by `check`; bounded in time.
int race(int rounds, const std::function<void()>& setup, const Args& first, const Args& second,
         const fs::path& dir, const std::function<void()>& check) {
    constexpr auto kTimeLimit = std::chrono::seconds(30);
    auto start = std::chrono::steady_clock::now();
    int round = 0;
    for (; round < rounds && std::chrono::steady_clock::now() - start < kTimeLimit; ++round) {
        setup();
        pid_t a = spawn(SCOREWRIGHT_BIN, first, dir), b = spawn(SCOREWRIGHT_BIN, second, dir);
        EXPECT_EQ(wait_for(a), 0);
        EXPECT_EQ(wait_for(b), 0);
        check();
        if (::testing::Test::HasFailure()) break;
    }
    return round;
}

TEST(ToolkitRacingRuns, TwoCompilesIntoOneImageBothLand) {
    support::TempDir dir;
    support::write_text(dir / "a.mml", "c d e;");
    support::write_text(dir / "b.mml", "#WAVE 40,3;\nf g a;");
    const Bytes blank(0x4000, 0);
    const Args first = {"-m", "a.mml", "-r", "rom.bin", "-I", "0x100",
                        "-S", "0",     "-o", "0x1000",  "-i", "1"};
    const Args second = {"-m", "b.mml", "-r", "rom.bin", "-I", "0x100",
                         "-S", "0",     "-o", "0x2000",  "-i", "2"};
    support::write_bytes(dir / "rom.bin", blank);
    ASSERT_EQ(support::run_program(SCOREWRIGHT_BIN, first, dir.path()).status, 0);
    ASSERT_EQ(support::run_program(SCOREWRIGHT_BIN, second, dir.path()).status, 0);
    const Bytes both = support::read_bytes(dir / "rom.bin");
    int rounds = race(
        300, [&] { support::write_bytes(dir / "rom.bin", blank); }, first, second, dir.path(),
        [&] {
            EXPECT_EQ(support::read_bytes(dir / "rom.bin"), both);
            EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
        });
    std::printf("[ RACES    ] two compiles into one image: %d rounds, both songs landed\n", rounds);
    EXPECT_GE(rounds, kMinRaceRounds);
}

TEST(ToolkitRacingRuns, TwoSongFileCompilesNeverMix) {
    support::TempDir dir;
    fs::create_directories(dir / "out/spc");
    support::write_text(dir / "a.mml", "#WAVE 33,1;\nc;");
    support::write_text(dir / "b.mml", "#WAVE 34,2;\n#DRUM c,1,2,3;\nd e;");
    const std::vector<std::string> names = {"out/spc/03", "out/spc/03.instrument",
                                            "out/spc/03.drum"};
    auto compile = [&](const char* score) {
        EXPECT_EQ(support::run_program(SCOREWRIGHT_BIN, {"-f", "-m", score, "-i", "3"}, dir.path())
                      .status,
                  0);
        return contents(dir.path(), names);
    };
    const Contents set_a = compile("a.mml"), set_b = compile("b.mml");
    ASSERT_NE(set_a, set_b);
    int rounds = race(
        300, [] {}, {"-f", "-m", "a.mml", "-i", "3"}, {"-f", "-m", "b.mml", "-i", "3"}, dir.path(),
        [&] {
            Contents now = contents(dir.path(), names);
            EXPECT_TRUE(now == set_a || now == set_b);
            EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
        });
    std::printf("[ RACES    ] two -f compiles of one song: %d rounds, never a mixed set\n", rounds);
    EXPECT_GE(rounds, kMinRaceRounds);
}

// Two appends of song 02 at once: one lands, the other finds the count raised under the lock
// and refuses, naming the next free index, instead of replacing the song just appended.
TEST(ToolkitRacingRuns, TwoAppendsAtOneIndexNeverReplaceEachOther) {
    support::TempDir dir;
    support::write_text(dir / "a.mml", "c d e;");
    support::write_text(dir / "b.mml", "f g a b;");
    support::RomImage game;
    game.song_count(2)
        .song(0, 0x80000, support::length_prefixed(0x30, support::pattern(0x2E, 1)))
        .song(1, 0x90000, support::length_prefixed(0x30, support::pattern(0x2E, 2)));
    auto append = [](const char* score, const char* offset, const char* volume) {
        return Args{"-m",   score, "-r", "game.rom", "-L",  "-o",
                    offset, "-i",  "2",  "--volume", volume};
    };
    const Args first = append("a.mml", "0xA0000", "0x11"),
               second = append("b.mml", "0xB0000", "0x22");
    constexpr auto kTimeLimit = std::chrono::seconds(20);
    auto start = std::chrono::steady_clock::now();
    int round = 0;
    for (; round < 20 && std::chrono::steady_clock::now() - start < kTimeLimit; ++round) {
        ASSERT_TRUE(game.write((dir / "game.rom").string()));
        pid_t a = spawn(SCOREWRIGHT_BIN, first, dir.path()),
              b = spawn(SCOREWRIGHT_BIN, second, dir.path());
        int status_a = wait_for(a), status_b = wait_for(b);
        ASSERT_EQ(std::min(status_a, status_b), 0);
        ASSERT_EQ(std::max(status_a, status_b), 255);
        Bytes image = support::read_bytes(dir / "game.rom");
        EXPECT_EQ(image[support::rom_layout::kSongCount], 3);
        // The song that landed keeps its own volume word.
        EXPECT_EQ(image[support::rom_layout::kVolumes + 4], status_a == 0 ? 0x11 : 0x22);
    }
    EXPECT_GE(round, 5);
    auto refused = support::run_program(SCOREWRIGHT_BIN, first, dir.path());
    EXPECT_TRUE(refused.out.ends_with(
        "\nSong 02 is in the image already: the image has 3 songs, so the next new song is 03 "
        "(--volume appends a song).\n"))
        << refused.out;
}

// A hundred compiles into one image at once all take their turn and all land.
TEST(ToolkitRacingRuns, AHundredCompilesIntoOneImageAllLand) {
    constexpr int kRuns = 100;
    support::TempDir dir;
    support::write_text(dir / "song.mml", "c;");
    support::write_bytes(dir / "rom.bin", Bytes(0x10000, 0));
    std::vector<pid_t> runs;
    for (int i = 0; i < kRuns; ++i) {
        char offset[16];
        std::snprintf(offset, sizeof offset, "0x%X", 0x4000 + i * 0x80);
        runs.push_back(spawn(SCOREWRIGHT_BIN,
                             {"-m", "song.mml", "-r", "rom.bin", "-I", "0x1000", "-S", "0", "-o",
                              offset, "-i", std::to_string(i)},
                             dir.path()));
    }
    int landed = 0;
    for (pid_t run : runs) landed += wait_for(run) == 0;
    EXPECT_EQ(landed, kRuns);
    Bytes image = support::read_bytes(dir / "rom.bin");
    for (int i = 0; i < kRuns; ++i) { // each song's pointer entry (HiROM: 0xC0 bank bits)
        std::uint32_t offset = 0x4000 + std::uint32_t(i) * 0x80;
        EXPECT_EQ(image[std::size_t(i) * 3], offset & 0xFF) << "song " << i;
        EXPECT_EQ(image[std::size_t(i) * 3 + 1], (offset >> 8) & 0xFF) << "song " << i;
    }
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
}

} // namespace

// A game-layout image with two songs and a sample, exported into music/; then song 01 is made
// shorter (it stays in its place) and song 00 gets another volume word, so that the build
// changes the image in its block, its records and its words.
void soundtrack_setup(const fs::path& dir) {
    support::RomImage image;
    image.song_count(2);
    const char* scores[] = {kScore, "#WAVE 32,1;\nt90 @32 o4 c4 e4 g4 a4 b4 ;\n;"};
    for (int i = 0; i < 2; ++i) {
        std::ostringstream messages;
        score::Compiler c(messages, scores[i]);
        c.quiet = true;
        ASSERT_EQ(score::compile_song(c), 0) << messages.str();
        score::Song song = score::take_song(std::move(c));
        image.song(i, 0x80000 + 0x1000 * std::uint32_t(i), song.block)
            .instrument_record(i, song.instrument_record)
            .drum_record(i, song.drum_record)
            .volume(i, 0x0100);
    }
    Bytes body = support::pattern(4 * 9, 0x40);
    for (std::size_t k = 0; k < 4; ++k) body[k * 9] = 0xB0;
    body[3 * 9] |= 0x01; // the end flag
    image.sample(0, 0x90000, support::length_prefixed(body));
    image.write((dir / "rom.bin").string());
    fs::remove_all(dir / "music");
    ASSERT_EQ(support::run_program(SOUNDTRACK_BIN, {"export", "rom.bin", "music"}, dir).status, 0);
    support::write_text(dir / "music/songs/01.mml", "#WAVE 32,1;\nt90 @32 o4 c4 ;\n;");
    std::string manifest = support::read_text(dir / "music/soundtrack.toml");
    manifest.replace(manifest.find("volume = 0x0100"), 15, "volume = 0x0456");
    support::write_text(dir / "music/soundtrack.toml", manifest);
}

TEST_F(ToolkitFaultInjection, SoundtrackBuild) {
    run_scenario({"soundtrack build",
                  SOUNDTRACK_BIN,
                  {"build", "music/soundtrack.toml", "-r", "rom.bin"},
                  soundtrack_setup,
                  {"rom.bin"},
                  kPointsPerCall,
                  {"music/soundtrack.toml", "rom.bin"},
                  true});
}

// The export over an earlier one (edited since, with a file of the user's in it): the new
// folder is made beside it and swapped in, so the folder is all old or all new, and the
// user's files are in it either way.
void export_setup(const fs::path& dir) {
    soundtrack_setup(dir);
    support::write_text(dir / "music/notes.txt", "the user's own");
    support::write_text(dir / "music/songs/draft.mml", "c d e;");
}

TEST_F(ToolkitFaultInjection, SoundtrackExport) {
    run_scenario({"soundtrack export",
                  SOUNDTRACK_BIN,
                  {"export", "rom.bin", "music", "--force"},
                  export_setup,
                  {"music/soundtrack.toml", "music/songs/00.mml", "music/songs/01.mml",
                   "music/samples/01.brr", "music/samples/01.wav", "music/notes.txt",
                   "music/songs/draft.mml"},
                  kPointsPerCall,
                  {"rom.bin"},
                  true,
                  {"renameat2", "mkdir", "mkdirat", "linkat"}});
}
