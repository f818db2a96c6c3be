// FFmpeg-backed audio work: segment merging, audio extraction and duration probing.
// All FFmpeg code of the host lives in this file.

#include "tess/host/audio_tools.hpp"

#include "tess/host/host_error.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace tess::host {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// FFmpeg's log level is one setting for the whole process, so it is set a single time, and the
// once flag also covers first calls that arrive on several threads together. The public entry
// points call this before they touch FFmpeg.
void quietFfmpeg() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

// The buffer starts zeroed and av_strerror writes a generic text for codes it does not know, so
// the result is a terminated string either way.
std::string avText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// A failure inside this file; the public functions turn it into a HostError with their own code.
struct AvFailure : std::runtime_error {
    // The text is a phrase without a subject, such as "is not a readable media file", because the
    // callers put the path or the segment number in front of it. An avError of 0 means that no
    // FFmpeg code belongs to the failure, and pathDetails then leaves it out.
    explicit AvFailure(const std::string& what, int av = 0) : std::runtime_error(what), avError(av) {}
    int avError;
};

// Its own type lets callers word a missing track differently from a damaged file. As it derives
// from AvFailure, its handler has to stand before the AvFailure one.
struct NoAudioTrack : AvFailure {
    NoAudioTrack() : AvFailure("No audio track found") {}
};

// FFmpeg's close and free functions mostly take the address of the pointer in order to null it.
// Here they null only the deleter's own copy, which is harmless because unique_ptr has already let
// go of it.
struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
struct SwrFreer {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;
struct FifoFreer {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFreer>;
struct ParamsFreer {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using ParamsPtr = std::unique_ptr<AVCodecParameters, ParamsFreer>;

// Running out of memory is reported as bad_alloc and not as AvFailure, so it passes through the
// handlers that turn an AvFailure into a HostError.
PacketPtr newPacket() {
    PacketPtr p(av_packet_alloc());
    if (!p) throw std::bad_alloc();
    return p;
}
FramePtr newFrame() {
    FramePtr f(av_frame_alloc());
    if (!f) throw std::bad_alloc();
    return f;
}

struct AudioInput {
    InputPtr fmt;
    // Borrowed from fmt and valid only while fmt lives. Moving the struct keeps it valid, since
    // the format context itself stays where it is on the heap.
    AVStream* stream = nullptr;
};

// Opens the file, reads enough of it to know its streams and picks the one audio stream FFmpeg
// rates best; further audio tracks are ignored. Whoever gets the result can rely on a positive
// sample rate and channel count, which the time bases and bit rate sums below need.
AudioInput openAudioInput(const fs::path& path) {
    std::error_code ec;
    // With the error_code overload a path that cannot be examined counts as "not a file" instead
    // of raising a filesystem_error, which callers here do not translate.
    if (!fs::is_regular_file(path, ec)) throw AvFailure("does not exist or is not a file");
    AVFormatContext* raw = nullptr;
    // On failure avformat_open_input frees the context itself, so raw is handed to the owning
    // pointer only after the check.
    int err = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (err < 0) throw AvFailure("is not a readable media file (" + avText(err) + ")", err);
    AudioInput in;
    in.fmt.reset(raw);
    err = avformat_find_stream_info(raw, nullptr);
    if (err < 0) throw AvFailure("is not a readable media file (" + avText(err) + ")", err);
    int index = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) throw NoAudioTrack();
    in.stream = raw->streams[index];
    if (in.stream->codecpar->sample_rate <= 0 || in.stream->codecpar->ch_layout.nb_channels <= 0)
        throw AvFailure("has an audio track without sample rate or channels");
    return in;
}

// A deep copy, extradata included, so the parameters outlive the input they came from.
// extractAudioTrack relies on this: its AudioInput is a temporary that is closed at the end of the
// same statement.
ParamsPtr paramsOf(const AudioInput& in) {
    ParamsPtr p(avcodec_parameters_alloc());
    if (!p || avcodec_parameters_copy(p.get(), in.stream->codecpar) < 0) throw std::bad_alloc();
    return p;
}

CodecPtr openDecoder(const AVStream* st) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) throw AvFailure("uses an audio codec this host cannot decode");
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) throw std::bad_alloc();
    int err = avcodec_parameters_to_context(ctx.get(), st->codecpar);
    if (err < 0) throw AvFailure("has unusable audio parameters (" + avText(err) + ")", err);
    // avcodec_parameters_to_context does not carry the time base over. decodeAudio needs it to
    // turn a packet duration into a number of samples.
    ctx->pkt_timebase = st->time_base;
    // Some files give only a number of channels without saying which they are. The default layout
    // for that number is assumed, for example stereo for 2.
    if (ctx->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&ctx->ch_layout, ctx->ch_layout.nb_channels);
    err = avcodec_open2(ctx.get(), codec, nullptr);
    if (err < 0) throw AvFailure("cannot be decoded (" + avText(err) + ")", err);
    return ctx;
}

// Reads every packet of the input's audio stream (`onPacket`), or decodes them (`onFrame`).
// Read and decode errors throw: a damaged file is never passed off as a short one.
template <class OnPacket>
void readAudioPackets(AudioInput& in, OnPacket&& onPacket) {
    // One packet is reused for the whole file and cleared after each callback, so a callback that
    // wants to keep the data must take its own reference, as AacFileWriter::finish does.
    PacketPtr pkt = newPacket();
    for (;;) {
        int err = av_read_frame(in.fmt.get(), pkt.get());
        // This is the only way out of the loop without an exception, so a normal return means that
        // the file was read to its end.
        if (err == AVERROR_EOF) break;
        if (err < 0) throw AvFailure("could not be read to its end (" + avText(err) + ")", err);
        if (pkt->stream_index == in.stream->index) {
            if (pkt->flags & AV_PKT_FLAG_CORRUPT) throw AvFailure("holds damaged audio data");
            onPacket(pkt.get());
        }
        // Packets of other streams need this as well, since av_read_frame hands over a new
        // reference each time.
        av_packet_unref(pkt.get());
    }
}

