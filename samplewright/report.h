// What -v and -n print on standard output: the sample, where its data goes and what lies
// there, each table entry with its new value, the old one and where the word came from.
#pragma once

#include "sample_rules/placement.h"

#include <string>

namespace samplewright {

using sample_rules::Word;

using sample_rules::Placement;
using sample_rules::SampleFile;
using sample_rules::WordWrite;

enum class Written { yes, dry_run };

std::string report(const Placement& p, const SampleFile& sample, const std::string& rom_file,
                   Written written);

// The regions a forced run overwrote (or, in a dry run, would overwrite), for standard error.
std::string forced_notice(const Placement& p, Written written);

} // namespace samplewright
