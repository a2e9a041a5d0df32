#include "shell_docs/audio_suffixes.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string_view>

namespace shell_docs {

namespace {

// libsndfile names one suffix a format; files of these formats are just as often named so.
struct OtherSuffixes {
    std::string_view named;
    std::initializer_list<const char*> others;
};
constexpr OtherSuffixes kOtherSuffixes[] = {
    {"aiff", {"aif", "aifc"}},      {"au", {"snd"}},          {"iff", {"svx", "8svx"}},
    {"m1a", {"mp1", "mp2", "mp3"}}, {"oga", {"ogg", "opus"}},
};

std::string lower(const char* text) {
    std::string out(text == nullptr ? "" : text);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

} // namespace

std::vector<std::string> audio_suffixes() {
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    std::vector<std::string> suffixes;
    for (int at = 0; at < count; ++at) {
        SF_FORMAT_INFO info{};
        info.format = at;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0) continue;
        // Headerless samples are read only when told their format, which blockpress is not.
        if (info.format == SF_FORMAT_RAW) continue;
        suffixes.push_back(lower(info.extension));
        for (const OtherSuffixes& other : kOtherSuffixes)
            if (other.named == suffixes.back())
                suffixes.insert(suffixes.end(), other.others.begin(), other.others.end());
    }
    std::sort(suffixes.begin(), suffixes.end());
    suffixes.erase(std::unique(suffixes.begin(), suffixes.end()), suffixes.end());
    std::erase(suffixes, "");
    return suffixes;
}

} // namespace shell_docs
