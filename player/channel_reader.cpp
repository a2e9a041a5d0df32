/*
 * Interprets one channel's bytes lazily: each call of next() runs step() until an event is ready
 * to hand out. A note is held in pending_ while ties may still lengthen it, and events read
 * meanwhile wait in ready_ behind it. Loops and jumps work by moving pos_, while time_ moves only
 * on note, tie and rest bytes. Reading ends through stop(), after which next() hands out what is
 * left and then returns nothing. The totals and the loop point are complete only at that moment.
 */
#include "player/channel_reader.h"

#include "formats/bytes.h"
#include "formats/driver_byte_code.h"
#include "formats/spc_layout.h"
#include "player/byte_code.h"

namespace player {

namespace {

constexpr std::uint8_t kOctave = 0xD6, kOctaveDown = 0xD7, kOctaveUp = 0xD8;
constexpr std::uint8_t kInstrument = 0xDC;
constexpr std::uint8_t kVolume = 0xC4, kVolume2 = 0xC5, kVolume3 = 0xCB;
constexpr std::uint8_t kPan = 0xC6, kPan2 = 0xC7;
constexpr std::uint8_t kTempo = 0xF0, kTempo2 = 0xF1;
// Instructions read without time moving, beyond which a loop is taken to play no time.
constexpr std::int64_t kMostIdleSteps = 1 << 20;

// Writes the low 16 bits as four digits: 0x1A2 becomes "0x01A2". step() drops the first four
// characters of this text to show a single byte as two digits.
std::string hex_position(std::size_t pos) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(pos >> shift) & 0xF];
    return text;
}

} // namespace

ChannelReader::ChannelReader(std::span<const std::uint8_t> block, int channel, std::size_t start,
                             const SequenceOptions& options)
    : block_(block), channel_(channel), options_(options),
      pos_(start), state_{options.initial_octave, -1, -1, options.initial_volume,
                          options.initial_pan} {
    loop_target_ = find_loop_point(start);
}

// The target of the channel's closing jump, read ahead through its instructions in order
// (loop exits and ends do not move this reading); 0 when the channel ends without one.
std::size_t ChannelReader::find_loop_point(std::size_t pos) const {
    // Each round moves at least one byte forward, so the search ends even on broken data. An
    // unknown opcode or an instruction cut off by the end of the block counts as having no loop
    // point.
    while (pos < block_.size()) {
        int size = instruction_size(block_.data(), block_.size(), pos);
        if (size == 0 || !inside(pos, size)) return 0;
        const OpInfo& info = op_info(at(pos));
        if (info.kind == Op::channel_end) return 0;
        if (info.kind == Op::channel_jump) return formats::load_u16le(&block_[pos + 1]);
        pos += size;
    }
    return 0;
}

std::optional<ChannelEvent> ChannelReader::next() {
    while (true) {
        // A pending note starts before everything read after it, so what lies ready before
        // its start may go first.
        if (!ready_.empty() && (!pending_ || ready_.front().start <= pending_->start)) {
            ChannelEvent event = ready_.front();
            ready_.pop_front();
            return event;
        }
        // Stopping does not deliver the held note, so it is flushed here and the loop goes round
        // again to return it. Only when both stores are empty is the stream over.
        if (stopped_) {
            if (pending_) flush();
            if (ready_.empty()) return std::nullopt;
            continue;
        }
        step();
    }
}

void ChannelReader::step() {
    // With a limit set, reading ends there without a reason; without one, the general ceiling on
    // time applies and is reported as a cut.
    if (options_.until > 0 && time_ >= options_.until) return stop();
    if (options_.until == 0 && time_ >= kMostUnits)
        return stop("it plays longer than " + std::to_string(kMostUnits) +
                    " units (12 hours at t120)");
    // Catches jumps or loops that go round without a note, tie or rest, where time_ would never
    // reach either limit above.
    if (++idle_steps_ > kMostIdleSteps) return stop("a loop that plays no time");
    // Taken before the instruction runs, so it is the time at which the target begins. Only the
    // first arrival counts; later passes leave it alone.
    if (loop_target_ != 0 && pos_ == loop_target_ && !loop_start_) loop_start_ = time_;
    if (watch_ && pos_ == *watch_ && !arrival_) arrival_ = time_;
    if (pos_ >= block_.size()) return stop("byte code past the end of the block");
    int size = instruction_size(block_.data(), block_.size(), pos_);
    std::size_t pos = pos_;
    if (size == 0)
        return stop("opcode 0x" + hex_position(at(pos)).substr(4) + ", which no score writes, at " +
                    hex_position(pos));
    if (!inside(pos, size)) return stop("byte code past the end of the block");
    // The position moves on before the handler runs: begin_loop takes pos_ as the start of the
    // loop's body, and exits, loop ends and jumps overwrite it. Handlers that need their own
    // argument bytes are given the old pos.
    pos_ += size;
    switch (op_info(at(pos)).kind) {
    case Op::note:
        return play_note(at(pos));
    case Op::loop_begin:
        return begin_loop(pos);
    case Op::loop_exit:
        return exit_loop(pos);
    case Op::loop_end:
        return end_loop();
    case Op::channel_end:
        return stop();
    case Op::channel_jump:
        return jump(pos);
    default:
        return run_command(at(pos), pos, size);
    }
}

