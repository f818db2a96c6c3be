/*
 * Opens a media file with FFmpeg, decodes one audio stream and appends it to a single vector as 16
 * kHz mono 16-bit samples. Each packet goes to the decoder, every frame that comes out goes
 * through the resampler, and the limit is checked after each frame. The resampler is built from
 * the first decoded frame. At the end the decoder is flushed before the resampler, because the
 * decoder's last frames still have to pass through it. The length query stops at the header and
 * answers none where the decoding path would throw.
 */
#include "tess/backend/speech/audio_decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

namespace tess::backend::speech {

namespace {

using Kind = DecodeError::Kind;

// FFmpeg's own messages say nothing the errors thrown here do not.
void quietLibrary() {
  // The log level belongs to the whole process, so it is set once, even when several threads open
  // their first file together.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
}

std::string avText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// FFmpeg's free functions take the address of a pointer and null it; the deleter's own parameter
// serves as that pointer, here and in the deleters below.
struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

// One sample of a frame's channel as a float in [-1, 1].
double sampleAt(const AVFrame& frame, int channel, int index) {
  const auto format = AVSampleFormat(frame.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int bytes = av_get_bytes_per_sample(format);
  const int channels = frame.ch_layout.nb_channels;
  // Planar formats keep each channel in its own plane, packed ones interleave them in plane 0. For
  // 16-bit audio with 3 channels, channel 1 of sample 2 is at byte 4 of plane 1, or at byte (2 * 3
  // + 1) * 2 = 14 of plane 0.
  const uint8_t* at = planar ? frame.extended_data[channel] + std::size_t(index) * std::size_t(bytes)
                             : frame.extended_data[0] + (std::size_t(index) * std::size_t(channels) + std::size_t(channel)) * std::size_t(bytes);
  // Reducing the format to its packed form lets one case serve both layouts. Integers are divided
  // by their negative extreme, so -32768 gives -1 and 32767 just under 1; floating-point samples
  // pass as stored. The copy by memcpy avoids reading a byte pointer as a wider type.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return (double(*at) - 128) / 128;
    case AV_SAMPLE_FMT_S16: { std::int16_t v; std::memcpy(&v, at, sizeof v); return double(v) / 32768; }
    case AV_SAMPLE_FMT_S32: { std::int32_t v; std::memcpy(&v, at, sizeof v); return double(v) / 2147483648.0; }
    case AV_SAMPLE_FMT_S64: { std::int64_t v; std::memcpy(&v, at, sizeof v); return double(v) / 9223372036854775808.0; }
    case AV_SAMPLE_FMT_FLT: { float v; std::memcpy(&v, at, sizeof v); return double(v); }
    case AV_SAMPLE_FMT_DBL: { double v; std::memcpy(&v, at, sizeof v); return v; }
    default: throw DecodeError(Kind::corrupted, "audio format cannot be converted");
  }
}

// The frame's channels mixed into one, each channel's share alike.
void mixChannels(const AVFrame& frame, std::vector<float>& into) {
  const int channels = frame.ch_layout.nb_channels;
  // The buffer is reused from frame to frame, so it is resized and zeroed here.
  into.assign(std::size_t(std::max(0, frame.nb_samples)), 0.0f);
  for (int i = 0; i < frame.nb_samples; ++i) {
    double sum = 0;
    for (int c = 0; c < channels; ++c) sum += sampleAt(frame, c, i);
    into[std::size_t(i)] = float(sum / channels);
  }
}

}  // namespace

std::vector<std::int16_t> decodeToPcm16k(const std::filesystem::path& path, double maxSeconds) {
  quietLibrary();

  AVFormatContext* raw = nullptr;
  // On failure FFmpeg frees the context itself, so ownership is taken only after the call
  // succeeds.
  int err = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (err < 0) throw DecodeError(Kind::unreadable, "not a readable media file (" + avText(err) + ")");
  std::unique_ptr<AVFormatContext, InputCloser> fmt(raw);
  if ((err = avformat_find_stream_info(raw, nullptr)) < 0)
    throw DecodeError(Kind::unreadable, "not a readable media file (" + avText(err) + ")");
  const int index = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) throw DecodeError(Kind::noAudioTrack, "no audio track");
  AVStream* st = raw->streams[index];
  // A length guessed from the bit rate (a VBR file without its header) may be far off: such a
  // file is only stopped at the limit while it is decoded.
  if (maxSeconds > 0 && raw->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    double declared = 0;
    // A stream counts its length in its own time base: 441000 units of 1/44100 s are 10 s. The
    // container's length, in AV_TIME_BASE units, is used only when the stream gives none; an unset
    // length is negative and fails the test too.
    if (st->duration > 0 && st->time_base.den > 0) declared = double(st->duration) * av_q2d(st->time_base);
    if (declared <= 0 && raw->duration > 0) declared = double(raw->duration) / AV_TIME_BASE;
    if (declared > maxSeconds) throw DecodeError(Kind::tooLong, "the audio is longer than the limit", declared);
  }
  // A limit of 2 s gives 32000 samples; without a limit the maximum makes the later comparison
  // never true.
  const std::size_t maxSamples =
      maxSeconds > 0 ? std::size_t(maxSeconds * 16000) : std::numeric_limits<std::size_t>::max();
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) throw DecodeError(Kind::unreadable, "audio codec not supported");
  std::unique_ptr<AVCodecContext, CodecFreer> dec(avcodec_alloc_context3(codec));
  if (!dec) throw std::bad_alloc();
  if ((err = avcodec_parameters_to_context(dec.get(), st->codecpar)) < 0)
    throw DecodeError(Kind::corrupted, "unusable audio parameters (" + avText(err) + ")");
  dec->pkt_timebase = st->time_base;
  // A bare channel count gets FFmpeg's default layout for it (2 becomes stereo). A count without a
  // default stays unspecified and is mixed by hand in convert.
  if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&dec->ch_layout, std::max(1, dec->ch_layout.nb_channels));
  if ((err = avcodec_open2(dec.get(), codec, nullptr)) < 0)
    throw DecodeError(Kind::corrupted, "audio cannot be decoded (" + avText(err) + ")");

  std::unique_ptr<SwrContext, SwrFreer> swr;
  // Channels the resampler cannot mix (a layout of no known speaker positions: a plain PCM WAV of
  // 9, 12 or 64 channels) are mixed here, each channel's share alike, and the resampler is given
  // the one channel made.
  bool mixHere = false;
  std::vector<float> mixed;
  std::vector<std::int16_t> out;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  // Returns null when the resampler cannot be set up; otherwise the caller owns the result.
  auto makeResampler = [&](AVChannelLayout& layout, AVSampleFormat format, int rate) -> SwrContext* {
    SwrContext* s = nullptr;
    if (swr_alloc_set_opts2(&s, &mono, AV_SAMPLE_FMT_S16, 16000, &layout, format, rate, 0, nullptr) < 0 || swr_init(s) < 0) {
      swr_free(&s);
      return nullptr;
    }
    return s;
  };
  // A null frame asks for the samples the resampler still holds. It may be passed only once the
  // resampler exists, since building one reads the frame.
  auto convert = [&](const AVFrame* frame) {
    if (!swr) {
      if (frame->ch_layout.nb_channels <= 0) throw DecodeError(Kind::corrupted, "audio format cannot be converted");
      AVChannelLayout inLayout{};
      if (av_channel_layout_copy(&inLayout, &frame->ch_layout) < 0) throw std::bad_alloc();
      // Both an unspecified layout and one the resampler refuses end as null here, and fall back
      // to mono float input at the frame's own rate.
      SwrContext* s = inLayout.order == AV_CHANNEL_ORDER_UNSPEC
                          ? nullptr
                          : makeResampler(inLayout, AVSampleFormat(frame->format), frame->sample_rate);
      av_channel_layout_uninit(&inLayout);
      if (!s) {
        mixHere = true;
        s = makeResampler(mono, AV_SAMPLE_FMT_FLT, frame->sample_rate);
      }
      if (!s) throw DecodeError(Kind::corrupted, "audio format cannot be converted");
      swr.reset(s);
    }
    const uint8_t* const* in = frame ? frame->extended_data : nullptr;
    const uint8_t* mixedIn = nullptr;
    if (frame && mixHere) {
      mixChannels(*frame, mixed);
      mixedIn = reinterpret_cast<const uint8_t*>(mixed.data());
      in = &mixedIn;
    }
    // This is an upper bound that includes samples buffered inside the resampler, so the vector is
    // grown by it and then cut to what was written: with 1000 samples held, room for 400 and 341
    // written, it ends at 1341.
    const int room = swr_get_out_samples(swr.get(), frame ? frame->nb_samples : 0);
    if (room <= 0) return;
    const std::size_t at = out.size();
    out.resize(at + std::size_t(room));
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + at);
    const int got = swr_convert(swr.get(), &dst, room, const_cast<const uint8_t**>(in), frame ? frame->nb_samples : 0);
    if (got < 0) throw DecodeError(Kind::corrupted, "audio format cannot be converted");
    out.resize(at + std::size_t(got));
    // Checked after every frame, so the vector passes the limit by no more than one conversion's
    // output; exactly the limit is accepted.
    if (out.size() > maxSamples) throw DecodeError(Kind::tooLong, "the audio is longer than the limit", maxSeconds);
  };

  std::unique_ptr<AVPacket, PacketFreer> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (!pkt || !frame) throw std::bad_alloc();
  // One packet may yield several frames or none, so frames are taken until the decoder wants more
  // input (EAGAIN) or has been flushed (EOF).
  auto drain = [&] {
    for (;;) {
      int e = avcodec_receive_frame(dec.get(), frame.get());
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return;
      if (e < 0) throw DecodeError(Kind::corrupted, "damaged audio data (" + avText(e) + ")");
      convert(frame.get());
      av_frame_unref(frame.get());
    }
  };
  for (;;) {
    err = av_read_frame(raw, pkt.get());
    if (err == AVERROR_EOF) break;
    if (err < 0) throw DecodeError(Kind::corrupted, "file could not be read to its end (" + avText(err) + ")");
    if (pkt->stream_index == index) {
      int e = avcodec_send_packet(dec.get(), pkt.get());
      if (e < 0 && e != AVERROR(EAGAIN)) {
        av_packet_unref(pkt.get());
        throw DecodeError(Kind::corrupted, "damaged audio data (" + avText(e) + ")");
      }
      drain();
    }
    av_packet_unref(pkt.get());
  }
  // A null packet marks the end of input, and the decoder then gives up the frames it was holding
  // back.
  avcodec_send_packet(dec.get(), nullptr);
  drain();
  // The resampler's filter delays its output, so its tail is fetched last. Without any decoded
  // frame there is no resampler and the result is empty.
  if (swr) convert(nullptr);
  return out;
}

std::optional<double> declaredSeconds(const std::filesystem::path& path) {
  quietLibrary();
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::unique_ptr<AVFormatContext, InputCloser> fmt(raw);
  // The streams the header names (no packet is read to find others).
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    const AVStream* st = raw->streams[i];
    // The first audio stream decides: if it declares no length the answer is none, even when a
    // later one does.
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (st->duration > 0 && st->duration != AV_NOPTS_VALUE && st->time_base.den > 0)
      return double(st->duration) * av_q2d(st->time_base);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tess::backend::speech
