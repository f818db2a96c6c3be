#include "tess/backend/speech/audio_decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

namespace tess::backend::speech {

namespace {

using Kind = DecodeError::Kind;

std::string avText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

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

}  // namespace

std::vector<std::int16_t> decodeToPcm16k(const std::filesystem::path& path, double maxSeconds) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });

  AVFormatContext* raw = nullptr;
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
    if (st->duration > 0 && st->time_base.den > 0) declared = double(st->duration) * av_q2d(st->time_base);
    if (declared <= 0 && raw->duration > 0) declared = double(raw->duration) / AV_TIME_BASE;
    if (declared > maxSeconds) throw DecodeError(Kind::tooLong, "the audio is longer than the limit", declared);
  }
  const std::size_t maxSamples =
      maxSeconds > 0 ? std::size_t(maxSeconds * 16000) : std::numeric_limits<std::size_t>::max();
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) throw DecodeError(Kind::unreadable, "audio codec not supported");
  std::unique_ptr<AVCodecContext, CodecFreer> dec(avcodec_alloc_context3(codec));
  if (!dec) throw std::bad_alloc();
  if ((err = avcodec_parameters_to_context(dec.get(), st->codecpar)) < 0)
    throw DecodeError(Kind::corrupted, "unusable audio parameters (" + avText(err) + ")");
  dec->pkt_timebase = st->time_base;
  if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&dec->ch_layout, std::max(1, dec->ch_layout.nb_channels));
  if ((err = avcodec_open2(dec.get(), codec, nullptr)) < 0)
    throw DecodeError(Kind::corrupted, "audio cannot be decoded (" + avText(err) + ")");

  std::unique_ptr<SwrContext, SwrFreer> swr;
  std::vector<std::int16_t> out;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  AVChannelLayout inLayout{};
  auto convert = [&](const AVFrame* frame) {
    if (!swr) {
      SwrContext* s = nullptr;
      if (av_channel_layout_copy(&inLayout, &frame->ch_layout) < 0) throw std::bad_alloc();
      const int made = swr_alloc_set_opts2(&s, &mono, AV_SAMPLE_FMT_S16, 16000, &inLayout, AVSampleFormat(frame->format),
                              frame->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&inLayout);
      if (made < 0 || swr_init(s) < 0) {
        swr_free(&s);
        throw DecodeError(Kind::corrupted, "audio format cannot be converted");
      }
      swr.reset(s);
    }
    const int room = swr_get_out_samples(swr.get(), frame ? frame->nb_samples : 0);
    if (room <= 0) return;
    const std::size_t at = out.size();
    out.resize(at + std::size_t(room));
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + at);
    const int got = swr_convert(swr.get(), &dst, room, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                                frame ? frame->nb_samples : 0);
    if (got < 0) throw DecodeError(Kind::corrupted, "audio format cannot be converted");
    out.resize(at + std::size_t(got));
    if (out.size() > maxSamples) throw DecodeError(Kind::tooLong, "the audio is longer than the limit", maxSeconds);
  };

  std::unique_ptr<AVPacket, PacketFreer> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (!pkt || !frame) throw std::bad_alloc();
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
  avcodec_send_packet(dec.get(), nullptr);
  drain();
  if (swr) convert(nullptr);
  return out;
}

}  // namespace tess::backend::speech
