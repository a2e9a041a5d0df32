// The choice between the two kinds of target, and the failure message both print.
#include "scorewright/target_kinds.h"

#include "io/diagnose.h"
#include "io/exit_status.h"
#include "io/text_format.h"

namespace scorewright {

std::unique_ptr<Target> make_target(const Settings& s, std::ostream& err) {
    if (s.individual_file) return make_song_files_target(s, err);
    return make_image_target(s, err);
}

int write_failure(const std::string& path, int error, std::ostream& out, std::ostream& err) {
    io::print(out, "\nUnable to write file '%s'!\n", path.c_str());
    io::explain_failure(err, "scorewright", path, error);
    return io::kFatal;
}

} // namespace scorewright
