#include "decompiler/levels.h"

#include "decompiler/byte_code.h"

#include "formats/bytes.h"

#include <algorithm>
#include <unordered_map>

namespace decompiler {

namespace {

// The work (states evaluated and pops combined) is capped, so that any block is answered
// quickly; ordinary blocks need a few units a byte.
constexpr std::uint64_t kWorkPerByte = 16;
constexpr std::uint64_t kWorkAllowance = 1u << 20;
constexpr std::uint8_t kImpossible = 0xFF; // as a nesting need: no reading

enum class Level : std::uint8_t {
    top,    // the channel's outermost level
    open,   // inside a loop block without exit yet; value: its count byte
    exited, // after the block's exit; value: where the exit jumps
};

// A state of one level at a byte that is no plain command. pos < 0: no reading goes on.
struct LevelState {
    std::int32_t pos = -1;
    Level level = Level::top;
    std::uint16_t value = 0;
    bool passed = false; // the closing jump's target was a command boundary on the way
};

// Where a level's loop block can end (the position after its 0xE3), whether the jump's
// target was passed by then, and how many levels of nesting below it that takes at least.
struct Pop {
    std::int32_t pos;
    bool passed;
    std::uint8_t need;
};
using Pops = std::vector<Pop>;

class Levels {
  public:
    Levels(std::span<const std::uint8_t> block, Span span) : block_(block), span_(span) {
        if (span.end - span.begin >= kChannelJumpSize &&
            block[span.end - kChannelJumpSize] == kChannelJump)
            target_ = formats::load_u16le(&block[span.end - 2]);
        pops_.emplace_back(); // index 0: no pop
        cap_ = kWorkPerByte * std::uint64_t(span.end - span.begin) + kWorkAllowance;
        index_runs();
    }
    LevelReading run();

  private:
    void index_runs();
    LevelState settle(std::int32_t pos, Level level, std::uint16_t value, bool passed) const;
    static std::uint64_t key(const LevelState& s) {
        return std::uint64_t(s.pos) | (std::uint64_t(s.passed) << 16) |
               (std::uint64_t(s.level) << 17) | (std::uint64_t(s.value) << 19);
    }
    bool ready(const LevelState& s) const { return s.pos < 0 || memo_.count(key(s)) != 0; }
    std::uint8_t need(const LevelState& s) const {
        return s.pos < 0 ? kImpossible : std::uint8_t(memo_.at(key(s)));
    }
    const Pops& pops(const LevelState& s) const {
        return s.pos < 0 ? pops_[0] : pops_[std::size_t(memo_.at(key(s)))];
    }
    void store(const LevelState& s, std::int32_t value) { memo_[key(s)] = value; }
    void store_pops(const LevelState& s, Pops pops);
    bool evaluate(const LevelState& root);
    bool compute(const LevelState& s, std::vector<LevelState>& pending);
    bool compute_choice(const LevelState& s, std::vector<LevelState>& pending);
    bool compute_loop(const LevelState& s, std::vector<LevelState>& pending);
    void leaf(const LevelState& s, std::uint8_t top_need, Pops level_pops);
    void walk_top(LevelState s, LevelReading& reading) const;
    void walk_level(LevelState s, Pop goal, LevelReading& reading) const;
    static bool reaches(const Pops& pops, const Pop& goal, std::uint8_t budget);