// Feeds the decoder packet by packet and hands each decoded frame to onFrame, which may use it
// only during the call. All waiting frames are fetched after each packet, so the decoder has room
// when the next one is sent.
template <class OnFrame>
void decodeAudio(AudioInput& in, OnFrame&& onFrame) {
    CodecPtr dec = openDecoder(in.stream);
    FramePtr frame = newFrame();
    auto drain = [&] {
        for (;;) {
            int err = avcodec_receive_frame(dec.get(), frame.get());
            // EAGAIN means that the decoder wants another packet, and EOF that it has been flushed
            // and is empty. Both end this round normally.
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
            if (err < 0) throw AvFailure("holds audio that cannot be decoded (" + avText(err) + ")", err);
            // A frame plays only as long as its packet lasts: the encoder's padding after the
            // last real sample is not audio.
            if (frame->pkt_duration > 0 && frame->sample_rate > 0) {
                // The duration is in packet ticks and the frame length in samples, hence the
                // rescaling. A last packet lasting 500 ticks of 1/48000 s in a 48000 Hz stream
                // gives 500, so a decoded frame of 1024 samples is cut to 500.
                const int64_t playable =
                    av_rescale_q(frame->pkt_duration, dec->pkt_timebase, AVRational{1, frame->sample_rate});
                // This only ever shortens a frame. A duration that rounds to 0 samples is not
                // used, and one longer than the frame adds nothing.
                if (playable > 0 && playable < frame->nb_samples) frame->nb_samples = int(playable);
            }
            onFrame(frame.get());
            av_frame_unref(frame.get());
        }
    };
    readAudioPackets(in, [&](AVPacket* pkt) {
        int err = avcodec_send_packet(dec.get(), pkt);
        if (err < 0) throw AvFailure("holds audio that cannot be decoded (" + avText(err) + ")", err);
        drain();
    });
    // A null packet tells the decoder that the input has ended. It then releases the frames it was
    // still holding back, and the last drain collects them.
    avcodec_send_packet(dec.get(), nullptr);
    drain();
}

// Turns 6 random bytes into 12 hex digits, high half first, so the byte 0xa7 becomes "a7". The
// suffix keeps two writers of the same output from sharing a part file.
std::string randomSuffix() {
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) throw AvFailure("no randomness");
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

// Chooses the container by the file extension. A null result means that the extension belongs to
// an audio-capable container that is not known to accept AAC; checkOutputPath turns that into an
// argument error before any OutputFile is made. An unknown extension, or one of a format without
// audio, falls back to the .m4a container.
const AVOutputFormat* outputFormatFor(const fs::path& output) {
    const AVOutputFormat* guessed = av_guess_format(nullptr, output.c_str(), nullptr);
    if (guessed && guessed->audio_codec != AV_CODEC_ID_NONE) {
        // Only 1 means yes. The query answers 0 for no and a negative code when the format does
        // not say, and both are refused.
        if (avformat_query_codec(guessed, AV_CODEC_ID_AAC, FF_COMPLIANCE_NORMAL) == 1) return guessed;
        return nullptr;
    }
    return av_guess_format("ipod", nullptr, nullptr); // .m4a
}

