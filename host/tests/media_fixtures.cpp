/*
 * Encodes short sine tones and small videos with FFmpeg and writes them to disk for other tests.
 * The order of calls is fixed: choose the container, open the encoders and add their streams,
 * write the header, encode the frames, then write the trailer. A Writer carries the muxer,
 * encoders and packet through these steps and frees them when it goes out of scope, also when
 * check throws halfway.
 */
#include "media_fixtures.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tess::host::testing {

namespace {

// FFmpeg reports failure as a negative number. Positive results are successes too,
// avformat_write_header being one call that may return 1.
void check(int err, const char* what) {
    if (err < 0) {
        char buf[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(err, buf, sizeof buf);
        throw std::runtime_error(std::string("fixture: ") + what + ": " + buf);
    }
}

struct Writer {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* audio = nullptr;
    AVCodecContext* video = nullptr;
    // Both streams belong to `fmt` and are freed with it, so the destructor leaves them alone.
    AVStream* audioStream = nullptr;
    AVStream* videoStream = nullptr;
    AVPacket* pkt = av_packet_alloc();

    ~Writer() {
        avcodec_free_context(&audio);
        avcodec_free_context(&video);
        av_packet_free(&pkt);
        if (fmt) {
            // The output must be closed while `fmt` still exists, because its handle is reached
            // through it.
            if (fmt->pb) avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }

    // Sends one frame and writes out each packet that is ready, which may be none or several. A
    // null frame tells the encoder to give up what it still holds.
    void drain(AVCodecContext* ctx, AVStream* st, AVFrame* frame) {
        check(avcodec_send_frame(ctx, frame), "send frame");
        for (;;) {
            int err = avcodec_receive_packet(ctx, pkt);
            // EAGAIN means the encoder wants more input and EOF that it is fully flushed; both are
            // normal ends.
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
            check(err, "receive packet");
            // The muxer may pick another time base when the header is written. Frame 5 in tenths
            // of a second becomes 500 in a stream that counts milliseconds.
            av_packet_rescale_ts(pkt, ctx->time_base, st->time_base);
            pkt->stream_index = st->index;
            // This call takes over the packet's data and leaves `pkt` blank, so it can be reused
            // in the next round.
            check(av_interleaved_write_frame(fmt, pkt), "write packet");
        }
    }
};

AVCodecContext* openAudioEncoder(const ToneSpec& tone, AVFormatContext* fmt) {
    const AVCodec* codec = avcodec_find_encoder_by_name(tone.codec.c_str());
    if (!codec) throw std::runtime_error("fixture: no encoder " + tone.codec);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    ctx->sample_rate = tone.sampleRate;
    av_channel_layout_default(&ctx->ch_layout, tone.channels);
    ctx->bit_rate = 32000 * tone.channels;
    // One tick is one sample, so timestamps can simply count samples.
    ctx->time_base = AVRational{1, tone.sampleRate};
    // Some containers keep the codec's setup data in the file header. The encoder must know this
    // before it is opened.
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(ctx, codec, nullptr), "open audio encoder");
    return ctx;
}

void writeToneFrames(Writer& w, const ToneSpec& tone) {
    const long long total = std::llround(tone.seconds * tone.sampleRate);
    // PCM encoders report a frame size of 0 because they take any length, so 1024 is used for
    // them.
    const int frameSize = w.audio->frame_size > 0 ? w.audio->frame_size : 1024;
    AVFrame* frame = av_frame_alloc();
    for (long long done = 0; done < total;) {
        // The last frame may be short: 16000 samples in frames of 1024 make 15 full ones and one
        // of 640.
        const int n = int(std::min<long long>(frameSize, total - done));
        // This drops the last buffer and also clears the fields, so they are all set again below.
        av_frame_unref(frame);
        frame->nb_samples = n;
        frame->format = w.audio->sample_fmt;
        frame->sample_rate = w.audio->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &w.audio->ch_layout);
        check(av_frame_get_buffer(frame, 0), "frame buffer");
        for (int i = 0; i < n; ++i) {
            // The phase comes from the sample's place in the whole tone, so the wave runs on
            // across frames without a jump.
            const double v = 0.4 * std::sin(2 * M_PI * tone.frequency * double(done + i) / tone.sampleRate);
            for (int c = 0; c < tone.channels; ++c) {
                // Planar formats have one plane per channel. Interleaved S16 has a single plane,
                // where sample 2 of channel 1 in stereo sits at index 5.
                switch (w.audio->sample_fmt) {
                case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(frame->data[c])[i] = float(v); break;
                case AV_SAMPLE_FMT_S16:
                    reinterpret_cast<int16_t*>(frame->data[0])[i * tone.channels + c] = int16_t(v * 32767);
                    break;
                case AV_SAMPLE_FMT_S16P: reinterpret_cast<int16_t*>(frame->data[c])[i] = int16_t(v * 32767); break;
                default: throw std::runtime_error("fixture: unsupported sample format");
                }
            }
        }
        frame->pts = done;
        done += n;
        w.drain(w.audio, w.audioStream, frame);
    }
    av_frame_free(&frame);
    // The encoder still holds samples at this point; unless flushed before the trailer, the end of
    // the tone would be lost.
    w.drain(w.audio, w.audioStream, nullptr);
}

void writeVideoFrames(Writer& w, double seconds) {
    // Ten frames a second, matching the encoder's time base: 1.5 seconds give 15 frames.
    const int frames = int(std::lround(seconds * 10));
    AVFrame* frame = av_frame_alloc();
    for (int i = 0; i < frames; ++i) {
        av_frame_unref(frame);
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = w.video->width;
        frame->height = w.video->height;
        check(av_frame_get_buffer(frame, 0), "video buffer");
        for (int p = 0; p < 3; ++p) {
            // In YUV420P the two colour planes have half the height, 24 rows for a picture of 48.
            const int h = p == 0 ? frame->height : frame->height / 2;
            for (int y = 0; y < h; ++y)
                std::fill_n(frame->data[p] + y * frame->linesize[p], frame->linesize[p], uint8_t(16 + 8 * i));
        }
        frame->pts = i;
        w.drain(w.video, w.videoStream, frame);
    }
    av_frame_free(&frame);
    w.drain(w.video, w.videoStream, nullptr);
}

void openFile(Writer& w, const std::filesystem::path& path) {
    check(avformat_alloc_output_context2(&w.fmt, nullptr, nullptr, path.c_str()), "output format");
}

// Call this after the last stream is added, since the header describes them all.
void startFile(Writer& w, const std::filesystem::path& path) {
    check(avio_open(&w.fmt->pb, path.c_str(), AVIO_FLAG_WRITE), "open output");
    check(avformat_write_header(w.fmt, nullptr), "header");
}

void addAudio(Writer& w, const ToneSpec& tone) {
    w.audio = openAudioEncoder(tone, w.fmt);
    w.audioStream = avformat_new_stream(w.fmt, nullptr);
    check(avcodec_parameters_from_context(w.audioStream->codecpar, w.audio), "audio params");
    w.audioStream->time_base = w.audio->time_base;
}

} // namespace

