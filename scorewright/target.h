// Where a compiled song goes: the ROM image, or the song's files under out/spc/. The one
// place that knows which: a target opens its outputs (or, in a dry run, checks that they
// would open), knows the parts it writes, checks that the song fits there, writes it whole
// or not at all, and reports what it wrote.
#pragma once

#include "scorewright/rom_fit.h"
#include "scorewright/settings.h"

#include <memory>
#include <ostream>

namespace scorewright {

class Target {
  public:
    virtual ~Target() = default;

    // Opens the outputs, or in a dry run checks that they would open, printing the
    // program's own message when they do not (and under --verbose the reason).
    virtual bool open(std::ostream& out) = 0;
    // After the compile: prints on out why the song cannot go there and says false, or says
    // true.
    virtual bool check(const Song& song, std::ostream& out) = 0;
    // Writes the song; 0, or -1 after printing on out why nothing was written.
    virtual int write(const Song& song, std::ostream& out) = 0;
    // The --verbose / --dry-run report of what was written, or what a real run writes.
    virtual void report(const Song& song, bool written, std::ostream& out) const = 0;
};

// The target the settings name. err takes warnings and hints.
std::unique_ptr<Target> make_target(const Settings& s, std::ostream& err);

} // namespace scorewright
