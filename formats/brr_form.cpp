/*
 * Converts a sample file between two forms that differ only in their first two bytes, which hold
 * either the length or a loop value. The loop that to_length_form returns is what in_brr_form
 * needs to restore the prefix.
 */
#include "formats/brr_form.h"

#include "formats/brr.h"
#include "formats/bytes.h"

namespace formats {

std::string_view brr_form_name(BrrForm form) {
    return form == BrrForm::loop_header ? "loop-header" : "length";
}

std::optional<BrrForm> brr_form_named(std::string_view name) {
    for (BrrForm form : {BrrForm::length, BrrForm::loop_header})
        if (brr_form_name(form) == name) return form;
    return std::nullopt;
}

LengthFormFile to_length_form(std::vector<std::uint8_t> file, BrrForm form) {
    if (form == BrrForm::length || file.size() < kBrrPrefixSize) return {std::move(file), {}};
    // Read the loop first: the length is stored over the same two bytes.
    std::uint16_t loop = load_u16le(file.data());
    store_u16le(file.data(), static_cast<std::uint16_t>(file.size() - kBrrPrefixSize));
    return {std::move(file), loop};
}

std::vector<std::uint8_t> in_brr_form(std::span<const std::uint8_t> length_form_file, BrrForm form,
                                      std::uint16_t loop) {
    std::vector<std::uint8_t> file(length_form_file.begin(), length_form_file.end());
    // A file too short for a prefix is returned unchanged.
    if (form == BrrForm::loop_header && file.size() >= kBrrPrefixSize)
        store_u16le(file.data(), loop);
    return file;
}

} // namespace formats
