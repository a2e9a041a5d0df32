// Where a compiled song goes: the ROM image, or the song's files under out/spc/. The one
// place that knows which: a target opens its outputs (or, in a dry run, checks that they
// would open), knows the parts it writes, checks that the song fits there, writes it whole
// or not at all, and reports what it wrote. A step that cannot go on returns the refusal that
// says why, for the program's one reporter to print.
#pragma once

#include "scorewright/compiled.h"
#include "scorewright/settings.h"

#include "game_image/song_parts.h"
#include "io/refusal.h"

#include <memory>
#include <ostream>

namespace scorewright {

class Target {
  public:
    virtual ~Target() = default;

    // Opens the outputs, or in a dry run checks that they would open.
    virtual io::Expected<void> open() = 0;
    // After the compile: whether the song can go there.
    virtual io::Expected<void> check(const Song& song) = 0;
    // Writes the checked song whole, or nothing; out is told once a file was replaced.
    virtual io::Expected<void> write(const Song& song, std::ostream& out) = 0;
    // The --verbose / --dry-run report of what was written, or what a real run writes.
    virtual void report(const Song& song, bool written, std::ostream& out) const = 0;
};

// The target the settings name. err takes warnings and hints.
std::unique_ptr<Target> make_target(const Settings& s, std::ostream& err);

// Where the command line puts the song in an image, before -o same or -o auto settle the
// block's offset (0 until then).
game_image::SongAddress song_address(const Settings& s);

} // namespace scorewright
