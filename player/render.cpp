/*
 * Renders a song to interleaved 16-bit stereo, a buffer at a time. Renderer::make reads the song
 * once in full through survey() to learn its length, its fade and what it cannot play, then
 * start_tracks() opens fresh readers for the sound itself. render() alternates between acting on
 * the earliest event and filling frames up to the next one. stretch() runs the voices, mixes them
 * and moves done_, the frame count that both the event timing and the fade depend on.
 */
#include "player/render.h"

#include "formats/brr.h"
#include "formats/brr_dsp_interpolate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>

namespace player {

namespace {

// A song that ends keys its last notes off at its end; their release falls from at most
// 0x7FF by 8 a sample, seen two samples at most after the key-off.
constexpr std::int64_t kReleaseFrames = 2 + 0x800 / 8 + 1;
// The loops of a render that fades: the channels play on until the fade is over.
constexpr int kEndlessLoops = INT_MAX / 2;
constexpr int kSemitones = 12;

// The numbers are also the priority among actions at one time, so their order must be kept.
enum Kind { kKeyOff = 0, kTempoChange = 1, kKeyOn = 2 };

std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

} // namespace

std::optional<std::uint32_t> note_pitch(const Assumptions& a, std::uint16_t pitch_word, int octave,
                                        int row) {
    // The distance in semitones from the note at which the sample sounds at its own pitch word.
    // Twelve steps up double the word, twelve down halve it.
    int steps = kSemitones * (octave - a.reference_octave) + row - a.reference_row;
    double pitch = std::round(pitch_word * std::exp2(steps / double(kSemitones)));
    // Tested while still a double, so that a huge result is refused before the conversion to an
    // integer.
    if (pitch < formats::kMinPitch || pitch > formats::kMaxPitch) return std::nullopt;
    return static_cast<std::uint32_t>(pitch);
}

VoiceVolume voice_volume(const Assumptions& a, int volume, int pan) {
    // register = X * 128 / (volume_max + 1): volume_max gives 127, half of it + 1 gives 64.
    int level = std::min(volume, a.volume_max) * 128 / (a.volume_max + 1);
    // With a pan_max of 20 and a level of 100, a pan of 5 gives left 100 and right 100 * 5 / 10 =
    // 50; 0 gives 100 and 0. pan_max must be at least 2, as half of it is the divisor.
    int half = a.pan_max / 2, p = std::min(pan, a.pan_max);
    // Linear: a side is at full level from the centre to its own end, and falls to 0 at the
    // other end.
    return {level * std::min(a.pan_max - p, half) / half, level * std::min(p, half) / half};
}

formats::VoiceSetting voice_setting(const Assumptions& a, const PlayerSample& sample,
                                    std::uint32_t pitch) {
    using EnvKind = formats::EnvelopeSetting::Kind;
    formats::VoiceSetting setting;
    setting.pitch = pitch;
    // The loop word is a byte offset from the first block. key_on() lets only samples through
    // whose word falls on a block's start, so the division loses nothing.
    setting.loop_block = sample.loop / formats::kBrrBlockSize;
    // Bit 7 of the low byte chooses between the ADSR envelope and the fixed gain setting.
    bool adsr = (sample.adsr & 0x80) != 0;
    setting.envelope = {adsr ? EnvKind::adsr : EnvKind::gain, sample.adsr, a.gain};
    return setting;
}

Renderer::Renderer(std::span<const std::uint8_t> block, const Instruments& instruments,
                   const RenderOptions& options)
    : block_(block.begin(), block.end()), instruments_(instruments), options_(options),
      clock_(options.assumptions.first_tempo, options.assumptions.tempo_num,
             options.assumptions.tempo_den) {}

io::Expected<std::unique_ptr<Renderer>> Renderer::make(std::span<const std::uint8_t> block,
                                                       const Instruments& instruments,
                                                       const RenderOptions& options) {
    // The renderer copies the block, and the song is read from that copy, because the channel
    // readers keep a span into it while rendering goes on.
    std::unique_ptr<Renderer> r(new Renderer(block, instruments, options));
    auto song = read_song_block(r->block_);
    if (!song) return song.refusal();
    if (auto surveyed = r->survey(*song); !surveyed) return surveyed.refusal();
    return r;
}

// A first reading of the song: its tempo map up to its end, its length, what it cannot play
// and whether it refuses.
io::Expected<void> Renderer::survey(const SongBlock& song) {
    channels_ = song.channels;
    const SequenceOptions sequence = options_.assumptions.sequence_options(options_.loops);
    std::vector<Tempo> tempos;
    std::int64_t end = 0;
    bool loops = false;
    for (int channel : channels_) {
        // Muted channels are read too: their tempo changes and their length shape the whole song.
        ChannelReader reader(song.data, channel, song.starts[channel], sequence);
        std::map<std::string, std::int64_t> silent;
        bool plays = options_.plays[channel];
        while (auto event = reader.next()) {
            if (event->kind == ChannelEvent::Kind::tempo)
                tempos.push_back({event->start, event->tempo, channel});
            else if (plays && event->note.start >= options_.from)
                if (auto checked = check_note(event->note, silent); !checked) return checked;
        }
        end = std::max(end, reader.time());
        // A loop on a muted channel does not make the song fade.
        loops = loops || (plays && reader.loop_point());
        if (!plays) continue;
        for (const auto& u : reader.unmodelled())
            not_played_.push_back({channel, u.token + " (0x" + hex_byte(u.opcode) + ")", u.count});
        for (const auto& [what, n] : silent) not_played_.push_back({channel, what, n});
        if (reader.cut()) cut_.push_back(*reader.cut());
    }
    // A stable sort keeps changes at one time in channel order, the order in which next_action()
    // picks them, so the survey and the playback agree on timing.
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const Tempo& a, const Tempo& b) { return a.start < b.start; });
    // A copy, so that clock_ still stands at the first tempo when rendering begins.
    TempoClock clock = clock_;
    std::int64_t first = -1;
    for (const Tempo& t : tempos) {
        // The starting point is converted before any change that lies after it is applied, while
        // the clock still has the tempo that holds there.
        if (first < 0 && t.start > options_.from) first = clock.sample(options_.from);
        if (t.start > end) break;
        clock.set_tempo(t.start, t.value);
    }
    // Without a change after the starting point, the clock's last tempo covers it. A start past
    // the end is pulled back to the end, which leaves a song of 0 frames.
    first_sample_ = first < 0 ? clock.sample(std::min(options_.from, end)) : first;
    if (options_.from > end) first_sample_ = clock.sample(end);
    std::int64_t song_frames = std::max<std::int64_t>(0, clock.sample(end) - first_sample_);
    auto fade = static_cast<std::uint64_t>(std::llround(options_.fade_seconds * kOutputRate));
    if (loops && fade > 0) fade_from_ = song_frames, fade_frames_ = fade;
    // A length given in seconds overrides all else. Otherwise a looping song gets the fade added,
    // even if that is 0, and one that ends gets 259 frames for the last releases.
    total_ = options_.seconds ? std::llround(*options_.seconds * kOutputRate)
                              : song_frames + (loops ? fade : kReleaseFrames);
    // The length above was measured with the requested loops, but with a fade the readers must go
    // on past that point or the fade would run over silence.
    start_tracks(song, loops && fade > 0 ? kEndlessLoops : options_.loops);
    return {};
}

