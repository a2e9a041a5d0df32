// One channel's byte code, played through as the driver plays it, an instruction at a time:
// it gives the channel's notes and tempo changes in time order, one at a time, so that a
// renderer of any length holds only the channel's state, never the whole stream.
#pragma once

#include "player/sequence.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace player {

struct ChannelEvent {
    enum class Kind : std::uint8_t { note, tempo } kind;
    std::int64_t start;
    Note note{};   // kind note
    int tempo = 0; // kind tempo
};

// What the channel holds at a time: the state a render started there begins with.
struct ChannelState {
    int octave;
    int slot = -1;
    int instrument = -1;
    int volume;
    int pan;
};

class ChannelReader {
  public:
    ChannelReader(std::span<const std::uint8_t> block, int channel, std::size_t start,
                  const SequenceOptions& options);

    // The channel's next event, or nothing once it has stopped.
    std::optional<ChannelEvent> next();

    int channel() const { return channel_; }
    std::int64_t time() const { return time_; } // units read so far
    const ChannelState& state() const { return state_; }
    bool stopped() const { return stopped_; }
    // After it stopped: what was counted and where it looped.
    std::vector<Unmodelled> unmodelled() const;
    std::optional<LoopPoint> loop_point() const;
    const std::optional<std::string>& cut() const { return cut_; }
    // The units at which the channel first reaches the instruction at pos (watched from now).
    void watch(std::size_t pos) { watch_ = pos; }
    std::optional<std::int64_t> arrival() const { return arrival_; }

  private:
    struct Frame {
        std::size_t body; // the first byte after the loop begin
        int passes;       // in all
        int pass;         // the pass under way, from 1
    };

    void step();
    void play_note(std::uint8_t byte);
    void run_command(std::uint8_t op, std::size_t pos, int size);
    void begin_loop(std::size_t pos);
    void exit_loop(std::size_t pos);
    void end_loop();
    void jump(std::size_t pos);
    void flush();
    void stop(std::optional<std::string> why = std::nullopt);
    void count(std::uint8_t op, std::string token);
    std::uint8_t at(std::size_t pos) const { return block_[pos]; }
    bool inside(std::size_t pos, int size) const { return pos + size <= block_.size(); }
    std::size_t find_loop_point(std::size_t start) const;

    std::span<const std::uint8_t> block_;
    int channel_;
    SequenceOptions options_;
    std::size_t pos_;
    std::int64_t time_ = 0;
    ChannelState state_;
    std::vector<Frame> loops_;
    std::optional<Note> pending_; // a note whose ties are still being read
    std::deque<ChannelEvent> ready_;
    bool stopped_ = false;
    std::optional<std::string> cut_;
    std::int64_t idle_steps_ = 0; // instructions read since time last moved

    std::optional<std::size_t> watch_;
    std::optional<std::int64_t> arrival_;
    std::size_t loop_target_ = 0; // 0: the channel has no loop point
    std::optional<std::int64_t> loop_start_;
    std::vector<std::int64_t> jumps_;
    std::map<std::pair<std::uint8_t, std::string>, std::int64_t> counts_;
};

} // namespace player
