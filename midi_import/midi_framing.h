// The checks a file passes before libsmf reads it. libsmf aborts the process (an assertion)
// on a track that ends without its end-of-track event, on delta times that add up past
// 2^31 pulses and on any escaped (0xF7) event, and its tempo map costs time with every
// tempo change; so the chunks and the length of every event are walked first, and such a
// file is refused with what is wrong. The events themselves are read by libsmf alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace midi_import {

// What is wrong with the file's framing, or nothing.
std::optional<std::string> framing_fault(std::span<const std::uint8_t> bytes);

} // namespace midi_import
