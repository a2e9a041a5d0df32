// The block's header and records checked, each channel read (search.cpp), and the score
// written the way a person would lay it out.
#include "decompiler/decompile.h"

#include "decompiler/byte_code.h"
#include "decompiler/search.h"

#include "formats/bytes.h"
#include "io/text_format.h"

#include <algorithm>

namespace decompiler {

namespace {

struct Channels {
    std::vector<Span> spans;
    std::optional<Refusal> refusal; // when the header is no header the compiler writes
};

// The "$" mark counts as a token too. Loop brackets and the closing ";" go through own_line and
// don't count.
constexpr int kTokensPerLine = 16;
constexpr int kIndentWidth = 4;
using formats::kSpcFirstStartField;
using formats::kSpcLengthCopyField;
using formats::kSpcLengthField;

// ---- The header ---------------------------------------------------------------------------

Refusal header_refusal(const Origin& origin, int at, const std::string& why) {
    // The message gives the place twice: at counts from the block's first byte, and the file
    // offset adds where the block begins. With a block at 0x200, field 4 is reported as offset
    // 0x204.
    return no_score(io::format(
        "\nThe block's header cannot come from a score: %s (block position 0x%04X, offset 0x%llX "
        "in '%s').\n",
        why.c_str(), at, static_cast<unsigned long long>(origin.block_offset + at),
        origin.block_file.c_str()));
}

// Why channel k's start (from the first set) is no start the compiler writes; nothing if fine.
std::optional<std::string> start_fault(int k, std::int32_t start, std::int32_t previous,
                                       std::int32_t length) {
    // This test comes first so that the ones below can take start == length to mean an absent
    // channel.
    if (start > length)
        return io::format("channel %d starts at 0x%04X, past the block's end 0x%04X", k + 1, start,
                          length);
    // length_fault has already made sure the block is longer than the header, so channel 1 passes
    // here only if it is present, and an accepted header has at least one span.
    if (k == 0 && start != formats::kSpcHeaderSize)
        return io::format("channel 1 starts at 0x%04X, not right after the header at 0x%04X", start,
                          formats::kSpcHeaderSize);
    // Once a channel is absent, every later one must be absent too. Without this rule, the index
    // of a span would no longer be its channel's number.
    if (k > 0 && previous == length && start != length)
        return io::format("channel %d starts at 0x%04X after channel %d, which the song lacks",
                          k + 1, start, k);
    // Starts must rise strictly, so each span holds at least one byte. Two channels that share a
    // start are refused.
    if (k > 0 && start != length && start <= previous)
        return io::format("channel %d starts at 0x%04X, not after channel %d's start 0x%04X", k + 1,
                          start, k, previous);
    return std::nullopt;
}

} // namespace

namespace {

// No bounds check here: the block must be longer than the header, which length_fault tests before
// its first call. The 16-bit value is widened so that it compares with signed positions.
std::int32_t word_at(std::span<const std::uint8_t> block, int at) {
    return formats::load_u16le(&block[at]);
}

// length, 38, length: the fields before the channel starts; nothing when they hold.
std::optional<Refusal> length_fault(std::span<const std::uint8_t> block, const Origin& origin) {
    auto length = static_cast<std::int32_t>(block.size());
    // Must stay ahead of the field reads below, which would run past the end of a shorter block. A
    // block of exactly the header's size is refused as well, since it has no byte for a channel.
    if (length <= formats::kSpcHeaderSize)
        return header_refusal(
            origin, kSpcLengthField,
            io::format("the block is %d bytes long, too short for a header and a channel", length));
    // The field is 16 bits wide, so a block of 0x10000 bytes or more can never match. Later code
    // relies on this: the state keys in levels.cpp give a position 16 bits.
    if (word_at(block, kSpcLengthField) != length)
        return header_refusal(
            origin, kSpcLengthField,
            io::format("the block length is 0x%04X, but the block holds 0x%04X bytes",
                       word_at(block, kSpcLengthField), length));
    if (word_at(block, kSpcFirstStartField) != formats::kSpcHeaderSize)
        return header_refusal(origin, kSpcFirstStartField,
                              io::format("the first channel start is 0x%04X, not 0x%04X",
                                         word_at(block, kSpcFirstStartField),
                                         formats::kSpcHeaderSize));
    if (word_at(block, kSpcLengthCopyField) != length)
        return header_refusal(origin, kSpcLengthCopyField,
                              io::format("the block length's second copy is 0x%04X, not 0x%04X",
                                         word_at(block, kSpcLengthCopyField), length));
    return std::nullopt;
}

// header: length, 38, length, starts[8], starts[8]
Channels read_header(std::span<const std::uint8_t> block, const Origin& origin) {
    Channels channels;
    channels.refusal = length_fault(block, origin);
    if (channels.refusal) return channels;
    auto length = static_cast<std::int32_t>(block.size());
    std::int32_t previous = 0;
    for (int k = 0; k < formats::kChannelCount; ++k) {
        std::int32_t start = word_at(block, formats::spc_start_field(k));
        std::int32_t copy = word_at(block, formats::spc_start_copy_field(k));
        if (copy != start) {
            channels.refusal = header_refusal(
                origin, formats::spc_start_copy_field(k),
                io::format("channel %d's start is 0x%04X in the second set but 0x%04X in the first",
                           k + 1, copy, start));
            return channels;
        }
        if (auto fault = start_fault(k, start, previous, length)) {
            channels.refusal = header_refusal(origin, formats::spc_start_field(k), *fault);
            return channels;
        }
        // A start equal to the length adds no span. Otherwise the new span runs to the block's end
        // for now and is cut back when the next channel turns up: with length 0x0100 and starts
        // 0x0026, 0x0080, 0x0100, the first span becomes 0x0026 to 0x0080 and the second stays
        // 0x0080 to 0x0100.
        if (start < length) {
            if (!channels.spans.empty()) channels.spans.back().end = start;
            channels.spans.push_back({start, length});
        }
        // Also updated for an absent channel, since start_fault recognises the gap by previous ==
        // length.
        previous = start;
    }
    return channels;
}

// ---- The records --------------------------------------------------------------------------

// "#WAVE" for every instrument slot that holds a sample, added to text; the refusal for a
// slot with a high byte.
std::optional<Refusal> wave_directives(const InstrumentRecord& record, const Origin& origin,
                                       std::string& text) {
    for (int id = formats::kFirstInstrumentId; id <= formats::kLastInstrumentId; ++id) {
        int at = formats::instrument_slot_offset(id);
        if (record[at + 1] != 0) {
            return no_score(
                io::format("\nThe instrument record cannot come from a score: instrument %d's slot "
                           "holds 0x%04X, and no \"#WAVE\" directive writes a high byte (byte "
                           "0x%02X at offset 0x%llX in '%s').\n",
                           id, formats::load_u16le(&record[at]), record[at + 1],
                           static_cast<unsigned long long>(origin.instrument_offset + at + 1),
                           origin.instrument_file.c_str()));
        }
        // A zero slot gets no directive.
        if (record[at] != 0) text += io::format("#WAVE %d,%d;\n", id, record[at]);
    }
    return std::nullopt;
}

// "#DRUM" for every slot that is not all zero.
std::string drum_directives(const DrumRecord& record) {
    std::string text;
    for (int slot = 0; slot < formats::kDrumSlotCount; ++slot) {
        const std::uint8_t* v = &record[formats::drum_slot_offset(slot)];
        // Only a slot with all three bytes zero is left out. One with values 0, 0, 5 is written in
        // full, zeros included.
        if (v[0] == 0 && v[1] == 0 && v[2] == 0) continue;
        text += io::format("#DRUM %s,%d,%d,%d;\n", std::string(drum_note(slot)).c_str(), v[0], v[1],
                           v[2]);
    }
    return text;
}

// ---- The score text -----------------------------------------------------------------------

// Lines of one channel: commands run on up to kTokensPerLine to a line, loop brackets stand
// on lines of their own, and a loop's body is indented one step deeper than its brackets.
class ChannelWriter {
  public:
    ChannelWriter(std::string& out, bool annotate) : out_(out), annotate_(annotate) {}

