#include "encoder/audio_input.h"

#include "encoder/shared_library.h"
#include "io/file_io.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>

namespace encoder {

namespace {

// Frames read at a time: a fixed buffer, whatever the input claims to hold.
constexpr std::size_t kChunkFrames = 4096;
// libsndfile's doubles from integer samples are scaled so that 16-bit values are n / 32768.
constexpr double kSixteenBitScale = 32768.0;

// Where libsndfile reads from: an open file or bytes in memory, behind its virtual I/O.
class Source {
  public:
    virtual ~Source() = default;
    virtual sf_count_t length() = 0;
    virtual sf_count_t seek(sf_count_t offset, int whence) = 0;
    virtual sf_count_t read(void* into, sf_count_t count) = 0;
    virtual sf_count_t tell() = 0;
};

class MemorySource : public Source {
  public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    sf_count_t length() override { return static_cast<sf_count_t>(bytes_.size()); }
    // As a file seeks: past the end is a position (where a read gives nothing), before the
    // start is a failure that leaves the position where it was. The reader seeks to where a
    // header says a chunk ends, which in a cut file lies past the end.
    sf_count_t seek(sf_count_t offset, int whence) override {
        sf_count_t base = whence == SEEK_CUR ? at_ : whence == SEEK_END ? length() : 0;
        if (offset < -base || offset > std::numeric_limits<sf_count_t>::max() - base) return -1;
        at_ = base + offset;
        return at_;
    }
    sf_count_t read(void* into, sf_count_t count) override {
        sf_count_t got = std::clamp<sf_count_t>(length() - at_, 0, std::max<sf_count_t>(count, 0));
        if (got > 0) std::copy_n(bytes_.data() + at_, got, static_cast<std::uint8_t*>(into));
        at_ += got;
        return got;
    }
    sf_count_t tell() override { return at_; }

  private:
    std::span<const std::uint8_t> bytes_;
    sf_count_t at_ = 0;
};

class FileSource : public Source {
  public:
    explicit FileSource(std::FILE* fp) : fp_(fp) {}
    sf_count_t length() override {
        off_t here = ftello(fp_);
        if (here < 0 || fseeko(fp_, 0, SEEK_END) != 0) return -1;
        off_t end = ftello(fp_);
        return fseeko(fp_, here, SEEK_SET) == 0 ? end : -1;
    }
    sf_count_t seek(sf_count_t offset, int whence) override {
        return fseeko(fp_, offset, whence) == 0 ? ftello(fp_) : -1;
    }
    sf_count_t read(void* into, sf_count_t count) override {
        if (count <= 0) return 0;
        std::size_t got = std::fread(into, 1, static_cast<std::size_t>(count), fp_);
        if (got < static_cast<std::size_t>(count) && std::ferror(fp_))
            error = errno != 0 ? errno : EIO;
        return static_cast<sf_count_t>(got);
    }
    sf_count_t tell() override { return ftello(fp_); }
    int error = 0; // the errno of the read that failed; 0 while none has

  private:
    std::FILE* fp_;
};

Source& source(void* user) {
    return *static_cast<Source*>(user);
}

// The few functions of libsndfile that reading takes, loaded for the run that reads.
struct Sndfile {
    SharedLibrary library{kSndfileSoname};
    decltype(&sf_open_virtual) open_virtual = nullptr;
    decltype(&sf_strerror) strerror = nullptr;
    decltype(&sf_close) close = nullptr;
    decltype(&sf_command) command = nullptr;
    decltype(&sf_readf_double) readf_double = nullptr;

    Sndfile() {
        library.bind(open_virtual, "sf_open_virtual");
        library.bind(strerror, "sf_strerror");
        library.bind(close, "sf_close");
        library.bind(command, "sf_command");
        library.bind(readf_double, "sf_readf_double");
    }
};

SF_VIRTUAL_IO virtual_io() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) { return source(user).length(); };
    io.seek = [](sf_count_t offset, int whence, void* user) {
        return source(user).seek(offset, whence);
    };
    io.read = [](void* into, sf_count_t count, void* user) {
        return source(user).read(into, count);
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* user) { return source(user).tell(); };
    return io;
}