io::Expected<void> Renderer::check_note(const Note& note,
                                        std::map<std::string, std::int64_t>& silent) {
    std::string channel = "channel " + std::to_string(note.channel + 1);
    // Counts the note and returns success: this note is silent but does not refuse the song.
    if (note.instrument < 0) return ++silent["notes before any @"], io::Expected<void>{};
    if (note.slot < 0)
        return io::refusal(io::Cause::bad_input,
                           channel + " plays instrument " + std::to_string(note.instrument) +
                               ", which has no slot: instruments are 32 to 47",
                           io::Stream::err);
    int number = instruments_.sample_of(note.slot);
    // Looked up before the sample itself, so that the recorded reason is given and not a plain "do
    // not have".
    if (auto refused = instruments_.refused.find(number); refused != instruments_.refused.end())
        return io::refusal(io::Cause::bad_input,
                           channel + " plays sample " + hex_byte(number) + ": " + refused->second,
                           io::Stream::err);
    const PlayerSample* sample = instruments_.find(number);
    if (number == 0 || sample == nullptr)
        return io::refusal(io::Cause::bad_input,
                           channel + " plays instrument " + std::to_string(note.instrument) +
                               (number == 0 ? ", whose slot holds no sample (no #WAVE names it)"
                                            : ", whose slot names sample " + hex_byte(number) +
                                                  ", which the samples do not have"),
                           io::Stream::err);
    // From here on the sample exists but makes no sound: the note is only tallied under its
    // reason. key_on() makes the same tests and leaves the voice empty, so what is reported
    // matches what is heard.
    if (auto why = sample->unplayable())
        ++silent["notes of sample " + hex_byte(number) + ", which is not playable: " + *why];
    else if (sample->pitch == 0)
        ++silent["notes of sample " + hex_byte(number) + ", whose pitch word 0 plays no pitch"];
    else if (!note_pitch(options_.assumptions, sample->pitch, note.octave, note.row))
        ++silent["notes beyond the DSP's pitch range (0x0001 to 0x3FFF)"];
    return {};
}