    // The line to append the next token to, a new one when this one is full.
    std::string& token(std::int32_t pos, std::uint32_t ticks) {
        // A full line is written only when a further token arrives, so the caller can still append
        // to the sixteenth. Callers must append exactly one token's text to the returned line
        // before they call the writer again.
        if (tokens_ == kTokensPerLine) flush();
        if (tokens_ == 0) {
            // An annotation describes the first token of its line, so position and ticks are taken
            // only here.
            line_pos_ = pos;
            line_ticks_ = ticks;
        } else {
            line_ += ' ';
        }
        ++tokens_;
        return line_;
    }
    void own_line(const std::string& text, int depth, std::int32_t pos, std::uint32_t ticks) {
        // Pending tokens come earlier in the channel and must be written first, at the current
        // depth_. The depth argument applies to the new line alone.
        flush();
        line_ = text;
        line_pos_ = pos;
        line_ticks_ = ticks;
        write(depth);
    }
    void flush() {
        if (tokens_ > 0) write(depth_);
    }
    // Number of loops open around the next token, kept by ChannelText. Pending tokens are indented
    // by it when flushed, so flush before lowering it.
    int depth_ = 0;

  private:
    void write(int depth) {
        out_.append(std::size_t(depth * kIndentWidth), ' ');
        out_ += line_;
        if (annotate_)
            out_ += io::format("  { 0x%04X, tick %u }", unsigned(line_pos_), unsigned(line_ticks_));
        out_ += '\n';
        line_.clear();
        tokens_ = 0;
    }
    std::string& out_;
    bool annotate_;
    std::string line_;
    int tokens_ = 0;
    std::int32_t line_pos_ = 0;
    std::uint32_t line_ticks_ = 0;
};

void append_number(std::string& text, std::uint8_t value) {
    // Three digits are enough for a byte's largest value, 255. They are collected lowest first and
    // appended in reverse: 205 is stored as 5, 0, 2. The do loop runs once even for 0, which gives
    // "0".
    char digits[3];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) text += digits[--count];
}

// A command's text: the token and its arguments, as the compiler reads them back.
void append_command(std::string& text, const Opcode& op, const std::uint8_t* args, int count) {
    text += op.token;
    // The separator belongs to the first argument, so a command without arguments is the bare
    // token.
    if (count > 0) text += op.before_arguments;
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        append_number(text, args[i]);
    }
}

