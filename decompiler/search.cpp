// The search for a reading of one channel. Only "%b" and "%f" are ambiguous (one opcode for
// one or two argument bytes), but a wrong choice shows only later: the channel must end
// exactly where the header says, every loop exit must agree with its loop, and the closing
// jump must land on a command boundary. The search is depth-first over readings, and a state
// (position, open loops, whether the jump's target was passed) that failed once is never
// explored again; it also finds where the readings break, for the refusal. Open loops of
// different counts make different states, so a few ambiguous commands can make very many:
// past a few states a byte the channel goes to the search by levels (levels.h), which is
// exact at a cost that does not grow with them.
#include "decompiler/search.h"

#include "decompiler/byte_code.h"
#include "decompiler/levels.h"

#include "formats/bytes.h"
#include "io/text_format.h"

#include <unordered_map>
#include <unordered_set>

namespace decompiler {

namespace {

// Loop stacks of different contents cannot be merged, so a hostile block could make the
// number of states grow exponentially with its length. Past this many states a byte the
// search leaves the channel to the search by levels (levels.h), which is exact without it.
constexpr std::uint64_t kStatesPerByte = 4;
constexpr std::uint64_t kStateAllowance = 1u << 12;

constexpr std::int32_t kEmpty = -1; // the loop stack of the channel's outermost level

// One open loop block. Stacks are interned: readings with the same open loops share an id.
struct Frame {
    std::int32_t parent = kEmpty;
    std::uint8_t count = 0; // the loop begin's count byte
    bool has_exit = false;
    std::uint16_t exit_target = 0;
    std::int32_t begin = 0;   // block position of the 0xE2 (of the first reading to open it)
    std::int32_t exit_at = 0; // block position of the exit
    int depth = 1;
};

class Stacks {
  public:
    std::int32_t push(std::int32_t parent, std::uint8_t count, std::int32_t begin) {
        return intern({parent, count, false, 0, begin, 0, depth(parent) + 1});
    }
    std::int32_t with_exit(std::int32_t top, std::uint16_t target, std::int32_t exit_at) {
        Frame frame = frames_[top];
        frame.count = 0; // only an exit reads the count, and a loop has one exit at most
        frame.has_exit = true;
        frame.exit_target = target;
        frame.exit_at = exit_at;
        return intern(frame);
    }
    const Frame& operator[](std::int32_t id) const { return frames_[id]; }
    int depth(std::int32_t id) const { return id == kEmpty ? 0 : frames_[id].depth; }

  private:
    std::int32_t intern(const Frame& f) {
        std::uint64_t key = (std::uint64_t(std::uint32_t(f.parent + 1)) << 25) |
                            (std::uint64_t(f.count) << 17) | (std::uint64_t(f.has_exit) << 16) |
                            f.exit_target;
        auto [it, inserted] = index_.try_emplace(key, std::int32_t(frames_.size()));
        if (inserted) frames_.push_back(f);
        return it->second;
    }
    std::vector<Frame> frames_;
    std::unordered_map<std::uint64_t, std::int32_t> index_;
};

struct State {
    std::int32_t pos;
    std::int32_t stack;
    bool passed_target; // the closing jump's target was a command boundary so far
};

enum class Fault {
    unknown_opcode,
    past_end,
    exit_outside,
    second_exit,
    exit_count,
    exit_target,
    exit_mismatch,
    unopened,
    unclosed,
    too_deep,
    jump_target,
    early_end,
    no_end,
};

struct Failure {
    Fault fault;
    std::int32_t pos = -1;
    int a = 0, b = 0, c = 0;
};

enum class Step { next, choice, done, failed };

// The one "%b"/"%f" reading not taken yet at a choice, and the decisions that lead to it.
struct Pending {
    State state;
    std::size_t trail;
};

class Search {
  public:
    Search(std::span<const std::uint8_t> block, Span span, int channel, const Origin& origin)
        : block_(block), span_(span), channel_(channel), origin_(origin) {
        if (span.end - span.begin >= kChannelJumpSize &&
            block[span.end - kChannelJumpSize] == kChannelJump)
            jump_target_ = formats::load_u16le(&block[span.end - 2]);
    }
    Parse run(std::uint64_t states_per_byte);
    bool gave_up() const { return gave_up_; }
    Refusal refusal() const;

  private:
    Step step(State& s);
    Step begin_loop(State& s);
    Step exit_loop(State& s);
    Step end_loop(State& s);
    Step close(State& s, int size);
    bool branch(State& s);
    bool backtrack(State& s);
    bool fits(const State& s, int size) const { return s.pos + size <= span_.end; }
    Step fail(Fault fault, std::int32_t pos, int a = 0, int b = 0, int c = 0);
    std::string reason(const Failure& f) const;