void writeTone(const std::filesystem::path& path, const ToneSpec& tone) {
    Writer w;
    openFile(w, path);
    addAudio(w, tone);
    startFile(w, path);
    writeToneFrames(w, tone);
    check(av_write_trailer(w.fmt), "trailer");
}

void writeVideo(const std::filesystem::path& path, double videoSeconds, const std::optional<ToneSpec>& audio) {
    Writer w;
    openFile(w, path);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    w.video = avcodec_alloc_context3(codec);
    w.video->width = 64;
    w.video->height = 48;
    w.video->pix_fmt = AV_PIX_FMT_YUV420P;
    w.video->time_base = AVRational{1, 10};
    w.video->framerate = AVRational{10, 1};
    w.video->gop_size = 10;
    if (w.fmt->oformat->flags & AVFMT_GLOBALHEADER) w.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(w.video, codec, nullptr), "open video encoder");
    w.videoStream = avformat_new_stream(w.fmt, nullptr);
    check(avcodec_parameters_from_context(w.videoStream->codecpar, w.video), "video params");
    w.videoStream->time_base = w.video->time_base;
    if (audio) addAudio(w, *audio);
    startFile(w, path);
    writeVideoFrames(w, videoSeconds);
    // The video is complete before any audio is encoded; the interleaving writer queues packets
    // and puts them in time order.
    if (audio) writeToneFrames(w, *audio);
    check(av_write_trailer(w.fmt), "trailer");
}

// A file that cannot be opened gives an empty string, not an error.
std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace tess::host::testing
