#include "shell_docs/program_docs.h"

#include "romsifter/romsifter.h"
#include "sample_codec/codec_options.h"
#include "samplewright/options.h"
#include "scorescribe/scorescribe.h"
#include "scorewright/scorewright.h"

namespace shell_docs {

// The toolkit's programs, in the order their manual pages name each other: a program gets
// its manual page, its completion and its place in every SEE ALSO by its line here.
std::vector<const io::ProgramDoc*> program_docs() {
    return {
        &scorewright::program_doc(), &romsifter::program_doc(),   &sample_codec::thaw_doc(),
        &sample_codec::press_doc(),  &scorescribe::program_doc(), &samplewright::program_doc(),
    };
}

} // namespace shell_docs
