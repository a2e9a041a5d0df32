/*
 * Builds the phrase that says where a word came from; a file's path is quoted, an option is not.
 */
#include "sample_rules/words.h"

namespace sample_rules {

std::string word_origin(const Word& word) {
    switch (word.source) {
    case WordSource::option:
        return "from " + word.origin;
    case WordSource::file:
        return "from '" + word.origin + "'";
    case WordSource::image:
        break;
    }
    return "kept from the image";
}

} // namespace sample_rules