// The file being written: a hidden part file beside the final path, renamed over it on finish()
// and removed when the writer is dropped unfinished.
class OutputFile {
public:
    // For /a/out.m4a the data goes to /a/.out.m4a.part- plus 12 hex digits. Staying in the same
    // folder keeps both names on one file system, which rename needs. The format is passed in
    // because the part name no longer ends in an extension it could be guessed from.
    OutputFile(const fs::path& finalPath, const AVOutputFormat* format)
        : finalPath_(finalPath),
          tempPath_(finalPath.parent_path() / ("." + finalPath.filename().string() + ".part-" + randomSuffix())) {
        int err = avformat_alloc_output_context2(&ctx_, format, nullptr, tempPath_.c_str());
        if (err < 0 || !ctx_) throw AvFailure("cannot set up the output (" + avText(err) + ")", err);
        err = avio_open(&ctx_->pb, tempPath_.c_str(), AVIO_FLAG_WRITE);
        if (err < 0) throw AvFailure("cannot create the output file (" + avText(err) + ")", err);
        opened_ = true;
        stream_ = avformat_new_stream(ctx_, nullptr);
        if (!stream_) throw std::bad_alloc();
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Closes the file before removing it. After finish() the pb pointer is already null and
    // finished_ is set, so only the context is freed. The removal ignores errors because a
    // destructor must not throw.
    ~OutputFile() {
        if (ctx_) {
            if (ctx_->pb) avio_closep(&ctx_->pb);
            avformat_free_context(ctx_);
        }
        if (opened_ && !finished_) {
            std::error_code ec;
            fs::remove(tempPath_, ec);
        }
    }

    AVFormatContext* ctx() const { return ctx_; }
    AVStream* stream() const { return stream_; }

    // The stream's codecpar and time_base must be filled in before this call. The muxer may
    // replace the time_base while writing the header, so callers read it again afterwards before
    // they rescale packets.
    void writeHeader() {
        AVDictionary* opts = nullptr;
        // faststart moves the index to the front of the file when the trailer is written. The
        // option belongs to the MP4 family, so other containers are not given it.
        if (std::string(ctx_->oformat->name) == "ipod" || std::string(ctx_->oformat->name) == "mp4")
            av_dict_set(&opts, "movflags", "+faststart", 0);
        int err = avformat_write_header(ctx_, &opts);
        // The call leaves the options it did not use in the dictionary, so it is freed on success
        // and on failure alike.
        av_dict_free(&opts);
        if (err < 0) throw AvFailure("cannot start the output file (" + avText(err) + ")", err);
    }

    // Expects timestamps in the output stream's time base. av_interleaved_write_frame takes over
    // the packet's data and leaves pkt blank, so callers read what they need from it beforehand
    // and may reuse the packet afterwards.
    void write(AVPacket* pkt) {
        pkt->stream_index = stream_->index;
        int err = av_interleaved_write_frame(ctx_, pkt);
        if (err < 0) throw AvFailure("cannot write the output file (" + avText(err) + ")", err);
    }

    // The order matters: the trailer also writes out packets still queued for interleaving,
    // closing pushes out the last buffered bytes, and only then is the file synced and renamed. An
    // existing file at the final path is replaced in one step.
    void finish() {
        int err = av_write_trailer(ctx_);
        if (err < 0) throw AvFailure("cannot finish the output file (" + avText(err) + ")", err);
        err = avio_closep(&ctx_->pb);
        if (err < 0) throw AvFailure("cannot close the output file (" + avText(err) + ")", err);
        // On disk before it takes the final name, and the name on disk after: a merge is either
        // absent or whole, even across a power loss.
        if (int fd = ::open(tempPath_.c_str(), O_RDONLY); fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        std::error_code ec;
        fs::rename(tempPath_, finalPath_, ec);
        if (ec) throw AvFailure("cannot move the output into place (" + ec.message() + ")");
        if (int dir = ::open(finalPath_.parent_path().c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        // Set only once the rename has worked, so any earlier failure leaves the destructor to
        // remove the part file.
        finished_ = true;
    }

private:
    fs::path finalPath_;
    fs::path tempPath_;
    AVFormatContext* ctx_ = nullptr;
    AVStream* stream_ = nullptr;
    bool opened_ = false;
    bool finished_ = false;
};

// Decides whether packets of b may follow those of a under a single header. The extradata holds
// the AAC decoder configuration and is stored once per output stream, so it has to match byte for
// byte. The sizes are compared first because std::equal reads as many bytes from b as a has.
bool sameAacParameters(const AVCodecParameters* a, const AVCodecParameters* b) {
    return a->codec_id == AV_CODEC_ID_AAC && b->codec_id == AV_CODEC_ID_AAC && a->sample_rate == b->sample_rate &&
           a->ch_layout.nb_channels == b->ch_layout.nb_channels && a->profile == b->profile &&
           a->extradata_size == b->extradata_size &&
           (a->extradata_size == 0 || std::equal(a->extradata, a->extradata + a->extradata_size, b->extradata));
}

// Passes the AAC packets of every input through, one after the other. Each input's own timeline
// starts at 0; the priming packets a later input carries before that point are dropped so the
// joined file lasts exactly as long as its parts together.
void writeByCopy(const std::vector<fs::path>& inputs, const AVCodecParameters* par, OutputFile& out) {
    int err = avcodec_parameters_copy(out.stream()->codecpar, par);
    if (err < 0) throw AvFailure("cannot set up the output (" + avText(err) + ")", err);
    // The tag belongs to the container the packets came from. Zero lets the output muxer choose
    // its own.
    out.stream()->codecpar->codec_tag = 0;
    out.stream()->time_base = AVRational{1, par->sample_rate};
    out.writeHeader();
    // Read after writeHeader, which may have changed the value requested above.
    const AVRational outTb = out.stream()->time_base;
    // Where the current input begins on the output timeline, in output ticks.
    int64_t offset = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        AudioInput in = openAudioInput(inputs[i]);
        const AVRational inTb = in.stream->time_base;
        int64_t next = 0; // the input's own timeline, for packets without timestamps
        // Starts at offset so that an input from which no packet is written leaves the position
        // unchanged.
        int64_t end = offset;
        readAudioPackets(in, [&](AVPacket* pkt) {
            // Fills in missing timestamps from the best source left: pts from dts, then from the
            // end of the previous packet, and finally dts from pts. This comes before the skip
            // test, which needs a usable pts.
            if (pkt->pts == AV_NOPTS_VALUE) pkt->pts = pkt->dts;
            if (pkt->pts == AV_NOPTS_VALUE) pkt->pts = next;
            if (pkt->dts == AV_NOPTS_VALUE) pkt->dts = pkt->pts;
            next = pkt->pts + pkt->duration;
            // From the second input on, a packet that ends at or before 0 is left out: with 1024
            // ticks, one at -1024 ends at 0 and is dropped, while one at 0 is kept. The first
            // input keeps its priming, since nothing precedes it.
            if (i > 0 && ((pkt->flags & AV_PKT_FLAG_DISCARD) || pkt->pts + pkt->duration <= 0)) return;
            pkt->flags &= ~AV_PKT_FLAG_DISCARD;
            av_packet_rescale_ts(pkt, inTb, outTb);
            // If the first input ended at 480000, the packet at 0 of the second one is written at
            // 480000.
            pkt->pts += offset;
            pkt->dts += offset;
            pkt->pos = -1;
            // Has to be worked out before the write, which empties the packet. The maximum is kept
            // so that a packet with an earlier end cannot pull the next input's start back.
            end = std::max(end, pkt->pts + pkt->duration);
            out.write(pkt);
        });
        offset = end;
    }
}

struct EncoderTarget {
    int sampleRate;
    // May be more than 2, since it is the channel count of the source; writeByEncoding limits it.
    int channels;
    int64_t bitRate;
};

// Returns the wanted rate if the encoder has it, otherwise the highest one below it. With 44100
// and 48000 as the nearest entries, 46000 gives 44100. If every entry is higher than wanted, the
// result is 44100. The list ends with a 0, and a missing list means that the encoder names no
// restriction.
int supportedRate(const AVCodec* codec, int wanted) {
    if (!codec->supported_samplerates) return wanted;
    int best = 0;
    for (const int* r = codec->supported_samplerates; *r; ++r) {
        if (*r == wanted) return wanted;
        if (*r > best && *r < wanted) best = *r;
    }
    return best > 0 ? best : 44100;
}

// Decodes every input, resamples it to one format and encodes it with the native AAC encoder.
void writeByEncoding(const std::vector<fs::path>& inputs, EncoderTarget target, OutputFile& out) {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) throw AvFailure("no AAC encoder is available");
    CodecPtr enc(avcodec_alloc_context3(codec));
    if (!enc) throw std::bad_alloc();
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->sample_rate = supportedRate(codec, target.sampleRate);
    // Sources with more than two channels are mixed down to stereo by the resampler, which takes
    // its target layout from here.
    av_channel_layout_default(&enc->ch_layout, std::clamp(target.channels, 1, 2));
    enc->bit_rate = target.bitRate;
    enc->time_base = AVRational{1, enc->sample_rate};
    // Such containers keep the decoder configuration in the file header and not in each packet.
    // The flag must be set before avcodec_open2, which then creates the extradata that is copied
    // to the stream below.
    if (out.ctx()->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int err = avcodec_open2(enc.get(), codec, nullptr);
    if (err < 0) throw AvFailure("cannot start the AAC encoder (" + avText(err) + ")", err);
    err = avcodec_parameters_from_context(out.stream()->codecpar, enc.get());
    if (err < 0) throw AvFailure("cannot set up the output (" + avText(err) + ")", err);
    out.stream()->time_base = enc->time_base;
    out.writeHeader();

    // Decoders and the resampler deliver blocks of varying length while the encoder wants a fixed
    // frame size; the FIFO evens this out. 4096 samples is only the starting size, as writing to
    // it enlarges it when needed.
    FifoPtr fifo(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 4096));
    if (!fifo) throw std::bad_alloc();
    PacketPtr pkt = newPacket();
    // Counts samples over all inputs together. Timestamps of the inputs are not used, so the
    // joined audio runs on without gaps or overlaps.
    int64_t nextPts = 0;

    // Sends one frame and writes out every packet that is ready, which leaves the encoder free to
    // take the next frame. A null frame flushes the encoder and may be sent only once, at the very
    // end.
    auto sendToEncoder = [&](AVFrame* frame) {
        int e = avcodec_send_frame(enc.get(), frame);
        if (e < 0) throw AvFailure("AAC encoding failed (" + avText(e) + ")", e);
        for (;;) {
            e = avcodec_receive_packet(enc.get(), pkt.get());
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return;
            if (e < 0) throw AvFailure("AAC encoding failed (" + avText(e) + ")", e);
            av_packet_rescale_ts(pkt.get(), enc->time_base, out.stream()->time_base);
            out.write(pkt.get());
        }
    };
    // Encodes whole frames and leaves the rest in the FIFO: of 2500 samples with a frame size of
    // 1024, two frames are encoded and 452 samples remain. They are joined by the next input's
    // first samples, so only the last frame of the output can be short, when final is true.
    auto encodeFromFifo = [&](bool final) {
        const int frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
        while (av_audio_fifo_size(fifo.get()) >= frameSize || (final && av_audio_fifo_size(fifo.get()) > 0)) {
            const int n = std::min(frameSize, av_audio_fifo_size(fifo.get()));
            // A new frame each time, because the encoder may keep a reference to the samples after
            // the send returns.
            FramePtr frame = newFrame();
            frame->nb_samples = n;
            frame->format = enc->sample_fmt;
            frame->sample_rate = enc->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
            int e = av_frame_get_buffer(frame.get(), 0);
            if (e < 0) throw std::bad_alloc();
            if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), n) != n)
                throw AvFailure("audio buffer underrun");
            frame->pts = nextPts;
            nextPts += n;
            sendToEncoder(frame.get());
        }
    };
    auto pushConverted = [&](AVFrame* converted) {
        // The resampler can take in a block and give nothing back yet, so an empty result is
        // normal.
        if (converted->nb_samples <= 0) return;
        if (av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(converted->data), converted->nb_samples) <
            converted->nb_samples)
            throw std::bad_alloc();
        encodeFromFifo(false);
    };

    for (const fs::path& path : inputs) {
        AudioInput in = openAudioInput(path);
        SwrPtr swr;
        FramePtr converted = newFrame();
        // swr_convert_frame allocates the output samples itself when the frame has none, but it
        // needs format, rate and layout to be set. Unreferencing the frame clears those too, so
        // they are set again before each conversion.
        auto resetConverted = [&] {
            av_frame_unref(converted.get());
            converted->format = enc->sample_fmt;
            converted->sample_rate = enc->sample_rate;
            av_channel_layout_copy(&converted->ch_layout, &enc->ch_layout);
        };
        decodeAudio(in, [&](AVFrame* frame) {
            if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                av_channel_layout_default(&frame->ch_layout, frame->ch_layout.nb_channels);
            // Built from the first decoded frame, which shows the format the decoder really
            // delivers. Each input gets its own resampler, so inputs may differ from one another;
            // a change of format within one input makes swr_convert_frame fail and ends the job.
            if (!swr) {
                SwrContext* raw = nullptr;
                int e = swr_alloc_set_opts2(&raw, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                            &frame->ch_layout, AVSampleFormat(frame->format), frame->sample_rate, 0,
                                            nullptr);
                // Taken over before the result is checked, so the context is freed on the failing
                // path too.
                swr.reset(raw);
                if (e < 0 || (e = swr_init(raw)) < 0)
                    throw AvFailure("cannot convert its audio (" + avText(e) + ")", e);
            }
            resetConverted();
            int e = swr_convert_frame(swr.get(), converted.get(), frame);
            if (e < 0) throw AvFailure("cannot convert its audio (" + avText(e) + ")", e);
            pushConverted(converted.get());
        });
        // No resampler exists if the input yielded no frame, and then there is no tail to fetch.
        if (swr) {
            for (;;) { // the resampler's buffered tail
                resetConverted();
                int e = swr_convert_frame(swr.get(), converted.get(), nullptr);
                if (e < 0) throw AvFailure("cannot convert its audio (" + avText(e) + ")", e);
                if (converted->nb_samples <= 0) break;
                pushConverted(converted.get());
            }
        }
    }
    // The leftover samples must go in before the null frame, as the encoder accepts nothing after
    // it.
    encodeFromFifo(true);
    sendToEncoder(nullptr);
}

