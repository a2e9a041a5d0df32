#include "shell_docs/program_docs.h"

#include "romsifter/romsifter.h"
#include "sample_codec/codec_options.h"
#include "samplewright/options.h"
#include "scorescribe/scorescribe.h"
#include "scorewright/scorewright.h"

namespace shell_docs {

std::vector<const io::ProgramDoc*> program_docs() {
    return {&scorewright::program_doc(), &romsifter::program_doc(),   &sample_codec::thaw_doc(),
            &sample_codec::press_doc(),  &scorescribe::program_doc(), &samplewright::program_doc()};
}

} // namespace shell_docs
