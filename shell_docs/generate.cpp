// Writes each program's manual page (DIR/man1/PROGRAM.1) and bash completion
// (DIR/completions/PROGRAM) from its option table, at build time.
#include "shell_docs/audio_suffixes.h"
#include "shell_docs/program_docs.h"

#include "io/output_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Hands the whole text over as raw bytes, so nothing is added at its end. A failure is told on
// stderr here, with the path and the system's reason, and the caller has only to stop.
bool write(const std::filesystem::path& path, const std::string& text) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    io::OutputResult written = io::replace_file(path.string(), bytes);
    if (written) return true;
    std::fprintf(stderr, "toolkit_shell_docs: cannot write %s: %s\n", path.c_str(),
                 std::strerror(written.failure->error));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: toolkit_shell_docs DIR\n");
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::error_code error;
    // An error from making the folders is not looked at: the first write into a missing folder
    // fails and names the file.
    std::filesystem::create_directories(dir / "man1", error);
    std::filesystem::create_directories(dir / "completions", error);
    std::vector<const io::ProgramDoc*> docs = shell_docs::program_docs();
    // Each manual page is given the names of all the programs, so the list has to be complete
    // before the first page is made.
    std::vector<std::string_view> names;
    for (const io::ProgramDoc* doc : docs) names.push_back(doc->name);
    std::vector<std::string> audio = shell_docs::audio_suffixes();
    for (const io::ProgramDoc* doc : docs) {
        std::string name(doc->name);
        // The first file that cannot be written ends the run with status 1; the files written
        // before it stay.
        if (!write(dir / "man1" / (name + ".1"), io::man_page(*doc, TOOLKIT_VERSION, names)) ||
            !write(dir / "completions" / name, io::bash_completion(*doc, audio)))
            return 1;
    }
    return 0;
}