void Renderer::start_tracks(const SongBlock& song, int loops) {
    const SequenceOptions sequence = options_.assumptions.sequence_options(loops);
    for (int channel : channels_) {
        Track& t = tracks_[channel];
        t.reader = std::make_unique<ChannelReader>(std::span<const std::uint8_t>(block_), channel,
                                                   song.starts[channel], sequence);
        // Each track holds one event read in advance, which is what next_action() compares across
        // the channels.
        t.ahead = t.reader->next();
        t.plays = options_.plays[channel];
    }
}

// The earliest thing to do: a key-off, a tempo change or a key-on, in that order at one time.
bool Renderer::next_action(std::int64_t& units, int& track, int& kind) const {
    bool found = false;
    auto consider = [&](std::int64_t u, int k, int i) {
        // If a note ends at unit 48, where a tempo change and the next note also fall, the key-off
        // goes first, then the tempo, then the key-on. Between equal kinds the earlier channel in
        // the list wins, as the comparison is strict.
        if (!found || u < units || (u == units && k < kind))
            units = u, kind = k, track = i, found = true;
    };
    for (int i : channels_) {
        const Track& t = tracks_[i];
        // A channel can offer two actions at once, the end of its sounding note and its next
        // event.
        if (t.off) consider(*t.off, kKeyOff, i);
        if (t.ahead)
            consider(t.ahead->start,
                     t.ahead->kind == ChannelEvent::Kind::tempo ? kTempoChange : kKeyOn, i);
    }
    // When this is false, the three outputs have not been set.
    return found;
}

void Renderer::act(int track, int kind) {
    Track& t = tracks_[track];
    if (kind == kKeyOff) {
        if (t.voice) t.voice->key_off_at(t.voice->position());
        // Cleared even if no voice is left, or the same key-off would be picked again for ever.
        t.off.reset();
        return;
    }
    // Copied before the next line replaces it, and the track advances whatever becomes of the
    // event, so that render() cannot stall on it.
    ChannelEvent event = *t.ahead;
    t.ahead = t.reader->next();
    // Tempo changes count from muted channels and from before the starting point too, since later
    // times depend on them.
    if (kind == kTempoChange) return clock_.set_tempo(event.start, event.tempo);
    if (event.start < options_.from || !t.plays) return;
    key_on(t, event.note);
}