void ChannelReader::play_note(std::uint8_t byte) {
    // The quotient picks the row (a pitch, the tie or a rest) and the remainder, used by
    // duration_units, picks the length.
    int row = byte / formats::kDurationCount;
    int units = duration_units(byte);
    if (row == formats::kTieRow) {
        // A tie with no note before it, for example after a rest, lengthens nothing but still
        // takes its time.
        if (pending_) pending_->length += units;
    } else {
        flush();
        // Rows past the tie are rests: they end the held note and leave nothing pending. The note
        // copies the channel's state now, so commands read during its ties do not change it.
        if (row < formats::kTieRow)
            pending_ = Note{channel_,  time_,       units,         state_.octave,
                            row,       state_.slot, state_.volume, state_.instrument,
                            state_.pan};
    }
    time_ += units;
    idle_steps_ = 0;
}

void ChannelReader::run_command(std::uint8_t op, std::size_t pos, int size) {
    const std::uint8_t x = size > 1 ? at(pos + 1) : 0;
    // The two step opcodes swap their meaning with this option: with greater_up, kOctaveUp adds
    // one, otherwise it subtracts one.
    const bool up = options_.octave_step == OctaveStep::greater_up;
    switch (op) {
    case kOctave:
        state_.octave = x;
        return;
    case kOctaveDown:
        state_.octave += up ? -1 : 1;
        return;
    case kOctaveUp:
        state_.octave += up ? 1 : -1;
        return;
    case kInstrument:
        state_.instrument = x;
        // Ids outside the instrument range are kept in instrument but get slot -1, which the users
        // of the note must handle.
        state_.slot = x >= formats::kFirstInstrumentId && x <= formats::kLastInstrumentId
                          ? x - formats::kFirstInstrumentId
                          : -1;
        return;
    case kVolume:
        state_.volume = x;
        return;
    case kVolume2:
        // The first argument is applied as a plain volume; the instruction is also counted,
        // because its further arguments have no effect here.
        state_.volume = x;
        return count(op, "v X,Y");
    case kVolume3:
        state_.volume = x;
        return count(op, "v X,Y,Z");
    case kPan:
        state_.pan = x;
        return;
    case kPan2:
        state_.pan = x;
        return count(op, "p X,Y");
    case kTempo:
    case kTempo2:
        // This does not end the held note. The change waits behind it in ready_, since a tie may
        // still follow.
        ready_.push_back({ChannelEvent::Kind::tempo, time_, {}, x});
        if (op == kTempo2) count(op, "t X,Y");
        return;
    default: {
        std::string token(op_info(op).token);
        // A size above the table's means that the optional second argument was present, so both
        // forms are counted apart.
        if (size > op_info(op).size) token += " X,Y";
        return count(op, token);
    }
    }
}

void ChannelReader::begin_loop(std::size_t pos) {
    if (loops_.size() >= formats::kMaxLoopDepth) return stop("loop blocks nested too deep");
    // The count byte is the passes less one: 0xFF is taken as 256 passes, as an 8-bit
    // counter that runs down from it would play them.
    loops_.push_back({pos_, at(pos + 1) + 1, 1});
}

void ChannelReader::exit_loop(std::size_t pos) {
    if (loops_.empty()) return count(formats::kLoopExit, "| outside a loop");
    // The exit is taken on the pass its count byte names: the last one, as compiled.
    if (loops_.back().pass != at(pos + 1)) return;
    loops_.pop_back();
    pos_ = formats::load_u16le(&block_[pos + 2]);
}

void ChannelReader::end_loop() {
    if (loops_.empty()) return count(formats::kLoopEnd, "] outside a loop");
    Frame& frame = loops_.back();
    // With a count byte of 1 there are 2 passes: the first end raises pass to 2 and goes back, the
    // second drops the frame and reading goes on after it.
    if (frame.pass < frame.passes) {
        ++frame.pass;
        pos_ = frame.body;
    } else {
        loops_.pop_back();
    }
}

void ChannelReader::jump(std::size_t pos) {
    // The time is recorded even for the jump that is not followed. With loops at 2 the first jump
    // is taken and the second stops the channel; 1 or less stops at the first.
    jumps_.push_back(time_);
    if (static_cast<int>(jumps_.size()) >= options_.loops) return stop();
    pos_ = formats::load_u16le(&block_[pos + 1]);
}

void ChannelReader::flush() {
    if (!pending_) return;
    // The note goes to the front because next() has already handed out whatever started no later
    // than it, so what remains was read after it.
    ready_.push_front({ChannelEvent::Kind::note, pending_->start, *pending_, 0});
    pending_.reset();
}

void ChannelReader::stop(std::optional<std::string> why) {
    // A stop without a reason is a normal end and leaves cut_ empty. Channels are numbered from 1
    // in messages.
    if (why) cut_ = "channel " + std::to_string(channel_ + 1) + ": " + *why;
    stopped_ = true;
}

void ChannelReader::count(std::uint8_t op, std::string token) {
    ++counts_[{op, std::move(token)}];
}

std::vector<Unmodelled> ChannelReader::unmodelled() const {
    std::vector<Unmodelled> list;
    for (const auto& [key, n] : counts_) list.push_back({channel_, key.first, key.second, n});
    return list;
}

std::optional<LoopPoint> ChannelReader::loop_point() const {
    // A target that was found ahead but never reached at an instruction's start yields no loop
    // point.
    if (loop_target_ == 0 || !loop_start_) return std::nullopt;
    return LoopPoint{channel_, *loop_start_, jumps_};
}

} // namespace player
