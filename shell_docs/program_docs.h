// Every program's option table, for the manual pages and completions made from them.
#pragma once

#include "io/option_table.h"

#include <vector>

namespace shell_docs {

std::vector<const io::ProgramDoc*> program_docs();

} // namespace shell_docs
