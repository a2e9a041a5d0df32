#include "scorewright/scorewright.h"
namespace scorewright {
int run(std::span<const std::string>, std::ostream&) { return 0; }
} // namespace scorewright
