#include "sample_codec/blockpress.h"
namespace blockpress {
int run(std::span<const std::string>, std::ostream&) {
    return 0;
}
} // namespace blockpress
