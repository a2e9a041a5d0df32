/*
 * Runs a program in a forked child and gathers what it prints and how it ends. run_program makes a
 * pipe and a temporary file, and exec_child wires them up in the child and never returns. The
 * parent drains the pipe to its end, waits for the child, and only then reads the error file.
 */
#include "tests/support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

namespace {

[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd, int out_fd, int err_fd,
                             long file_size_limit) {
    // Both the ignored signal and the limit outlive execv, so they bind the program itself.
    if (file_size_limit > 0) {
        signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
        rlimit limit{rlim_t(file_size_limit), rlim_t(file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    dup2(out_fd, STDOUT_FILENO);
    if (err_fd >= 0) dup2(err_fd, STDERR_FILENO);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    // A relative program path is resolved after this, against cwd. Failure exits with 127, as in a
    // shell; _exit skips flushing stdio buffers copied from the parent.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

std::string drain(int fd) {
    std::string text;
    char chunk[4096];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            text.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return text;
        }
    }
}

} // namespace

ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd, long file_size_limit) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    // Standard error goes to a file, so that neither pipe can fill while the other is read.
    std::FILE* err_file = std::tmpfile();
    int err_fd = err_file != nullptr ? fileno(err_file) : -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        exec_child(program, args, cwd, pipe_fds[1], err_fd, file_size_limit);
    }
    // While the parent held this end open, drain would never see end of file. After a failed fork
    // it lets drain return at once, and status stays -1.
    close(pipe_fds[1]);
    ProcessResult result;
    result.out = drain(pipe_fds[0]);
    close(pipe_fds[0]);
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    }
    if (err_file != nullptr) {
        // The child shares this file offset and its output has moved it, so rewind before reading.
        if (lseek(err_fd, 0, SEEK_SET) == 0) result.err = drain(err_fd);
        std::fclose(err_file);
    }
    return result;
}

} // namespace support