// Resolves links and dots for the part of the path that exists, so an output file that is not
// there yet can still be compared with the inputs. If that fails, the path is returned as given.
fs::path absoluteOf(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? p : a;
}

// A negative index means that the failure concerns no particular input, and the key is then
// omitted.
json pathDetails(const fs::path& p, int index, const AvFailure& f) {
    json d = {{"path", p.string()}};
    if (index >= 0) d["index"] = index;
    if (f.avError != 0) d["avError"] = f.avError;
    return d;
}

// Rejects bad output paths before any media work starts. Mistakes in the arguments are reported as
// INVALID_ARGUMENTS, while a missing folder gets the calling operation's own code.
void checkOutputPath(const fs::path& output, const std::vector<fs::path>& inputs, const std::string& code) {
    if (output.empty() || !output.has_filename())
        throw HostError("INVALID_ARGUMENTS", "The output path is empty or names a folder");
    if (!outputFormatFor(output))
        throw HostError("INVALID_ARGUMENTS", "The output file type cannot hold AAC audio: " + output.string());
    const fs::path absOut = absoluteOf(output);
    for (const fs::path& in : inputs) {
        // Compared in resolved form, so "./a.m4a" and "a.m4a" count as the same file. Without this
        // check the finished output would replace one of its own sources.
        if (absoluteOf(in) == absOut)
            throw HostError("INVALID_ARGUMENTS", "The output path is one of the inputs: " + output.string());
    }
    std::error_code ec;
    // Uses the absolute path because a bare file name has an empty parent; here its parent is the
    // current folder.
    if (!fs::is_directory(absOut.parent_path(), ec))
        throw HostError(code, "The output folder does not exist: " + absOut.parent_path().string(),
                        json{{"path", output.string()}});
}

} // namespace