void Renderer::key_on(Track& t, const Note& note) {
    // A channel has one voice, so a new note cuts off what still sounds of the last one, its
    // release included.
    t.voice.reset();
    // Set ahead of the checks below, so a silent note still gets its key-off, which then finds no
    // voice.
    t.off = note.end();
    if (note.slot < 0) return;
    const PlayerSample* sample = instruments_.find(instruments_.sample_of(note.slot));
    if (sample == nullptr || sample->unplayable()) return;
    auto pitch = note_pitch(options_.assumptions, sample->pitch, note.octave, note.row);
    if (!pitch) return;
    t.voice.emplace(sample->blocks(), voice_setting(options_.assumptions, *sample, *pitch));
    // Volume and pan are fixed here for the whole note.
    t.volume = voice_volume(options_.assumptions, note.volume, note.pan);
}

std::size_t Renderer::render(std::span<std::int16_t> mix,
                             std::array<std::span<std::int16_t>, formats::kChannelCount>* stems) {
    // Two samples make a frame. The count is limited to what is left of the song, so a finished
    // render returns 0.
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(mix.size() / 2, total_ - done_));
    std::size_t filled = 0;
    while (filled < want) {
        std::int64_t units = 0;
        int track = 0, kind = 0;
        std::uint64_t until = total_;
        if (next_action(units, track, kind)) {
            // Anything before the starting point is due at frame 0 and is worked off before the
            // first sound. Later times use the clock as the changes so far have set it, which is
            // why actions must be taken in time order.
            std::int64_t at = units < options_.from ? 0 : clock_.sample(units) - first_sample_;
            // A due action takes no frames, so the loop looks for the next one before it fills
            // anything.
            if (at <= static_cast<std::int64_t>(done_)) {
                act(track, kind);
                continue;
            }
            until = static_cast<std::uint64_t>(at);
        }
        // With 900 frames done, an action at 1000 and 512 wanted, this fills 100, lets the action
        // run, and then fills up to 412 more.
        auto frames =
            static_cast<std::size_t>(std::min<std::uint64_t>(until - done_, want - filled));
        stretch(mix.data() + 2 * filled, stems, filled, frames);
        filled += frames;
    }
    return filled;
}

// Frames between two actions: each voice a run of its samples, then the mix of them.
void Renderer::stretch(std::int16_t* mix,
                       std::array<std::span<std::int16_t>, formats::kChannelCount>* stems,
                       std::size_t at, std::size_t frames) {
    while (frames > 0) {
        // The scratch buffers hold kStretch frames, so longer runs are cut into pieces.
        std::size_t n = std::min(frames, kStretch);
        std::array<const std::int16_t*, formats::kChannelCount> voices{};
        std::array<VoiceVolume, formats::kChannelCount> volumes{};
        int count = 0;
        std::array<int, formats::kChannelCount> channel_of{};
        for (int i : channels_) {
            Track& t = tracks_[i];
            if (!t.voice) continue;
            std::int16_t* out = voice_samples_[i].data();
            std::size_t k = t.voice->fill(std::span(out, n));
            // A short fill means that the voice has ended: it is dropped, and the rest of its run
            // is set to zero because the buffer still holds older samples.
            if (k < n) {
                t.voice.reset();
                std::fill(out + k, out + n, std::int16_t{0});
            }
            // The sounding voices are packed at the front of the arrays, so the position no longer
            // tells the channel; channel_of keeps it for the stems.
            voices[count] = out;
            volumes[count] = t.volume;
            channel_of[count++] = i;
        }
        mix_stretch(mix, n, voices, volumes, count);
        if (stems) stem_stretch(*stems, at, n, voices, volumes, channel_of, count);
        // Moved only after the mix and the stems, as both pass done_ to fade() as the number of
        // their first frame.
        done_ += n;
        mix += 2 * n;
        at += n;
        frames -= n;
    }
}