struct OpenLoop {
    std::uint32_t start_ticks;
    // Passes still to add when the loop ends. With a count byte of 2 and a body that runs from
    // tick 64 to 96, the end adds 32 * 2 and the channel stands at 160, after three passes.
    std::uint32_t repeats; // the count byte, n - 1
};

// One channel's bytes turned into lines along the parse the search found.
class ChannelText {
  public:
    // Keeps references to out and parse and a view of the block, so all three must outlive this
    // object.
    ChannelText(std::string& out, std::span<const std::uint8_t> block, const Parse& parse,
                bool annotate)
        : w_(out, annotate), block_(block), parse_(parse) {}

    // channel: { command | "$" } ";"
    void write(std::int32_t pos) {
        for (;;) {
            // The mark goes before the command at that position. If that command is a loop
            // bracket, own_line flushes the mark first, so it still stands ahead of the bracket.
            if (pos == parse_.loop_point) w_.token(pos, ticks_) += '$';
            std::uint8_t byte = block_[pos];
            const Opcode& op = opcode(byte);
            switch (op.kind) {
            case Kind::note:
                w_.token(pos, ticks_).append(note_letter(byte)).append(note_length(byte));
                ticks_ += std::uint32_t(note_ticks(byte));
                ++pos;
                break;
            case Kind::command:
            case Kind::one_or_two:
                pos = command(pos, op);
                break;
            case Kind::loop_begin:
                pos = begin_loop(pos);
                break;
            case Kind::loop_exit:
                // depth_ already counts the loop being left, so one less lines "|" up with its
                // brackets. The exit's count and jump target are not written: the reading in
                // levels.cpp accepts them only when they follow from the loop's own count and end.
                w_.own_line("|", w_.depth_ - 1, pos, ticks_);
                pos += kLoopExitSize;
                break;
            case Kind::loop_end:
                pos = end_loop(pos);
                break;
            default: // the channel's end or closing jump
                w_.own_line(";", 0, pos, ticks_);
                return;
            }
        }
    }

