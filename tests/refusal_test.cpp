// The one reporter of a refusal: its message on its stream, the system's reason on standard
// error, the exit status; and io::File keeping the errno of the call that failed.
#include "io/file_io.h"
#include "io/refusal.h"
#include "tests/support/files.h"
#include "tests/support/refusal_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

namespace {

// `err` may hold the placeholders {file}, {missing} and {dir}, because the scratch paths are known
// only at run time; `out` is compared as it stands.
struct ReportCase {
    const char* what;
    io::Refusal refusal;
    const char* out;
    const char* err;
    int status;
};

// The two ENOENT rows differ on purpose: the unwritable one gains a second line with the mkdir
// command, while the unreadable one marked Reason::alone ends after the system's reason. An errno
// of 0 with a path still yields a line, ending in "failed".
TEST(IoRefusal, ReportPrintsMessageReasonAndStatus) {
    support::TempDir dir;
    std::string missing = (dir / "no_dir/song.mml").string();
    std::string file = (dir / "song.mml").string();
    const ReportCase cases[] = {
        {"message alone", io::refusal(io::Cause::bad_input, "\nToo short!\n"), "\nToo short!\n", "",
         io::kFatal},
        {"on standard error",
         io::refusal(io::Cause::command_line, "\nNo sample file given.\n", io::Stream::err), "",
         "\nNo sample file given.\n", io::kFatal},
        {"with the errno's reason",
         io::refusal(io::Cause::unreadable, "\nUnable to read!\n", file, EIO),
         "\nUnable to read!\n", "tool: {file}: Input/output error\n", io::kFatal},
        {"a path without errno", io::refusal(io::Cause::unreadable, "\nx\n", file, 0), "\nx\n",
         "tool: {file}: failed\n", io::kFatal},
        {"the way out for a missing directory",
         io::refusal(io::Cause::unwritable, "\nUnable to open!\n", missing, ENOENT),
         "\nUnable to open!\n",
         "tool: {missing}: No such file or directory\ntool: create {dir}/ first: mkdir -p {dir}\n",
         io::kFatal},
        {"the reason alone",
         {io::Cause::unreadable, "\nm\n", missing, ENOENT, io::Stream::err, io::Reason::alone},
         "",
         "\nm\ntool: {missing}: No such file or directory\n",
         io::kFatal},
        {"a syntax error", io::refusal(io::Cause::syntax, ""), "", "", io::kSyntaxError},
    };
    // Each search restarts at the front of the text, so {dir} is replaced both times it occurs in
    // one row. The loop ends only because no substituted path contains its own placeholder.
    auto expand = [&](std::string text) {
        for (auto [key, value] : {std::pair{"{file}", file},
                                  {"{missing}", missing},
                                  {"{dir}", (dir / "no_dir").string()}})
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
                text.replace(at, std::string(key).size(), value);
        return text;
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream out, err;
        EXPECT_EQ(io::report(c.refusal, "tool", out, err), c.status);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), expand(c.err));
    }
}

TEST(IoRefusal, ReportOfAStatusPrintsNothing) {
    std::ostringstream out, err;
    // An Outcome built from a bare status carries no message, so only the status comes back.
    EXPECT_EQ(io::report(io::Outcome(io::kSyntaxError), "tool", out, err), io::kSyntaxError);
    EXPECT_EQ(io::report(io::Outcome(io::kSuccess), "tool", out, err), io::kSuccess);
    EXPECT_EQ(out.str() + err.str(), "");
}

// The reason is the failed call's, whatever happens to errno afterwards.
TEST(IoRefusal, FileKeepsTheErrnoOfItsFailedCall) {
    support::TempDir dir;
    io::File none = io::File::open((dir / "none").string(), "rb");
    errno = EBADMSG;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.error(), ENOENT);

    // On Linux, opening a directory for reading succeeds and the first read fails, which gives a
    // valid File whose error appears later.
    io::File directory = io::File::open(dir.path().string(), "rb");
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory.error(), 0);
    std::uint8_t byte[1];
    EXPECT_EQ(directory.read(byte), 0u);
    // Clearing errno shows that error() returns a stored value. The failed seek then replaces
    // EISDIR with EINVAL, so the latest failure is the one kept.
    errno = 0;
    EXPECT_EQ(directory.error(), EISDIR);
    EXPECT_FALSE(directory.seek(-1));
    EXPECT_EQ(directory.error(), EINVAL);

    support::write_text(dir / "file", "x");
    // "file" is a regular file used here as a directory, hence ENOTDIR rather than ENOENT.
    io::SmallFile small = io::read_small_file((dir / "file/x").string(), 4);
    EXPECT_EQ(small.status, io::SmallFileStatus::unreadable);
    EXPECT_EQ(small.error, ENOTDIR);
}

} // namespace