    std::span<const std::uint8_t> block_;
    Span span_;
    std::int32_t target_ = -1;
    std::unordered_map<std::uint64_t, std::int32_t> memo_; // need (top) or index into pops_
    std::vector<Pops> pops_;
    std::uint64_t work_ = 0;
    std::uint64_t cap_;
    std::vector<std::int32_t> stop_; // by position from the channel's start; -1: no stop
    std::vector<bool> hits_;
};

// For every position, where a run of plain commands from it stops (at a byte that is no
// plain command) and whether the run passes the closing jump's target; built back to front,
// so that settling a state costs the same however long the run.
void Levels::index_runs() {
    auto size = std::size_t(span_.end - span_.begin);
    stop_.assign(size + 1, -1); // the channel's end: nothing stops there
    hits_.assign(size + 1, false);
    for (std::int32_t pos = span_.end - 1; pos >= span_.begin; --pos) {
        auto at = std::size_t(pos - span_.begin);
        const Opcode& op = opcode(block_[pos]);
        int size_here = op.kind == Kind::note ? 1 : op.kind == Kind::command ? 1 + op.arguments : 0;
        if (size_here == 0) {
            stop_[at] = pos;
        } else if (pos + size_here <= span_.end) {
            stop_[at] = stop_[at + std::size_t(size_here)];
            hits_[at] = hits_[at + std::size_t(size_here)];
        }
        hits_[at] = hits_[at] || pos == target_;
    }
}

// Runs over plain commands, which every reading reads alike, to the next byte that matters.
LevelState Levels::settle(std::int32_t pos, Level level, std::uint16_t value, bool passed) const {
    if (pos >= span_.end) return {};
    auto at = std::size_t(pos - span_.begin);
    if (stop_[at] < 0) return {};
    return {stop_[at], level, value, passed || hits_[at]};
}

void Levels::store_pops(const LevelState& s, Pops pops) {
    // one entry per (position, passed), with the least need
    std::sort(pops.begin(), pops.end(), [](const Pop& a, const Pop& b) {
        return a.pos != b.pos         ? a.pos < b.pos
               : a.passed != b.passed ? a.passed < b.passed
                                      : a.need < b.need;
    });
    auto last = std::unique(pops.begin(), pops.end(), [](const Pop& a, const Pop& b) {
        return a.pos == b.pos && a.passed == b.passed;
    });
    pops.erase(last, pops.end());
    work_ += pops.size();
    if (pops.empty()) return store(s, 0);
    store(s, std::int32_t(pops_.size()));
    pops_.push_back(std::move(pops));
}

void Levels::leaf(const LevelState& s, std::uint8_t top_need, Pops level_pops) {
    if (s.level == Level::top) return store(s, top_need);
    store_pops(s, std::move(level_pops));
}

// Evaluates the root and everything it depends on; every dependency lies further on in the
// channel, so the order is well founded. False when the work cap was reached.
bool Levels::evaluate(const LevelState& root) {
    std::vector<LevelState> pending = {root};
    while (!pending.empty()) {
        LevelState s = pending.back();
        if (ready(s)) {
            pending.pop_back();
            continue;
        }
        if (++work_ > cap_) return false;
        if (compute(s, pending)) pending.pop_back();
    }
    return work_ <= cap_;
}

// choice: "%b"/"%f" with one argument byte, or with two
bool Levels::compute_choice(const LevelState& s, std::vector<LevelState>& pending) {
    LevelState one = settle(s.pos + 2, s.level, s.value, s.passed);
    LevelState two = settle(s.pos + 3, s.level, s.value, s.passed);
    if (!ready(one) || !ready(two)) {
        pending.push_back(one);
        pending.push_back(two);
        return false;
    }
    if (s.level == Level::top) {
        store(s, std::min(need(one), need(two)));
        return true;
    }
    Pops both = pops(one);
    both.insert(both.end(), pops(two).begin(), pops(two).end());
    store_pops(s, std::move(both));
    return true;
}

// loop: 0xE2 count, the inner level to each of its ends, then this level on from there
bool Levels::compute_loop(const LevelState& s, std::vector<LevelState>& pending) {
    LevelState inner = settle(s.pos + kLoopBeginSize, Level::open, block_[s.pos + 1], s.passed);
    if (!ready(inner)) {
        pending.push_back(inner);
        return false;
    }
    bool waiting = false;
    for (const Pop& end : pops(inner)) {
        LevelState after = settle(end.pos, s.level, s.value, end.passed);
        if (!ready(after)) pending.push_back(after), waiting = true;
    }
    if (waiting) return false;
    std::uint8_t best = kImpossible;
    Pops ends;
    for (const Pop& end : pops(inner)) {
        LevelState after = settle(end.pos, s.level, s.value, end.passed);
        auto inner_need = std::uint8_t(end.need + 1); // the inner block is one level deeper
        if (s.level == Level::top) {
            if (need(after) != kImpossible)
                best = std::min(best, std::max(inner_need, need(after)));
            continue;
        }
        for (const Pop& later : pops(after))
            if (std::max(inner_need, later.need) <= kMaxLoopDepth)
                ends.push_back({later.pos, later.passed, std::max(inner_need, later.need)});
        work_ += pops(after).size();
    }
    if (s.level == Level::top)
        store(s, best <= kMaxLoopDepth ? best : kImpossible);
    else
        store_pops(s, std::move(ends));
    return true;
}

// One state whose dependencies may not be known yet: computes it (true), or puts them on
// `pending` (false) to be computed first.
bool Levels::compute(const LevelState& s, std::vector<LevelState>& pending) {
    std::uint8_t byte = block_[s.pos];
    const Opcode& op = opcode(byte);
    bool top = s.level == Level::top;
    switch (op.kind) {
    case Kind::one_or_two:
        return compute_choice(s, pending);
    case Kind::loop_begin:
        if (s.pos + kLoopBeginSize > span_.end) break;
        return compute_loop(s, pending);
    case Kind::loop_exit: {
        if (s.level != Level::open || s.pos + kLoopExitSize > span_.end ||
            block_[s.pos + 1] != std::uint8_t(s.value + 1u))
            break;
        std::int32_t to = formats::load_u16le(&block_[s.pos + 2]);
        if (to < s.pos + kLoopExitSize + 1 || to > span_.end) break;
        LevelState after =
            settle(s.pos + kLoopExitSize, Level::exited, std::uint16_t(to), s.passed);
        if (!ready(after)) {
            pending.push_back(after);
            return false;
        }
        store_pops(s, pops(after));
        return true;
    }
    case Kind::loop_end:
        if (top || (s.level == Level::exited && s.value != s.pos + 1)) break;
        leaf(s, kImpossible, {{s.pos + 1, s.passed, 0}});
        return true;
    case Kind::channel_end:
        leaf(s, top && s.pos + 1 == span_.end ? 0 : kImpossible, {});
        return true;
    case Kind::channel_jump:
        leaf(s, top && s.pos + kChannelJumpSize == span_.end && s.passed ? 0 : kImpossible, {});
        return true;
    default:
        break;
    }
    leaf(s, kImpossible, {});
    return true;
}

bool Levels::reaches(const Pops& pops, const Pop& goal, std::uint8_t budget) {
    for (const Pop& p : pops)
        if (p.pos == goal.pos && p.passed == goal.passed && p.need <= budget) return true;
    return false;
}

// Follows a reading of the outermost level to the channel's end, choosing as the
// evaluation allows.
void Levels::walk_top(LevelState s, LevelReading& reading) const {
    for (;;) {
        const Opcode& op = opcode(block_[s.pos]);
        if (op.kind == Kind::one_or_two) {
            LevelState one = settle(s.pos + 2, s.level, s.value, s.passed);
            if (need(one) == kImpossible) reading.two_argument_positions.push_back(s.pos);
            s = need(one) != kImpossible ? one : settle(s.pos + 3, s.level, s.value, s.passed);
        } else if (op.kind == Kind::loop_begin) {
            LevelState inner =
                settle(s.pos + kLoopBeginSize, Level::open, block_[s.pos + 1], s.passed);
            for (const Pop& end : pops(inner)) {
                LevelState after = settle(end.pos, s.level, s.value, end.passed);
                if (end.need + 1 > kMaxLoopDepth || need(after) == kImpossible) continue;
                walk_level(inner, end, reading);
                s = after;
                break;
            }
        } else {
            if (op.kind == Kind::channel_jump) reading.loop_point = target_;
            return;
        }
    }
}

// Follows a reading of one loop block's level to the given end within its nesting budget.
void Levels::walk_level(LevelState s, Pop goal, LevelReading& reading) const {
    for (;;) {
        const Opcode& op = opcode(block_[s.pos]);
        if (op.kind == Kind::one_or_two) {
            LevelState one = settle(s.pos + 2, s.level, s.value, s.passed);
            bool take_one = reaches(pops(one), goal, goal.need);
            if (!take_one) reading.two_argument_positions.push_back(s.pos);
            s = take_one ? one : settle(s.pos + 3, s.level, s.value, s.passed);
        } else if (op.kind == Kind::loop_begin) {
            LevelState inner =
                settle(s.pos + kLoopBeginSize, Level::open, block_[s.pos + 1], s.passed);
            for (const Pop& end : pops(inner)) {
                LevelState after = settle(end.pos, s.level, s.value, end.passed);
                if (end.need + 1 > goal.need || !reaches(pops(after), goal, goal.need)) continue;
                walk_level(inner, end, reading);
                s = after;
                break;
            }
        } else if (op.kind == Kind::loop_exit) {
            s = settle(s.pos + kLoopExitSize, Level::exited,
                       formats::load_u16le(&block_[s.pos + 2]), s.passed);
        } else {
            return; // the loop end that gives `goal`
        }
    }
}

LevelReading Levels::run() {
    LevelReading reading;
    LevelState start = settle(span_.begin, Level::top, 0, false);
    if (!evaluate(start)) {
        reading.status = LevelReading::Status::too_much;
    } else if (need(start) != kImpossible) {
        reading.status = LevelReading::Status::found;
        walk_top(start, reading);
    }
    reading.work = work_;
    return reading;
}

} // namespace

LevelReading read_by_levels(std::span<const std::uint8_t> block, Span span) {
    return Levels(block, span).run();
}

} // namespace decompiler