// Works in two passes: the first checks all segments and collects their parameters, and the second
// writes. Matching AAC segments are copied without loss; a single one that differs makes all of
// them go through the encoder.
AudioWriteResult mergeAudioFiles(const std::vector<fs::path>& inputs, const fs::path& output) {
    quietFfmpeg();
    if (inputs.empty()) throw HostError("INVALID_ARGUMENTS", "inputPaths cannot be empty");
    checkOutputPath(output, inputs, "MERGE_FAILED");

    // Read every segment to its end before writing anything (packets only: a segment that
    // cannot be copied is decoded while the output is written, and a failure there still leaves
    // no output behind).
    std::vector<ParamsPtr> params;
    // Runs parallel to params: both get an entry for each segment that holds packets, in input
    // order.
    std::vector<fs::path> withAudio;
    std::optional<HostError> firstEmpty;
    for (size_t i = 0; i < inputs.size(); ++i) {
        try {
            AudioInput in = openAudioInput(inputs[i]);
            long long packets = 0;
            // Reading every packet also brings out damage anywhere in the file, because
            // readAudioPackets throws on it. Empty packets do not count as audio.
            readAudioPackets(in, [&](AVPacket* pkt) { packets += pkt->size > 0; });
            if (packets == 0) {
                // A segment cut off before its first packet adds nothing: the others are joined.
                if (!firstEmpty)
                    firstEmpty = HostError("MERGE_FAILED",
                                           "Segment " + std::to_string(i + 1) + " (" + inputs[i].string() + ") holds no audio",
                                           pathDetails(inputs[i], int(i), AvFailure("holds no audio")));
                continue;
            }
            params.push_back(paramsOf(in));
            withAudio.push_back(inputs[i]);
        } catch (const NoAudioTrack& f) {
            // The message counts segments from 1, while the index in the details counts from 0.
            throw HostError("MERGE_FAILED",
                            "Segment " + std::to_string(i + 1) + " (" + inputs[i].string() + ") has no audio track",
                            pathDetails(inputs[i], int(i), f));
        } catch (const AvFailure& f) {
            throw HostError("MERGE_FAILED",
                            "Segment " + std::to_string(i + 1) + " (" + inputs[i].string() + ") " + f.what(),
                            pathDetails(inputs[i], int(i), f));
        }
    }

    // firstEmpty is sure to be set here: the input list is not empty, and each segment has either
    // thrown, been added to withAudio or been recorded as empty.
    if (withAudio.empty()) throw *firstEmpty;

    bool copy = true;
    // The first entry is compared with itself as well. That is what sends a single segment that is
    // not AAC to the encoder, since sameAacParameters also demands the AAC codec.
    for (const ParamsPtr& p : params) copy = copy && sameAacParameters(params.front().get(), p.get());
    try {
        OutputFile out(output, outputFormatFor(output));
        if (copy) {
            writeByCopy(withAudio, params.front().get(), out);
        } else {
            const AVCodecParameters* first = params.front().get();
            const int channels = first->ch_layout.nb_channels;
            // If the first segment states no bit rate, 48000 per channel is used for at most two
            // channels, so a 6-channel source gets 96000. The clamp below keeps a stated rate
            // between 24000 and 320000.
            int64_t bitRate = first->bit_rate > 0 ? first->bit_rate : 48000LL * std::min(channels, 2);
            writeByEncoding(withAudio, {first->sample_rate, channels, std::clamp<int64_t>(bitRate, 24000, 320000)}, out);
        }
        out.finish();
    } catch (const AvFailure& f) {
        throw HostError("MERGE_FAILED", std::string("Merging into ") + output.string() + " failed: " + f.what(),
                        pathDetails(output, -1, f));
    }
    return {output, copy};
}

