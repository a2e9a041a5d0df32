/*
 * Settles the player's assumptions and then prints them, renders the song to WAV files or hands it
 * over to be written as MIDI. A render makes its checks before it creates a file, streams the
 * sound through one sink for each output, and publishes the files together only once the whole
 * render has succeeded. A refusal at any step goes back to the caller as the outcome.
 */
#include "soundtrack/play.h"

#include "soundtrack/midi.h"
#include "soundtrack/play_settings.h"
#include "soundtrack/play_source.h"

#include "io/output_file.h"
#include "io/output_set.h"
#include "io/text_format.h"
#include "player/wav_out.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <unistd.h>

namespace soundtrack {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kProgressAfterFrames = player::kOutputRate; // a render over a second

// The path and the system's error number travel in the refusal beside the text, which names only
// the path.
io::Refusal unwritable(const std::string& path, int error) {
    return io::refusal(io::Cause::unwritable,
                       io::format("soundtrack: cannot write '%s'\n", path.c_str()), path, error,
                       io::Stream::err);
}

// A refusal of the player's, said as the program's.
io::Refusal ours(io::Refusal refusal) {
    refusal.message = "soundtrack: " + refusal.message + "\n";
    return refusal;
}

// Without a source this reads just the manifest's play settings, so that the assumptions can be
// shown without loading a song. With neither source nor manifest, only the command line's settings
// apply.
io::Expected<player::Assumptions> run_assumptions(const Settings& s, const PlaySource* source) {
    if (source != nullptr) return assumptions_of(s, source->play, source->manifest);
    if (s.manifest.empty()) return assumptions_of(s, {}, {});
    auto play = manifest_play(s.manifest);
    if (!play) return play.refusal();
    return assumptions_of(s, *play, s.manifest);
}

// The samples whose pointer leads outside the image may not be played.
void refuse_outside(PlaySource& source) {
    // Must run before the renderer or the MIDI writer is given the instruments, since the mark is
    // made in them.
    for (int number : source.samples_outside)
        source.instruments.refused[number] = "its pointer leads outside the image";
}

// The mix and the stems, each written whole or not at all; the mix on standard output for -o -.
class Outputs {
  public:
    // Used in the order create, render, publish. The object keeps references to the settings and
    // the stream, and the sinks point back to it, so it must stay in place until the render is
    // done.
    Outputs(const Settings& s, std::ostream& out) : s_(s), out_(out) {}

    io::Expected<void> create(const std::vector<int>& channels, player::WavSinks& sinks);
    io::Expected<void> publish();
    // Has something to tell only after the sink of a file has returned false; until then the path
    // is empty and the error 0.
    io::Refusal failed() const { return unwritable(failed_path_, failed_error_); }

  private:
    player::WavSink sink_for(io::PendingFile& file);

