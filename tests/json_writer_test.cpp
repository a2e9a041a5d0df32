// The JSON writer's strings: valid UTF-8 as it stands, every other byte as a lone surrogate
// escape a surrogateescape decoder turns back into that byte.
#include "io/json_writer.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonString, Utf8KeptOtherBytesEscaped) {
    struct Case {
        std::string text, json;
    };
    const Case cases[] = {
        {"a\"b\\c\n", R"("a\"b\\c\u000a")"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\""},
        {"\xFF", R"("\udcff")"},
        {"\x80x", R"("\udc80x")"},                             // a stray continuation byte
        {"\xC0\xAF", R"("\udcc0\udcaf")"},                     // an overlong '/'
        {"\xED\xA0\x80", R"("\udced\udca0\udc80")"},           // an encoded surrogate
        {"\xF4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"}, // past U+10FFFF
        {"\xE2\x82", R"("\udce2\udc82")"},                     // cut short at the end
        {"\xE2\x82x", R"("\udce2\udc82x")"},                   // cut short by an ASCII byte
        {"\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},          // U+10FFFF itself
    };
    for (const Case& c : cases) EXPECT_EQ(io::json_string(c.text), c.json) << c.json;
}

} // namespace
