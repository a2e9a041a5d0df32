// A song rendered as the console's DSP would play it: a voice a channel (formats::DspVoice,
// the very voice of blockthaw --interpolate), keyed on and off at the samples the tempo map
// gives the sequence's units, mixed as the DSP mixes. The channels are read as the render
// goes, a piece at a time, so memory does not grow with the song.
#pragma once

#include "formats/dsp_voice.h"
#include "formats/spc_layout.h"
#include "io/refusal.h"
#include "player/assumptions.h"
#include "player/channel_reader.h"
#include "player/instruments.h"
#include "player/song_block.h"
#include "player/tempo_clock.h"
#include "player/voice_mix.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace player {

inline constexpr int kOutputRate = 32000;

struct RenderOptions {
    Assumptions assumptions;
    int loops = 2;
    double fade_seconds = 3;                        // after the last loop, for a song that loops
    std::optional<double> seconds;                  // the render's length, from --from on
    std::array<bool, formats::kChannelCount> plays; // --only / --mute
    std::int64_t from = 0;                          // units: the render starts here
    RenderOptions() { plays.fill(true); }
};

// What a render left out and why, for the list after it: per channel, what it counted.
struct NotPlayed {
    int channel;
    std::string what; // "%b (0xF7)", "notes of sample 05, which is cut short"
    std::int64_t count;
};

class Renderer {
  public:
    // Refused: an instrument slot a played note selects that holds no sample of the set, an
    // instrument id outside 32..47.
    static io::Expected<std::unique_ptr<Renderer>> make(std::span<const std::uint8_t> block,
                                                        const Instruments& instruments,
                                                        const RenderOptions& options);

    std::uint64_t length() const { return total_; } // output frames
    // The next frames: mix[2 i], mix[2 i + 1] for frame i, and each channel alone in its
    // stem when stems is given (each of its 8 spans as long as mix). Gives the frames filled.
    std::size_t
    render(std::span<std::int16_t> mix,
           std::array<std::span<std::int16_t>, formats::kChannelCount>* stems = nullptr);
    std::uint64_t rendered() const { return done_; }
    const std::vector<NotPlayed>& not_played() const { return not_played_; }
    const std::vector<std::string>& cut() const { return cut_; }
    std::vector<int> channels() const { return channels_; }

  private:
    struct Track {
        std::unique_ptr<ChannelReader> reader;
        std::optional<ChannelEvent> ahead;
        std::optional<std::int64_t> off; // units of the sounding note's key-off
        std::optional<formats::DspVoice> voice;
        VoiceVolume volume;
        bool plays = true;
    };
    Renderer(std::span<const std::uint8_t> block, const Instruments& instruments,
             const RenderOptions& options);
    io::Expected<void> survey(const SongBlock& song);
    io::Expected<void> check_note(const Note& note, std::map<std::string, std::int64_t>& silent);
    void start_tracks(const SongBlock& song, int loops);
    bool next_action(std::int64_t& units, int& track, int& kind) const;
    void act(int track, int kind);
    void key_on(Track& t, const Note& note);
    using Stems = std::array<std::span<std::int16_t>, formats::kChannelCount>;
    using VoiceRuns = std::array<const std::int16_t*, formats::kChannelCount>;
    using Volumes = std::array<VoiceVolume, formats::kChannelCount>;
    void stretch(std::int16_t* mix, Stems* stems, std::size_t at, std::size_t frames);
    void mix_stretch(std::int16_t* mix, std::size_t n, const VoiceRuns& voices,
                     const Volumes& volumes, int count) const;
    void stem_stretch(Stems& stems, std::size_t at, std::size_t n, const VoiceRuns& voices,
                      const Volumes& volumes,
                      const std::array<int, formats::kChannelCount>& channel_of, int count) const;
    void fade(std::int16_t* frames, std::size_t n, std::uint64_t first) const;

    static constexpr std::size_t kStretch = 256; // voice samples rendered at a time
    std::array<std::array<std::int16_t, kStretch>, formats::kChannelCount> voice_samples_{};

    std::vector<std::uint8_t> block_;
    Instruments instruments_;
    RenderOptions options_;
    std::vector<int> channels_;
    std::array<Track, formats::kChannelCount> tracks_;
    TempoClock clock_;
    std::int64_t first_sample_ = 0; // the song's sample at which the render starts
    std::uint64_t total_ = 0, done_ = 0;
    std::uint64_t fade_from_ = 0, fade_frames_ = 0;
    std::vector<NotPlayed> not_played_;
    std::vector<std::string> cut_;
};

// The DSP pitch of a note under the assumptions: the sample's pitch word at the reference
// note, equal-tempered from there, within 1..0x3FFF (nothing when it had to be clamped).
std::optional<std::uint32_t> note_pitch(const Assumptions& a, std::uint16_t pitch_word, int octave,
                                        int row);
// The voice's registers for v X and p X under the assumptions.
VoiceVolume voice_volume(const Assumptions& a, int volume, int pan);
// The voice setting a note of this sample starts (key-off left to the render).
formats::VoiceSetting voice_setting(const Assumptions& a, const PlayerSample& sample,
                                    std::uint32_t pitch);

} // namespace player