std::string format_name(const Sndfile& sf, SNDFILE* file, int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf.command(file, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr)
        return "";
    return info.name;
}

// The mean of one frame's channels at 16 bits, rounded; beyond full scale it is clipped,
// and what is no number (a float file may hold one) is silence.
std::int16_t mix_down(const double* frame, int channels) {
    double sum = 0;
    for (int c = 0; c < channels; ++c) sum += frame[c];
    double value = sum / channels * kSixteenBitScale;
    if (!std::isfinite(value)) return 0;
    value = std::clamp(value, double(std::numeric_limits<std::int16_t>::min()),
                       double(std::numeric_limits<std::int16_t>::max()));
    return static_cast<std::int16_t>(std::lround(value));
}

void read_frames(const Sndfile& sf, SNDFILE* file, std::size_t max_frames, AudioInput& input) {
    std::vector<double> chunk(kChunkFrames * static_cast<std::size_t>(input.channels));
    while (input.samples.size() < max_frames) {
        std::size_t wanted = std::min(kChunkFrames, max_frames - input.samples.size());
        sf_count_t got = sf.readf_double(file, chunk.data(), static_cast<sf_count_t>(wanted));
        if (got <= 0) break;
        for (sf_count_t f = 0; f < got; ++f)
            input.samples.push_back(
                mix_down(&chunk[std::size_t(f) * input.channels], input.channels));
    }
}

AudioInput read_source(Source& from, std::size_t max_frames) {
    AudioInput input;
    Sndfile sf;
    if (!sf.library) {
        input.status = AudioStatus::no_library;
        input.reason = sf.library.error();
        return input;
    }
    SF_VIRTUAL_IO io = virtual_io();
    SF_INFO info{};
    SNDFILE* file = sf.open_virtual(&io, SFM_READ, &info, &from);
    if (file == nullptr || info.channels <= 0 || info.samplerate <= 0) {
        input.status = AudioStatus::unreadable;
        input.reason = sf.strerror(file);
        if (file != nullptr) sf.close(file);
        return input;
    }
    input.channels = info.channels;
    input.sample_rate = static_cast<std::uint32_t>(info.samplerate);
    input.format = format_name(sf, file, info.format & SF_FORMAT_TYPEMASK);
    input.subtype = format_name(sf, file, info.format & SF_FORMAT_SUBMASK);
    input.sixteen_bit = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    if (input.channels > kMaxAudioChannels)
        input.status = AudioStatus::too_many_channels;
    else
        read_frames(sf, file, max_frames, input);
    sf.close(file);
    return input;
}

} // namespace

AudioInput read_audio(std::span<const std::uint8_t> bytes, std::size_t max_frames) {
    MemorySource from(bytes);
    return read_source(from, max_frames);
}

AudioInput read_audio(io::File& file, std::size_t max_frames) {
    FileSource from(file.get());
    AudioInput failed;
    failed.status = AudioStatus::read_failed;
    if (from.seek(0, SEEK_SET) != 0) {
        failed.error = errno;
        return failed;
    }
    AudioInput input = read_source(from, max_frames);
    failed.error = from.error;
    return from.error != 0 ? failed : input;
}

std::string conversion_text(const AudioInput& input) {
    std::string text = "Converted " + input.format;
    if (!input.subtype.empty()) text += ", " + input.subtype;
    text += ", " + std::to_string(input.channels) +
            (input.channels == 1 ? " channel at " : " channels at ") +
            std::to_string(input.sample_rate) + " Hz:";
    if (input.channels > 1) text += " mixed down to mono,";
    text += input.sixteen_bit ? " 16-bit samples as they are\n" : " rounded to 16 bits\n";
    return text;
}

} // namespace encoder