  private:
    std::int32_t command(std::int32_t pos, const Opcode& op) {
        const auto& twos = parse_.two_argument_positions;
        // For one_or_two, arguments is the smaller count, and the parse lists the positions that
        // take one more. Such an opcode at 0x0050 has two arguments if 0x0050 is listed, and the
        // next command is at 0x0053; otherwise it is at 0x0052. The binary search needs the list
        // in ascending order.
        int count = op.arguments;
        if (op.kind == Kind::one_or_two && std::binary_search(twos.begin(), twos.end(), pos))
            ++count;
        append_command(w_.token(pos, ticks_), op, &block_[pos + 1], count);
        return pos + 1 + count;
    }
    std::int32_t begin_loop(std::int32_t pos) {
        std::string opener = "[";
        // The sum is an int, so a count byte of 255 gives "[256" and does not wrap to 0.
        opener += std::to_string(block_[pos + 1] + 1); // n = count byte + 1
        // Written before depth_ rises, so the opener stands at the outer level and only the body
        // is indented.
        w_.own_line(opener, w_.depth_, pos, ticks_);
        loops_.push_back({ticks_, block_[pos + 1]});
        ++w_.depth_;
        return pos + kLoopBeginSize;
    }
    std::int32_t end_loop(std::int32_t pos) {
        // The body's last line has to go out before depth_ drops, or it would be indented like the
        // bracket.
        w_.flush();
        --w_.depth_;
        // ticks = start + (ticks - start) * (1 + repeats): n passes of the body
        ticks_ += (ticks_ - loops_.back().start_ticks) * loops_.back().repeats;
        // Only now can the entry go, since the tick sum above reads it. The "]" line is then
        // annotated with the ticks after all passes.
        loops_.pop_back();
        w_.own_line("]", w_.depth_, pos, ticks_);
        return pos + 1;
    }

    ChannelWriter w_;
    std::span<const std::uint8_t> block_;
    const Parse& parse_;
    std::vector<OpenLoop> loops_;
    std::uint32_t ticks_ = 0; // wraps as the compiler's count does
};

} // namespace

// Header, records and channels are handled in that order, and the first refusal ends the work. The
// text grows in a local string and reaches result.score only at the end, so a refused song carries
// no partial score.
Result decompile(const Song& song, const Origin& origin, const Options& options) {
    Result result;
    Channels channels = read_header(song.block, origin);
    if (channels.refusal) {
        result.refusal = std::move(channels.refusal);
        return result;
    }
    std::string text;
    if (song.instrument) {
        result.refusal = wave_directives(*song.instrument, origin, text);
        if (result.refusal) return result;
    }
    if (song.drum) text += drum_directives(*song.drum);
    // The blank line separates directives from the first channel and is left out when there are
    // none.
    if (!text.empty()) text += '\n';
    for (std::size_t k = 0; k < channels.spans.size(); ++k) {
        Parse parse =
            parse_channel(song.block, channels.spans[k], int(k), origin, options.levels_only);
        if (!parse.ok) {
            result.refusal = std::move(parse.refusal);
            return result;
        }
        if (k > 0) text += '\n';
        // k + 1 is the real channel number, because the header check allows no absent channel
        // before a present one.
        text += io::format("{ Channel %d }\n", int(k + 1));
        ChannelText(text, song.block, parse, options.annotate).write(channels.spans[k].begin);
    }
    result.score = std::move(text);
    return result;
}

} // namespace decompiler