    const Settings& s_;
    std::ostream& out_;
    // A deque, because each sink holds a reference to its file and emplace_back on a deque leaves
    // references to the earlier elements valid.
    std::deque<io::PendingFile> files_;
    std::string failed_path_;
    int failed_error_ = 0;
};

player::WavSink Outputs::sink_for(io::PendingFile& file) {
    // A sink can only answer yes or no, so the path and the error are kept in the object for
    // failed() to report.
    return [this, &file](std::span<const std::uint8_t> bytes) {
        io::OutputResult done = file.write(bytes);
        if (!done) failed_path_ = file.target(), failed_error_ = done.failure->error;
        return bool(done);
    };
}

// Lists the mix first and then the stems in the order of channels; the sinks below are handed out
// in that same order, so the two must change together.
io::Expected<void> Outputs::create(const std::vector<int>& channels, player::WavSinks& sinks) {
    std::vector<std::string> paths;
    if (s_.output != "-") paths.push_back(s_.output);
    if (s_.stems) {
        std::error_code error;
        fs::create_directories(*s_.stems, error);
        // Channels count from 0 here and from 1 in the names: channel 0 goes to channel-1.wav.
        for (int channel : channels)
            paths.push_back(
                (fs::path(*s_.stems) / io::format("channel-%d.wav", channel + 1)).string());
    }
    // Each file is created before any sink exists, so a path that cannot be written is refused
    // before time is spent on the render.
    for (const std::string& path : paths) {
        io::PendingFile& file = files_.emplace_back();
        if (auto done = file.create(path, io::PendingFile::Sync::deferred); !done)
            return unwritable(path, done.failure->error);
    }
    // Walks files_ in step with paths. With channels 0 and 2 and a named output, file 0 is the mix
    // and files 1 and 2 are the stems; with -o - the mix has no file and the stems are files 0 and
    // 1.
    std::size_t next = 0;
    if (s_.output == "-") {
        sinks.mix = [this](std::span<const std::uint8_t> bytes) {
            out_.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            return bool(out_);
        };
    } else {
        sinks.mix = sink_for(files_[next++]);
    }
    if (s_.stems)
        for (int channel : channels) sinks.stems[channel] = sink_for(files_[next++]);
    return {};
}

// Finishes every file before the first is published, so that an error in finishing one leaves none
// of them in place.
io::Expected<void> Outputs::publish() {
    std::vector<io::PendingFile*> set;
    for (io::PendingFile& file : files_) {
        if (auto done = file.finish(); !done) return unwritable(file.target(), done.failure->error);
        set.push_back(&file);
    }
    // With -o - and no stems there is no file to publish.
    if (set.empty()) return {};
    // The result is the failure, if there was one: an empty value means success, the reverse of
    // the checks above. Its file member is an index into set.
    auto failed = io::publish_set(set, false);
    if (!failed) return {};
    return unwritable(set[failed->file]->target(), failed->failure.error);
}

// "soundtrack: rendering 12.0 of 180.0 seconds" on a terminal, rewritten in place.
std::function<void(std::uint64_t)> progress_line(const Settings& s, std::uint64_t total,
                                                 std::ostream& err) {
    // An empty function stands for no progress line: when quiet, for a render of a second or less,
    // or when standard error is no terminal.
    if (s.quiet || total <= kProgressAfterFrames || isatty(STDERR_FILENO) == 0) return {};
    return
        [&err, total, last = std::chrono::steady_clock::time_point{}](std::uint64_t done) mutable {
            auto now = std::chrono::steady_clock::now();
            // Writes at most every 200 milliseconds, except for the last call, which must get
            // through because it ends the line with a newline. At 32000 frames to the second,
            // 384000 frames read as 12.0.
            if (done < total && now - last < std::chrono::milliseconds(200)) return;
            last = now;
            err << io::format("\rsoundtrack: rendering %.1f of %.1f seconds", done / 32000.0,
                              total / 32000.0)
                << (done == total ? "\n" : "") << std::flush;
        };
}

io::Outcome render(const Settings& s, const PlaySource& source,
                   const player::RenderOptions& options, std::ostream& out, std::ostream& err) {
    auto renderer = player::Renderer::make(source.block, source.instruments, options);
    if (!renderer) return ours(renderer.refusal());
    player::Renderer& r = **renderer;
    // Known as soon as the renderer is made, so --strict can refuse before any output is created.
    std::string not_played = not_played_text(r.not_played(), r.cut());
    if (s.strict && !not_played.empty())
        return io::refusal(io::Cause::bad_input,
                           not_played + "soundtrack: --strict: the song holds what the player "
                                        "does not play; nothing written\n",
                           io::Stream::err);
    // Needed even when --seconds is given: that option takes up to 36000 seconds, which is 10
    // hours and more than the 9.3 that fit.
    if (r.length() > player::kMostWavFrames)
        return io::refusal(io::Cause::bad_input,
                           "soundtrack: the render would be longer than a WAV file holds (9.3 "
                           "hours); give --seconds\n",
                           io::Stream::err);
    // From here on files are created, so refusals that need no output belong above.
    Outputs outputs(s, out);
    player::WavSinks sinks;
    if (auto created = outputs.create(r.channels(), sinks); !created) return created.refusal();
    if (!player::render_wav(r, sinks, progress_line(s, r.length(), err)))
        return s.output == "-" ? io::refusal(io::Cause::unwritable,
                                             "soundtrack: cannot write the WAV data to standard "
                                             "output\n",
                                             io::Stream::err)
                               : outputs.failed();
    // Reached only after a complete render; a failed one has returned without publishing.
    if (auto published = outputs.publish(); !published) return published.refusal();
    // Told last, so that it follows the progress line instead of breaking into it.
    err << not_played;
    return io::kSuccess;
}

} // namespace

io::Outcome play_music(const Settings& s, std::ostream& out, std::ostream& err) {
    // Answers before the source is read, so no song needs to be loaded.
    if (s.assumptions) {
        auto a = run_assumptions(s, nullptr);
        if (!a) return a.refusal();
        out << player::assumptions_text(*a);
        return io::kSuccess;
    }
    auto source = play_source(s, err);
    if (!source) return source.refusal();
    refuse_outside(*source);
    auto a = run_assumptions(s, &*source);
    if (!a) return a.refusal();
    // The score goes along because --from may name a line and column in it.
    auto options = render_options(s, *a, source->score);
    if (!options) return options.refusal();
    if (s.command == Command::midi) return write_midi(s, *source, *options, out, err);
    return render(s, *source, *options, out, err);
}

} // namespace soundtrack
