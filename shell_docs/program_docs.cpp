#include "shell_docs/program_docs.h"

#include "romsifter/romsifter.h"
#include "sample_codec/codec_options.h"
#include "samplewright/options.h"
#include "scorescribe/scorescribe.h"
#include "scorewright/scorewright.h"
#include "soundtrack/options.h"

namespace shell_docs {

// The toolkit's programs, in the order their manual pages name each other: a program gets
// its manual page, its completion and its place in every SEE ALSO by its line here.
std::vector<const io::ProgramDoc*> program_docs() {
    return {
        &scorewright::program_doc(),  // score into an image or out/spc/
        &romsifter::program_doc(),    // an image's songs and samples out
        &sample_codec::thaw_doc(),    // BRR to WAV
        &sample_codec::press_doc(),   // sound to BRR
        &scorescribe::program_doc(),  // song block back to a score
        &samplewright::program_doc(), // a BRR sample into an image
        &soundtrack::program_doc(),   // a whole soundtrack out and back in
    };
}

} // namespace shell_docs
