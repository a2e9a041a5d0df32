#include "romsifter/romsifter.h"
namespace romsifter {
int run(std::span<const std::string>, std::ostream&) {
    return 0;
}
} // namespace romsifter