// Follows the same write path as a merge with a single input: an AAC track is copied packet by
// packet, and any other codec is decoded and encoded again. As the only input is also the first,
// writeByCopy keeps its priming packets.
AudioWriteResult extractAudioTrack(const fs::path& input, const fs::path& output) {
    quietFfmpeg();
    if (input.empty()) throw HostError("INVALID_ARGUMENTS", "inputPath cannot be empty");
    checkOutputPath(output, {input}, "EXTRACTION_FAILED");
    bool copy = false;
    try {
        ParamsPtr par = paramsOf(openAudioInput(input));
        copy = par->codec_id == AV_CODEC_ID_AAC;
        OutputFile out(output, outputFormatFor(output));
        if (copy) {
            writeByCopy({input}, par.get(), out);
        } else {
            const int channels = par->ch_layout.nb_channels;
            // Without a stated rate this is 64000 for mono and 128000 for two or more channels,
            // then limited to 32000 to 256000 below.
            const int64_t rate = par->bit_rate > 0 ? par->bit_rate : 64000LL * std::min(channels, 2);
            writeByEncoding({input}, {par->sample_rate, channels, std::clamp<int64_t>(rate, 32000, 256000)}, out);
        }
        out.finish();
    } catch (const NoAudioTrack&) {
        throw HostError("EXTRACTION_FAILED", "No audio track found", json{{"path", input.string()}});
    } catch (const AvFailure& f) {
        throw HostError("EXTRACTION_FAILED", "Extracting the audio of " + input.string() + " failed: the file " + f.what(),
                        pathDetails(input, -1, f));
    }
    return {output, copy};
}

