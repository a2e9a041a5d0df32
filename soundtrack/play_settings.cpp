/*
 * Turns the option texts and the manifest's play settings into the values the player takes, and
 * refuses the first one that is malformed or out of range. Assumptions are settled first, since
 * the render options carry them and need them to find a starting place in the score. The wording
 * of what a render leaves out is made here too.
 */
#include "soundtrack/play_settings.h"

#include "soundtrack/score_position.h"

#include "io/text_format.h"

#include <charconv>
#include <cmath>

namespace soundtrack {

namespace {

constexpr double kMostSeconds = 36000;
// Bounds the tick before from_units multiplies it: with 2^40 at most, the product stays within 64
// bits for any factor below 2^23.
constexpr std::int64_t kMostTicks = std::int64_t{1} << 40;

// For values typed on the command line; a bad setting in the manifest is refused as bad input
// instead, with its line and column.
io::Refusal refuse(std::string text) {
    return io::refusal(io::Cause::command_line, std::move(text), io::Stream::err);
}

// A number of seconds as typed: a decimal from 0 to 36000.
io::Expected<double> seconds(const std::string& option, const std::string& text) {
    double value = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text, so 12s is refused. Writing !(value >= 0) rather than
    // value < 0 also refuses nan, which from_chars reads as a number; inf fails the upper limit.
    if (error != std::errc() || end != text.data() + text.size() || !(value >= 0) ||
        value > kMostSeconds)
        return refuse(io::format("soundtrack: invalid value '%s' after '%s': a number of seconds "
                                 "from 0 to 36000\n",
                                 text.c_str(), option.c_str()));
    return value;
}

// channels = channel { "," channel }; channel = "1" .. "8"
io::Expected<std::array<bool, formats::kChannelCount>> channel_list(const std::string& option,
                                                                    const std::string& text) {
    std::array<bool, formats::kChannelCount> named{};
    // Odd places hold the commas, even ones the channels, and the text ends on a channel.
    bool ok = text.size() % 2 == 1;
    // For 1,3 the places 0 and 2 set channels 0 and 2, and place 1 must be the comma. An empty
    // text has an even length and is refused above; a channel named twice is simply set again.
    for (std::size_t i = 0; ok && i < text.size(); ++i) {
        ok = i % 2 == 1 ? text[i] == ',' : text[i] >= '1' && text[i] <= '8';
        if (ok && i % 2 == 0) named[text[i] - '1'] = true;
    }
    if (!ok)
        return refuse(io::format("soundtrack: invalid value '%s' after '%s': channels 1 to 8, "
                                 "separated by commas (1,3)\n",
                                 text.c_str(), option.c_str()));
    return named;
}

// Takes whole ticks only: 1.5 leaves text unread and -5 is below 0, so both are refused. The
// result is in the player's units, not in ticks.
io::Expected<std::int64_t> from_units(const std::string& text) {
    std::int64_t ticks = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ticks);
    if (error != std::errc() || end != text.data() + text.size() || ticks < 0 || ticks > kMostTicks)
        return refuse(io::format("soundtrack: invalid value '%s' after '--from': a tick (64 to a "
                                 "whole note) from 0, or LINE:COL of the score\n",
                                 text.c_str()));
    return ticks * player::kUnitsPerTick;
}

// Needs the loops and assumptions already in the options, since a place in the score is worked out
// from them.
io::Expected<void> set_parts(const Settings& s, const std::string& score,
                             player::RenderOptions& o) {
    if (s.only) {
        auto only = channel_list("--only", *s.only);
        if (!only) return only.refusal();
        o.plays = *only;
    }
    if (s.mute) {
        auto mute = channel_list("--mute", *s.mute);
        if (!mute) return mute.refusal();
        // Mute takes away from what --only left, whichever was typed first: --only 1,3 with --mute
        // 3 plays channel 1 alone.
        for (int i = 0; i < formats::kChannelCount; ++i) o.plays[i] = o.plays[i] && !(*mute)[i];
    }
    if (s.from) {
        auto place = line_and_column(*s.from);
        // A text that is not read as a line and column is tried as a tick, whose refusal names
        // both forms.
        auto from = place ? units_at(score, place->first, place->second,
                                     o.assumptions.sequence_options(o.loops))
                          : from_units(*s.from);
        if (!from) return from.refusal();
        o.from = *from;
    }
    return {};
}

} // namespace

io::Expected<player::Assumptions> assumptions_of(const Settings& s,
                                                 const std::vector<PlaySetting>& play,
                                                 const std::string& manifest) {
    player::Assumptions a;
    // The manifest's settings go in first and the command line's after them into the same value,
    // so that what the user types has the last word.
    for (const PlaySetting& setting : play)
        if (auto set = player::set_assumption(a, setting.key, setting.value); !set)
            return io::refusal(io::Cause::bad_input,
                               io::format("%s:%d:%d: error: %s\n", manifest.c_str(), setting.line,
                                          setting.column, set.refusal().message.c_str()),
                               io::Stream::err);
    for (const auto& [key, value] : s.assume)
        if (auto set = player::set_assumption(a, key, value); !set)
            return refuse("soundtrack: " + set.refusal().message + "\n");
    return a;
}

io::Expected<player::RenderOptions> render_options(const Settings& s,
                                                   const player::Assumptions& assumptions,
                                                   const std::string& score) {
    player::RenderOptions o;
    o.assumptions = assumptions;
    // An option not given leaves the default of RenderOptions as it is.
    if (s.loops) o.loops = *s.loops;
    if (s.fade) {
        auto fade = seconds("--fade", *s.fade);
        if (!fade) return fade.refusal();
        o.fade_seconds = *fade;
    }
    if (s.seconds) {
        auto length = seconds("--seconds", *s.seconds);
        if (!length) return length.refusal();
        o.seconds = *length;
    }
    // Comes last because it reads the loops and assumptions set above.
    if (auto parts = set_parts(s, score, o); !parts) return parts.refusal();
    return o;
}

// Stays empty when nothing was left out or cut short. The render relies on that: under --strict
// any text from here refuses the song, a cut as much as a part not played.
std::string not_played_text(const std::vector<player::NotPlayed>& list,
                            const std::vector<std::string>& cut) {
    std::string text;
    for (const auto& n : list)
        text += io::format("soundtrack: not played: %s \u00D7%lld in channel %d\n", n.what.c_str(),
                           static_cast<long long>(n.count), n.channel + 1);
    for (const auto& c : cut) text += "soundtrack: cut short: " + c + "\n";
    return text;
}

} // namespace soundtrack