    std::span<const std::uint8_t> block_;
    Span span_;
    int channel_;
    const Origin& origin_;
    std::int32_t jump_target_ = -1;
    Stacks stacks_;
    Failure furthest_{Fault::unknown_opcode};
    std::vector<Pending> pending_;
    std::vector<std::int32_t> trail_; // "%b"/"%f" positions read with two argument bytes
    std::unordered_set<std::uint64_t> explored_;
    bool gave_up_ = false;
};

Step Search::fail(Fault fault, std::int32_t pos, int a, int b, int c) {
    if (pos > furthest_.pos) furthest_ = {fault, pos, a, b, c};
    return Step::failed;
}

// command: note | opcode arguments | loop begin | loop exit | loop end | channel end
Step Search::step(State& s) {
    if (s.pos == span_.end) return fail(Fault::no_end, s.pos - 1);
    if (s.pos == jump_target_) s.passed_target = true;
    std::uint8_t byte = block_[s.pos];
    const Opcode& op = opcode(byte);
    switch (op.kind) {
    case Kind::unknown:
        return fail(Fault::unknown_opcode, s.pos);
    case Kind::note:
        ++s.pos;
        return Step::next;
    case Kind::command:
        if (!fits(s, 1 + op.arguments)) return fail(Fault::past_end, s.pos, 1 + op.arguments);
        s.pos += 1 + op.arguments;
        return Step::next;
    case Kind::one_or_two:
        if (!fits(s, 1 + op.arguments)) return fail(Fault::past_end, s.pos, 1 + op.arguments);
        return Step::choice;
    case Kind::loop_begin:
        return begin_loop(s);
    case Kind::loop_exit:
        return exit_loop(s);
    case Kind::loop_end:
        return end_loop(s);
    case Kind::channel_end:
        return close(s, 1);
    case Kind::channel_jump:
        return close(s, kChannelJumpSize);
    }
    return fail(Fault::unknown_opcode, s.pos);
}

// loop begin: 0xE2 count
Step Search::begin_loop(State& s) {
    if (!fits(s, kLoopBeginSize)) return fail(Fault::past_end, s.pos, kLoopBeginSize);
    if (stacks_.depth(s.stack) >= kMaxLoopDepth) return fail(Fault::too_deep, s.pos);
    s.stack = stacks_.push(s.stack, block_[s.pos + 1], s.pos);
    s.pos += kLoopBeginSize;
    return Step::next;
}

// loop exit: 0xF5 (count + 1) position-after-the-loop's-end
Step Search::exit_loop(State& s) {
    if (!fits(s, kLoopExitSize)) return fail(Fault::past_end, s.pos, kLoopExitSize);
    if (s.stack == kEmpty) return fail(Fault::exit_outside, s.pos);
    const Frame& top = stacks_[s.stack];
    if (top.has_exit) return fail(Fault::second_exit, s.pos, top.begin);
    std::uint8_t count = block_[s.pos + 1];
    if (count != std::uint8_t(top.count + 1u))
        return fail(Fault::exit_count, s.pos, count, top.count, top.begin);
    std::int32_t target = formats::load_u16le(&block_[s.pos + 2]);
    // the loop end lies at target - 1, after the exit and inside the channel
    if (target < s.pos + kLoopExitSize + 1 || target > span_.end)
        return fail(Fault::exit_target, s.pos, target);
    s.stack = stacks_.with_exit(s.stack, std::uint16_t(target), s.pos);
    s.pos += kLoopExitSize;
    return Step::next;
}

// loop end: 0xE3, where an exit of its loop jumps to the byte after it
Step Search::end_loop(State& s) {
    if (s.stack == kEmpty) return fail(Fault::unopened, s.pos);
    const Frame& top = stacks_[s.stack];
    if (top.has_exit && top.exit_target != s.pos + 1)
        return fail(Fault::exit_mismatch, s.pos, top.exit_target, s.pos + 1, top.exit_at);
    s.stack = top.parent;
    ++s.pos;
    return Step::next;
}

// channel end: 0xEB | 0xF6 loop-point, outside every loop, exactly at the channel's end
Step Search::close(State& s, int size) {
    if (!fits(s, size)) return fail(Fault::past_end, s.pos, size);
    if (s.stack != kEmpty) return fail(Fault::unclosed, s.pos, stacks_[s.stack].begin);
    if (s.pos + size != span_.end) return fail(Fault::early_end, s.pos, span_.end);
    if (size == kChannelJumpSize && !s.passed_target)
        return fail(Fault::jump_target, s.pos, jump_target_);
    return Step::done;
}

// Takes the one-argument reading at a choice and keeps the other for later; false when this
// state was explored before (and so failed: the search stops at its first success).
bool Search::branch(State& s) {
    std::uint64_t key = std::uint64_t(s.pos) | (std::uint64_t(s.passed_target) << 16) |
                        (std::uint64_t(std::uint32_t(s.stack + 1)) << 17);
    if (!explored_.insert(key).second) return false;
    if (fits(s, 3)) pending_.push_back({{s.pos + 3, s.stack, s.passed_target}, trail_.size()});
    s.pos += 2;
    return true;
}

// The latest reading not taken yet; false when none is left.
bool Search::backtrack(State& s) {
    if (pending_.empty()) return false;
    s = pending_.back().state;
    trail_.resize(pending_.back().trail);
    trail_.push_back(s.pos - 3);
    pending_.pop_back();
    return true;
}

// With no states a byte it gives up at once: the search by levels alone then decides.
Parse Search::run(std::uint64_t states_per_byte) {
    std::uint64_t limit =
        states_per_byte == 0
            ? 0
            : states_per_byte * std::uint64_t(span_.end - span_.begin) + kStateAllowance;
    Parse parse;
    State s{span_.begin, kEmpty, false};
    for (; parse.states < limit; ++parse.states) {
        Step result = step(s);
        if (result == Step::next || (result == Step::choice && branch(s))) continue;
        if (result == Step::done) {
            parse.ok = true;
            if (block_[s.pos] == kChannelJump) parse.loop_point = jump_target_;
            parse.two_argument_positions = std::move(trail_);
            return parse;
        }
        if (!backtrack(s)) {
            parse.refusal = refusal();
            return parse;
        }
    }
    gave_up_ = true;
    parse.refusal =
        no_score(io::format("\nCannot decompile channel %d (block positions 0x%04X to 0x%04X in "
                            "'%s'): its byte code has too many readings to search.\n",
                            channel_ + 1, span_.begin, span_.end - 1, origin_.block_file.c_str()));
    return parse;
}

std::string Search::reason(const Failure& f) const {
    switch (f.fault) {
    case Fault::unknown_opcode:
        return io::format(
            "no score command writes this opcode. Songs from games may use "
            "sound-driver commands that the score language lacks (%s); such a song has "
            "no score that compiles back to the same bytes.",
            unwritten_opcodes().c_str());
    case Fault::past_end:
        return io::format("the command is %d bytes long and runs past the channel's end at block "
                          "position 0x%04X.",
                          f.a, span_.end);
    case Fault::exit_outside:
        return "a loop exit outside every loop.";
    case Fault::second_exit:
        return io::format("a second exit from the loop begun at block position 0x%04X.", f.a);
    case Fault::exit_count:
        return io::format("the loop exit's count byte 0x%02X is not one more than the count byte "
                          "0x%02X of its loop, begun at block position 0x%04X.",
                          f.a, f.b, f.c);
    case Fault::exit_target:
        return io::format(
            "the loop exit jumps to block position 0x%04X, which cannot lie right after "
            "its loop's end.",
            f.a);
    case Fault::exit_mismatch:
        return io::format(
            "this loop end is followed by block position 0x%04X, but the loop's exit at "
            "block position 0x%04X jumps to 0x%04X.",
            f.b, f.c, f.a);
    case Fault::unopened:
        return "a loop end without a loop.";
    case Fault::unclosed:
        return io::format("the channel ends inside the loop begun at block position 0x%04X.", f.a);
    case Fault::too_deep:
        return io::format("a loop nested deeper than %d levels, which the compiler refuses.",
                          kMaxLoopDepth);
    case Fault::jump_target:
        return io::format("the channel's closing jump goes to block position 0x%04X, which is no "
                          "command boundary of this channel.",
                          f.a);
    case Fault::no_end:
        return io::format(
            "the channel reaches its end at block position 0x%04X without closing with "
            "0xEB or with 0xF6 and its loop point.",
            span_.end);
    case Fault::early_end:
        return io::format("the channel ends here, but the header says it runs to block position "
                          "0x%04X.",
                          f.a);
    }
    return {};
}

Refusal Search::refusal() const {
    Failure f = furthest_;
    if (f.pos < 0) f.pos = span_.begin; // cannot happen: every dead end records its fault
    return no_score(io::format(
        "\nCannot decompile channel %d at block position 0x%04X (offset 0x%llX in '%s'), "
        "byte 0x%02X: %s\n",
        channel_ + 1, f.pos, static_cast<unsigned long long>(origin_.block_offset + f.pos),
        origin_.block_file.c_str(), block_[f.pos], reason(f).c_str()));
}

} // namespace

Parse parse_channel(std::span<const std::uint8_t> block, Span span, int channel,
                    const Origin& origin, bool levels_only) {
    Search search(block, span, channel, origin);
    Parse parse = search.run(levels_only ? 0 : kStatesPerByte);
    if (parse.ok || !search.gave_up()) return parse;
    LevelReading levels = read_by_levels(block, span);
    parse.states += levels.work;
    if (levels.status == LevelReading::Status::found) {
        parse.ok = true;
        parse.refusal.reset();
        parse.two_argument_positions = std::move(levels.two_argument_positions);
        parse.loop_point = levels.loop_point;
    } else if (levels.status == LevelReading::Status::none) {
        // where the depth-first readings went furthest says best what breaks the channel
        if (levels_only) search.run(kStatesPerByte);
        parse.refusal = search.refusal();
    }
    return parse;
}

} // namespace decompiler