void Renderer::mix_stretch(std::int16_t* mix, std::size_t n, const VoiceRuns& voices,
                           const Volumes& volumes, int count) const {
    // A voice at a time over the run, in voice order, so that each side's sum is clamped
    // after each voice as the DSP clamps it, and the loops stay simple enough to vectorise.
    std::array<std::int32_t, kStretch> left{}, right{};
    for (int v = 0; v < count; ++v) {
        const std::int16_t* voice = voices[v];
        const int l = volumes[v].left, r = volumes[v].right;
        for (std::size_t k = 0; k < n; ++k) {
            // The moment of clamping can be heard: 30000 + 10000 is held at 32767, and adding
            // -10000 then gives 22767, where a single clamp at the end would give 30000.
            left[k] = clamp16(left[k] + ((voice[k] * l) >> kVolumeShift));
            right[k] = clamp16(right[k] + ((voice[k] * r) >> kVolumeShift));
        }
    }
    const int main = options_.assumptions.main_volume;
    for (std::size_t k = 0; k < n; ++k) {
        // The main volume is applied to the clamped sum and the result is clamped again before it
        // is narrowed to 16 bits.
        mix[2 * k] = static_cast<std::int16_t>(clamp16((left[k] * main) >> kVolumeShift));
        mix[2 * k + 1] = static_cast<std::int16_t>(clamp16((right[k] * main) >> kVolumeShift));
    }
    fade(mix, n, done_);
}

void Renderer::stem_stretch(std::array<std::span<std::int16_t>, formats::kChannelCount>& stems,
                            std::size_t at, std::size_t n,
                            const std::array<const std::int16_t*, formats::kChannelCount>& voices,
                            const std::array<VoiceVolume, formats::kChannelCount>& volumes,
                            const std::array<int, formats::kChannelCount>& channel_of,
                            int count) const {
    const int main = options_.assumptions.main_volume;
    // Cleared for each of the song's channels first, so that those without a voice hold silence.
    // Each of their spans must have room for as many samples as the mix.
    for (int i : channels_) std::fill_n(stems[i].data() + 2 * at, 2 * n, std::int16_t{0});
    for (int v = 0; v < count; ++v) {
        std::int16_t* out = stems[channel_of[v]].data() + 2 * at;
        for (std::size_t k = 0; k < n; ++k) {
            // Each voice starts from an empty sum and goes through the main volume alone. Where
            // the mix was clamped, the stems therefore need not add up to it.
            StereoSum alone;
            alone.add(voices[v][k], volumes[v]);
            alone = alone.main(main);
            out[2 * k] = static_cast<std::int16_t>(alone.left);
            out[2 * k + 1] = static_cast<std::int16_t>(alone.right);
        }
        fade(out, n, done_);
    }
}

// The fade over frames [fade_from, fade_from + fade_frames): out * (frames left) / (all),
// linear to silence, and silence after it.
void Renderer::fade(std::int16_t* frames, std::size_t n, std::uint64_t first) const {
    // Nothing to do without a fade, or when the last frame of the run lies before its start.
    if (fade_frames_ == 0 || first + n <= fade_from_) return;
    const auto all = static_cast<std::int64_t>(fade_frames_);
    for (std::size_t k = 0; k < n; ++k) {
        std::uint64_t frame = first + k;
        if (frame < fade_from_) continue;
        // With a fade of 100 frames from frame 1000, frame 1000 keeps its full level, 1050 gets
        // half, and from 1100 on the max holds the factor at 0.
        std::int64_t left = std::max<std::int64_t>(0, all - std::int64_t(frame - fade_from_));
        // The product is taken in 64 bits, so a long fade cannot overflow it.
        frames[2 * k] = static_cast<std::int16_t>(frames[2 * k] * left / all);
        frames[2 * k + 1] = static_cast<std::int16_t>(frames[2 * k + 1] * left / all);
    }
}

} // namespace player