// Adds up the packet durations without decoding: 100 packets of 1024 ticks at 1/48000 s give about
// 2.13 seconds. Any failure, including damage partway through, yields no value instead of a
// partial sum, whereas a readable track without packets yields 0.
std::optional<double> audioPacketSeconds(const fs::path& path) {
    quietFfmpeg();
    try {
        AudioInput in = openAudioInput(path);
        int64_t ticks = 0;
        readAudioPackets(in, [&](AVPacket* pkt) {
            if (pkt->size > 0 && !(pkt->flags & AV_PKT_FLAG_DISCARD)) ticks += pkt->duration;
        });
        return double(ticks) * av_q2d(in.stream->time_base);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Works for any media file, with or without audio. The container's own duration comes first;
// failing that, the longest stream duration is taken.
std::optional<double> probeDurationSeconds(const fs::path& path) {
    quietFfmpeg();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    InputPtr fmt(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) return std::nullopt;
    // The container duration is in units of 1/AV_TIME_BASE s, that is microseconds, so 2500000
    // becomes 2.5.
    if (raw->duration != AV_NOPTS_VALUE && raw->duration > 0) return double(raw->duration) / AV_TIME_BASE;
    // A negative value marks that no stream has given a duration yet.
    double best = -1;
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream* st = raw->streams[i];
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            best = std::max(best, double(st->duration) * av_q2d(st->time_base));
    }
    if (best < 0) return std::nullopt;
    return best;
}

// The duration stored for the track is cheap to get. Only if it is missing is the file opened
// again and read through, while a file that cannot be opened gives no value at once.
std::optional<double> audioTrackSeconds(const fs::path& path) {
    quietFfmpeg();
    try {
        AudioInput in = openAudioInput(path);
        if (in.stream->duration != AV_NOPTS_VALUE && in.stream->duration > 0)
            return double(in.stream->duration) * av_q2d(in.stream->time_base);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A container that does not say: what its packets hold.
    return audioPacketSeconds(path);
}

// Decodes the whole track, so success also means that every packet could be decoded. The sample
// count is per channel and leaves out the padding decodeAudio trims; rate and channels are those
// of the last frame.
DecodedAudioInfo decodeAudioInfo(const fs::path& path) {
    quietFfmpeg();
    try {
        AudioInput in = openAudioInput(path);
        DecodedAudioInfo info;
        decodeAudio(in, [&](AVFrame* f) {
            info.sampleRate = f->sample_rate;
            info.channels = f->ch_layout.nb_channels;
            info.samples += f->nb_samples;
        });
        return info;
    } catch (const AvFailure& f) {
        throw HostError("DECODE_FAILED", path.string() + " " + f.what());
    }
}

} // namespace tess::host

namespace tess::host {

// ---- AacFileWriter -------------------------------------------------------------------------------

struct AacFileWriter::Impl {
    fs::path path;
    Settings settings;
    // Owned here, and null once the output is released; close() uses that to do its work only
    // once.
    AVFormatContext* ctx = nullptr;
    AVStream* stream = nullptr;
    CodecPtr enc;
    FramePtr frame;
    PacketPtr pkt;
    std::vector<float> pending; // interleaved samples not yet in a frame
    // Samples per channel already handed to the encoder. samplesIn runs ahead of it by what still
    // waits in pending.
    std::int64_t nextPts = 0;
    std::int64_t samplesIn = 0;
    std::int64_t fragmentStart = 0; // samples at the last fragment cut
    // Set after the stream has been ended successfully. From then on write() is refused and a
    // flush does nothing.
    bool finished = false;

    ~Impl() { close(); }

    // Throws HostError directly, unlike the AvFailure used above, because calls on the writer
    // reach the caller without a translating handler.
    [[noreturn]] void fail(const std::string& what, int err = 0) {
        json details = {{"path", path.string()}};
        if (err != 0) details["avError"] = err;
        throw HostError("record", "The recording " + path.filename().string() + " " + what +
                                      (err != 0 ? " (" + avText(err) + ")" : std::string()),
                        details);
    }

    // The encoder is opened before the header is written, because the header contains the decoder
    // configuration that opening it creates.
    void open() {
        const AVOutputFormat* format = av_guess_format("ipod", nullptr, nullptr);
        int err = avformat_alloc_output_context2(&ctx, format, nullptr, path.c_str());
        if (err < 0 || !ctx) fail("cannot be set up", err);
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (!codec) fail("cannot be encoded: no AAC encoder");
        enc.reset(avcodec_alloc_context3(codec));
        if (!enc) throw std::bad_alloc();
        enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        enc->sample_rate = settings.sampleRate;
        av_channel_layout_default(&enc->ch_layout, settings.channels);
        enc->bit_rate = settings.bitRate;
        enc->profile = FF_PROFILE_AAC_LOW;
        enc->time_base = AVRational{1, settings.sampleRate};
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        err = avcodec_open2(enc.get(), codec, nullptr);
        if (err < 0) fail("cannot start the AAC encoder", err);
        stream = avformat_new_stream(ctx, nullptr);
        if (!stream) throw std::bad_alloc();
        err = avcodec_parameters_from_context(stream->codecpar, enc.get());
        if (err < 0) fail("cannot be set up", err);
        stream->time_base = enc->time_base;
        err = avio_open(&ctx->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (err < 0) fail("cannot be created", err);
        AVDictionary* opts = nullptr;
        // empty_moov writes the file header at once without any samples, so sound can follow in
        // self-contained fragments. frag_custom leaves the end of each fragment to cutFragment,
        // and default_base_moof makes data offsets relative to their own fragment.
        av_dict_set(&opts, "movflags", "empty_moov+default_base_moof+frag_custom", 0);
        err = avformat_write_header(ctx, &opts);
        av_dict_free(&opts);
        if (err < 0) fail("cannot be started", err);
        // Hands the header to the system right away, so it does not wait in the buffer until the
        // first fragment is complete.
        avio_flush(ctx->pb);
        frame = newFrame();
        pkt = newPacket();
    }

    void drainPackets() {
        for (;;) {
            int err = avcodec_receive_packet(enc.get(), pkt.get());
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
            if (err < 0) fail("could not be encoded", err);
            av_packet_rescale_ts(pkt.get(), enc->time_base, stream->time_base);
            pkt->stream_index = stream->index;
            // There is only one stream, so no interleaving is needed. Unlike the interleaved call,
            // this one leaves the packet's data with the caller; the next avcodec_receive_packet
            // releases it.
            err = av_write_frame(ctx, pkt.get());
            if (err < 0) fail("could not be written", err);
        }
    }

    // Encodes the oldest samplesPerChannel samples of pending and then removes them; pending must
    // hold at least that many for every channel. The loop in write() ends only because of this
    // removal.
    void encode(std::size_t samplesPerChannel) {
        const int channels = settings.channels;
        frame->nb_samples = int(samplesPerChannel);
        frame->format = enc->sample_fmt;
        frame->sample_rate = enc->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
        if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::bad_alloc();
        for (int c = 0; c < channels; ++c) {
            float* dst = reinterpret_cast<float*>(frame->data[c]);
            // The encoder takes one plane per channel. Stereo input L0 R0 L1 R1 becomes L0 L1 in
            // plane 0 and R0 R1 in plane 1.
            for (std::size_t i = 0; i < samplesPerChannel; ++i) dst[i] = pending[i * channels + c];
        }
        frame->pts = nextPts;
        nextPts += std::int64_t(samplesPerChannel);
        int err = avcodec_send_frame(enc.get(), frame.get());
        // The encoder holds its own reference by now. The frame has to be blank again before the
        // next av_frame_get_buffer, and doing it ahead of the error check covers both outcomes.
        av_frame_unref(frame.get());
        if (err < 0) fail("could not be encoded", err);
        drainPackets();
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(samplesPerChannel * channels));
    }

    // Writes out the packets muxed so far as a complete fragment. Samples still in pending or
    // inside the encoder are not part of it and go into a later one.
    void cutFragment() {
        int err = av_write_frame(ctx, nullptr); // frag_custom: ends the fragment here
        if (err < 0) fail("could not be written", err);
        avio_flush(ctx->pb);
        fragmentStart = samplesIn;
    }

    // count is per channel, so stereo input holds twice as many values. Writes may have any
    // length: with a frame size of 1024, three writes of 480 make 1440 samples, of which one frame
    // is encoded and 416 wait.
    void write(const std::int16_t* samples, std::size_t count) {
        if (finished) fail("is already closed");
        const std::size_t values = count * std::size_t(settings.channels);
        const std::size_t at = pending.size();
        pending.resize(at + values);
        // Maps the 16-bit range to -1.0 up to just under 1.0; -32768 becomes exactly -1.0.
        for (std::size_t i = 0; i < values; ++i) pending[at + i] = float(samples[i]) / 32768.0f;
        samplesIn += std::int64_t(count);
        const std::size_t frameSize = std::size_t(enc->frame_size > 0 ? enc->frame_size : 1024);
        while (pending.size() >= frameSize * settings.channels) encode(frameSize);
        // sampleRate samples are one second, so a fragment is cut by the first write that brings
        // the total since the last cut to a second or more.
        if (samplesIn - fragmentStart >= settings.sampleRate) cutFragment();
    }

    void flushAll() {
        if (finished) return;
        cutFragment();
    }

    // Ends the encoder and the fragmented file.
    void endStream() {
        // Only here may a frame be shorter than the encoder's frame size, because the encoder
        // accepts a short frame only as its last one.
        if (!pending.empty()) encode(pending.size() / settings.channels);
        int err = avcodec_send_frame(enc.get(), nullptr);
        if (err < 0) fail("could not be encoded", err);
        drainPackets();
        err = av_write_trailer(ctx);
        if (err < 0) fail("could not be finished", err);
        // Also sets pb to null, which keeps close() from closing the file a second time.
        err = avio_closep(&ctx->pb);
        if (err < 0) fail("could not be closed", err);
    }

    // Reached from the destructor. A recording that was never finished is still ended properly,
    // but it stays in its fragmented form. Exceptions are swallowed because one leaving a
    // destructor would terminate the process.
    void close() {
        if (!ctx) return;
        if (!finished) {
            try {
                endStream();
            } catch (...) {
            }
        }
        if (ctx->pb) avio_closep(&ctx->pb);
        avformat_free_context(ctx);
        ctx = nullptr;
    }
};

AacFileWriter::AacFileWriter(const fs::path& path, Settings settings) : impl_(std::make_unique<Impl>()) {
    quietFfmpeg();
    if (settings.sampleRate <= 0 || settings.channels < 1 || settings.channels > 2 || settings.bitRate <= 0)
        throw HostError("record", "Unsupported recording settings");
    impl_->path = path;
    impl_->settings = settings;
    impl_->open();
}

// Defined here because unique_ptr needs the complete Impl to destroy it. Impl's own destructor
// then ends the recording if finish() was not called.
AacFileWriter::~AacFileWriter() = default;

void AacFileWriter::write(const std::int16_t* samples, std::size_t count) {
    impl_->write(samples, count);
}

void AacFileWriter::flush() {
    impl_->flushAll();
}

// First ends the fragmented recording, then rewrites it as a plain file over the same path. If the
// rewrite fails, the fragmented recording remains, because OutputFile replaces it only in its last
// step. A second call after success does nothing.
void AacFileWriter::finish() {
    Impl& w = *impl_;
    if (w.finished) return;
    w.endStream();
    w.finished = true;
    // endStream has already closed the file, so only the context is left to free. Clearing the
    // pointer stops close() from touching it again.
    avformat_free_context(w.ctx);
    w.ctx = nullptr;
    if (w.samplesIn == 0) return; // nothing recorded: the empty file stays as it is
    // The same packets again, as a plain file with its index in front.
    try {
        // The fragments cannot say that the encoder's priming samples at the start and the
        // padding of the last frame are not audio; the plain file says it again, so the file
        // plays exactly the samples given.
        AudioInput in = openAudioInput(w.path);
        // Source and target have the same path, but the packets go to the part file, so the
        // recording stays readable until the rename at the end.
        OutputFile out(w.path, av_guess_format("ipod", nullptr, nullptr));
        int err = avcodec_parameters_copy(out.stream()->codecpar, in.stream->codecpar);
        if (err < 0) throw AvFailure("cannot set up the output", err);
        out.stream()->codecpar->codec_tag = 0;
        // One tick per sample, which lets samplesIn be used as a time below.
        out.stream()->time_base = AVRational{1, w.settings.sampleRate};
        out.writeHeader();
        const AVRational inTb = in.stream->time_base, outTb = out.stream()->time_base;
        // The samples the encoder puts ahead of the real audio. With 1024 of them, a packet read
        // at 0 moves to -1024 and the first real sample lands at 0.
        const std::int64_t priming = w.enc->initial_padding;
        PacketPtr held; // written once the next one shows it is not the last
        readAudioPackets(in, [&](AVPacket* pkt) {
            if (held) out.write(held.get());
            held = newPacket();
            // readAudioPackets clears its packet after the callback, so holding one back takes a
            // reference of its own.
            av_packet_ref(held.get(), pkt);
            av_packet_rescale_ts(held.get(), inTb, outTb);
            held->pts -= priming;
            held->dts -= priming;
            held->pos = -1;
        });
        if (held) {
            const std::int64_t end = w.samplesIn;
            // Cuts the last packet to the real end: with 2500 samples recorded, a packet at 2048
            // lasting 1024 is shortened to 452. The first condition keeps the new duration above
            // zero.
            if (held->pts < end && held->pts + held->duration > end) held->duration = end - held->pts;
            out.write(held.get());
        }
        out.finish();
    } catch (const AvFailure& f) {
        w.fail(std::string("could not be closed: ") + f.what(), f.avError);
    }
}

// Counts samples per channel as passed to write(), including those not yet encoded.
std::int64_t AacFileWriter::samplesWritten() const {
    return impl_->samplesIn;
}

const fs::path& AacFileWriter::path() const {
    return impl_->path;
}

} // namespace tess::host
