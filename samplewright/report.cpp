/*
 * Turns a finished placement and its sample into the text that the run prints, building strings
 * only and writing to no stream or image. The report goes from the sample to the place of its
 * data, then the pointer, the words and a closing line. Old values come from the placement itself,
 * so the text can still show them after the image has been replaced. The caller says whether the
 * write took place, and that choice affects only the wording.
 */
#include "samplewright/report.h"

#include "io/text_format.h"

#include "formats/brr.h"

namespace samplewright {

namespace {

std::string sample_line(const Placement& p, const SampleFile& sample) {
    // The loop word is fetched even for a sample that does not loop, but its value is shown only
    // for one that does. Division drops the remainder and blocks count from 0: with 9-byte BRR
    // blocks, byte 27 is block 3.
    const Word& loop = p.words[std::size_t(sample_rules::WordKind::loop)].word;
    std::string loops = sample.loops ? io::format("looping from byte %u (block %u)", loop.value,
                                                  unsigned(loop.value / formats::kBrrBlockSize))
                                     : std::string("not looping");
    return io::format("Sample %02X from '%s': %lld bytes, the length word and %zu blocks, %s\n",
                      unsigned(p.number), sample.path.c_str(), static_cast<long long>(p.size),
                      sample.blocks, loops.c_str());
}

// Where the data lies: in its old place, in a stretch the map knows nothing of (it may hold
// code or graphics, so it is never called unused), or over other regions.
std::string place_lines(const Placement& p) {
    std::string range = formats::byte_range(p.offset, p.size);
    std::string text;
    // `same` requires `old_place` to be set, since it is dereferenced unchecked here. An old place
    // of 1000 bytes taking 910 leaves 90; an exact fit leaves 0 and gets the shorter line.
    std::int64_t left = p.same ? p.old_place->size - p.size : 0;
    if (p.same && left == 0)
        text = io::format("  data        %s, in its old place\n", range.c_str());
    else if (p.same)
        text = io::format("  data        %s, in its old place of %lld bytes (the last %lld left as "
                          "they were)\n",
                          range.c_str(), static_cast<long long>(p.old_place->size),
                          static_cast<long long>(left));
    else if (p.room)
        text = io::format("  data        %s, in %s, a stretch not known to hold music\n",
                          range.c_str(), formats::byte_range(p.room->offset, p.room->size).c_str());
    else
        text = io::format("  data        %s\n", range.c_str());
    // These notes are independent of the branch taken above, so one placement may show several.
    if (!p.overwritten.empty())
        text += "              over " + sample_rules::described_all(p.overwritten) + "\n";
    if (!p.shared.empty())
        text += "              sharing unchanged bytes with " +
                sample_rules::described_all(p.shared) + "\n";
    if (p.old_place && !p.same)
        text += io::format("              its old place %s is left as it was\n",
                           formats::byte_range(p.old_place->offset, p.old_place->size).c_str());
    return text;
}

std::string word_line(const WordWrite& w) {
    std::string name(word_entry(w.kind).name);
    // The old value appears only when the word changes, so a line without "was" means the entry
    // already held it.
    std::string was = w.was == w.word.value ? std::string() : io::format(" (was 0x%04X)", w.was);
    return io::format("  %-11s 0x%llX: 0x%04X %s%s\n", name.c_str(),
                      static_cast<unsigned long long>(w.entry), w.word.value,
                      word_origin(w.word).c_str(), was.c_str());
}

} // namespace

std::string report(const Placement& p, const SampleFile& sample, const std::string& rom_file,
                   Written written) {
    std::string text = sample_line(p, sample) + place_lines(p);
    std::string was =
        p.old_pointer == p.pointer ? std::string() : io::format(" (was 0x%06X)", p.old_pointer);
    // The 11-column label lines up with "data" above and the word lines below.
    text += io::format("  %-11s 0x%llX: 0x%06X%s\n", "pointer",
                       static_cast<unsigned long long>(p.pointer_entry), p.pointer, was.c_str());
    for (const WordWrite& w : p.words) text += word_line(w);
    if (written == Written::yes)
        text += io::format("Wrote '%s'.\n", rom_file.c_str());
    else
        text += io::format("Dry run: nothing written to '%s'.\n", rom_file.c_str());
    return text;
}

std::string forced_notice(const Placement& p, Written written) {
    // The test is for regions overwritten, not for the option: a forced run that covers nothing
    // yields an empty string, which the caller can print unconditionally.
    if (p.overwritten.empty()) return {};
    return io::format("\nSample %02X at %s %s %s (--force).\n", unsigned(p.number),
                      formats::byte_range(p.offset, p.size).c_str(),
                      written == Written::yes ? "overwrote" : "would overwrite",
                      sample_rules::described_all(p.overwritten).c_str());
}

} // namespace samplewright
