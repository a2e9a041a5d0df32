/*
 * Decides where items go by cutting places out of a pool of free spans. place_items has free_pool
 * gather the pool, fixes the offsets of items that stay or have an `at`, then gives each of the
 * others, in placing_order, the front of the span best_fit picks. All these steps ask stays(), and
 * must get the same answer: otherwise a kept item's bytes could be in the pool and be handed out
 * again.
 */
#include "formats/placement.h"

#include "io/digits.h"

#include <algorithm>
#include <limits>

namespace formats {
namespace {

// A decimal or 0x-prefixed hexadecimal offset, all of `text`, without overflow.
std::optional<std::int64_t> parse_offset(std::string_view text) {
    int base = 10;
    // A bare "0x" is not taken as a prefix: it is read as decimal and refused at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char ch : text) {
        const int digit = base == 16 ? io::hex_digit_value(ch) : io::is_digit(ch) ? ch - '0' : -1;
        if (digit < 0) return std::nullopt;
        // Tested before multiplying, as signed overflow is undefined: the new value fits exactly
        // when `value` is at most (max - digit) / base, rounded down.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// The parts of `spans` that `taken` does not cover.
std::vector<ImageSpan> without(const std::vector<ImageSpan>& spans, const ImageSpan& taken) {
    std::vector<ImageSpan> out;
    for (const ImageSpan& span : spans) {
        if (!span.overlaps(taken) || taken.size <= 0) {
            out.push_back(span);
            continue;
        }
        // One span can become two: 0x100 bytes at 0x100 less 0x20 at 0x140 leave 0x40 at 0x100 and
        // 0xA0 at 0x160.
        if (span.offset < taken.offset) out.push_back({span.offset, taken.offset - span.offset});
        if (taken.end() < span.end()) out.push_back({taken.end(), span.end() - taken.end()});
    }
    return out;
}

// The declared ranges and the places of the items that move, less the places of those that
// stay (a declared range may well cover an item the user did not change).
std::vector<ImageSpan> free_pool(std::span<const PlaceItem> items,
                                 std::span<const FreeRange> free) {
    std::vector<ImageSpan> spans;
    for (const FreeRange& range : free)
        if (range.last >= range.first) spans.push_back({range.first, range.last - range.first + 1});
    for (const PlaceItem& item : items)
        if (item.now && !stays(item)) spans.push_back(*item.now);
    spans = merged(std::move(spans));
    // Cut only after everything is added, or a later range would bring a kept item's bytes back. A
    // kept item takes out its whole old place, including a tail it no longer fills.
    for (const PlaceItem& item : items) {
        if (stays(item)) spans = without(spans, *item.now);
        if (item.at) spans = without(spans, {*item.at, std::max<std::int64_t>(item.size, 0)});
    }
    return spans;
}

// The indices of the items to place, largest first, then by name, then in the given order.
std::vector<std::size_t> placing_order(std::span<const PlaceItem> items) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!stays(items[i]) && !items[i].at) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (items[a].size != items[b].size) return items[a].size > items[b].size;
        return items[a].name < items[b].name;
    });
    return order;
}

// The smallest span that holds `size` bytes, the lowest of equals; none when nothing does.
std::optional<std::size_t> best_fit(const std::vector<ImageSpan>& spans, std::int64_t size) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (spans[i].size < size) continue;
        if (!best || spans[i].size < spans[*best].size) best = i;
    }
    return best;
}

} // namespace

std::vector<ImageSpan> merged(std::vector<ImageSpan> spans) {
    std::erase_if(spans, [](const ImageSpan& s) { return s.size <= 0; });
    std::sort(spans.begin(), spans.end(),
              [](const ImageSpan& a, const ImageSpan& b) { return a.offset < b.offset; });
    std::vector<ImageSpan> out;
    for (const ImageSpan& span : spans) {
        // A span inside the one before must not shorten it, hence the larger end: {0, 10} and {2,
        // 3} give {0, 10}, {0, 10} and {10, 5} give {0, 15}.
        if (!out.empty() && span.offset <= out.back().end())
            out.back().size = std::max(out.back().end(), span.end()) - out.back().offset;
        else
            out.push_back(span);
    }
    return out;
}

bool stays(const PlaceItem& item) {
    return !item.at && item.may_stay && item.now && item.size <= item.now->size;
}

std::optional<FreeRange> parse_free_range(std::string_view text) {
    const auto dash = text.find('-');
    // The first dash splits, so signs are refused: "-5-9" has an empty first half.
    if (dash == std::string_view::npos) return std::nullopt;
    const auto first = parse_offset(text.substr(0, dash));
    const auto last = parse_offset(text.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    return FreeRange{*first, *last};
}

PlacePlan place_items(std::span<const PlaceItem> items, std::span<const FreeRange> free) {
    std::vector<ImageSpan> pool = free_pool(items, free);
    std::vector<std::optional<std::int64_t>> offsets(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        if (stays(items[i]))
            offsets[i] = items[i].now->offset;
        else if (items[i].at)
            offsets[i] = items[i].at;
    for (std::size_t i : placing_order(items)) {
        const auto size = std::max<std::int64_t>(items[i].size, 0);
        const auto fit = best_fit(pool, size);
        // An item that fits nowhere gets no offset; the smaller ones after it are still tried.
        if (!fit) continue;
        offsets[i] = pool[*fit].offset;
        // Taking from the front keeps the pool in offset order, which best_fit relies on for the
        // lowest of equals. An item of 0x60 in 0x100 bytes at 0x1000 leaves 0xA0 at 0x1060; a
        // used-up span remains with size 0 until the erase below.
        pool[*fit].offset += size;
        pool[*fit].size -= size;
    }
    PlacePlan plan;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (offsets[i])
            plan.placed.push_back({items[i].name, *offsets[i], items[i].size, !stays(items[i])});
        else
            plan.unplaced.push_back({items[i].name, items[i].size});
    }
    std::erase_if(pool, [](const ImageSpan& s) { return s.size <= 0; });
    plan.free_left = std::move(pool);
    plan.largest_free_left = 0;
    for (const ImageSpan& span : plan.free_left)
        plan.largest_free_left = std::max(plan.largest_free_left, span.size);
    return plan;
}

} // namespace formats
