#include "sample_codec/blockthaw.h"
namespace blockthaw {
int run(std::span<const std::string>, std::ostream&) {
    return 0;
}
} // namespace blockthaw
