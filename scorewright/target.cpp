// The choice between the two kinds of target, and the failure both refuse with.
#include "scorewright/target_kinds.h"

#include "io/text_format.h"

namespace scorewright {

std::unique_ptr<Target> make_target(const Settings& s, std::ostream& err) {
    if (s.individual_file) return make_song_files_target(s, err);
    return make_image_target(s, err);
}

game_image::SongAddress song_address(const Settings& s) {
    return {s.spc_offset, s.spc_table_offset, s.instrument_table_offset, s.drum_table_offset,
            s.spc_index};
}

io::Refusal write_failure(const std::string& path, int error) {
    return io::refusal(io::Cause::unwritable,
                       io::format("\nUnable to write file '%s'!\n", path.c_str()), path, error);
}

} // namespace scorewright
