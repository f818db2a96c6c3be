/*
 * Turns text into mono 16-bit samples with espeak-ng and packs such samples as WAV or MP3 bytes in
 * memory. The engine has one state for the whole process, started at first use, so speak holds a
 * lock from that start until its samples are complete. A callback carries the samples from the
 * engine into the Pcm being made. Joining and encoding work on their arguments alone and take no
 * lock.
 */
#include "speech_synthesis.hpp"

#include <espeak-ng/speak_lib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <memory>
#include <mutex>

namespace tess::backend::synthesis {

namespace {

std::mutex& engineMutex() {
  static std::mutex m;
  return m;
}

// The engine calls this with block after block during a synthesis; user_data is the vector speak
// gave to espeak_Synth. A call without samples adds nothing, and returning 0 lets the synthesis go
// on.
int onSamples(short* wav, int count, espeak_EVENT* events) {
  if (wav && count > 0 && events && events->user_data) {
    auto* out = static_cast<std::vector<std::int16_t>*>(events->user_data);
    out->insert(out->end(), wav, wav + count);
  }
  return 0;
}

// Starts the engine once and keeps the outcome, so a failed start stays failed for the life of the
// process. Without DONT_EXIT, missing voice data would end the process instead of giving an error
// here.
int engineRate() {
  static int rate = [] {
    const int r = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 500, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (r > 0) espeak_SetSynthCallback(onSamples);
    return r;
  }();
  return rate;
}

}  // namespace

Pcm speak(const std::string& text, const std::string& voice, int wordsPerMinute, int pitch) {
  std::lock_guard lock(engineMutex());
  const int rate = engineRate();
  if (rate <= 0) throw SynthesisError("speech synthesiser could not start");
  Pcm pcm;
  pcm.sampleRate = rate;
  // The engine keeps voice, rate and pitch between calls, so each call sets them all again.
  if (espeak_SetVoiceByName(voice.c_str()) != EE_OK && espeak_SetVoiceByName("en") != EE_OK)
    throw SynthesisError("no speech voice available");
  espeak_SetParameter(espeakRATE, wordsPerMinute, 0);
  espeak_SetParameter(espeakPITCH, pitch, 0);
  if (text.empty()) return pcm;
  if (espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &pcm.samples) !=
      EE_OK)
    throw SynthesisError("speech synthesis failed");
  espeak_Synchronize();
  return pcm;
}

// The gap goes only between two sounds: an empty a gets no leading silence. At 22050 Hz a gap of
// 0.5 s is 11025 zero samples.
void append(Pcm& a, const Pcm& b, double gapSeconds) {
  if (!a.samples.empty()) a.samples.insert(a.samples.end(), std::size_t(gapSeconds * a.sampleRate), 0);
  a.samples.insert(a.samples.end(), b.samples.begin(), b.samples.end());
}

std::string encodeWav(const Pcm& pcm) {
  std::string out;
  auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  // Two bytes a sample: 22050 samples make 44100 data bytes, and the RIFF size is 44136, since it
  // counts the 44-byte header less its first 8 bytes.
  const std::uint32_t bytes = std::uint32_t(pcm.samples.size() * 2);
  out += "RIFF", u32(36 + bytes), out += "WAVEfmt ", u32(16), u16(1), u16(1);
  u32(std::uint32_t(pcm.sampleRate)), u32(std::uint32_t(pcm.sampleRate * 2)), u16(2), u16(16);
  out += "data", u32(bytes);
  out.append(reinterpret_cast<const char*>(pcm.samples.data()), bytes);
  return out;
}

std::string encodeMp3(const Pcm& pcm) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP3);
  if (!codec) throw SynthesisError("no MP3 encoder in this FFmpeg");
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> enc(avcodec_alloc_context3(codec), [](AVCodecContext* c) {
    avcodec_free_context(&c);
  });
  enc->sample_rate = pcm.sampleRate;
  enc->bit_rate = 64000;
  av_channel_layout_default(&enc->ch_layout, 1);
  // libmp3lame takes planar 16-bit samples; mono planar is the same layout as interleaved.
  enc->sample_fmt = AV_SAMPLE_FMT_S16P;
  if (avcodec_open2(enc.get(), codec, nullptr) < 0) throw SynthesisError("MP3 encoder refused the audio");

  // The muxer writes into memory through a dynamic buffer.
  AVFormatContext* rawFmt = nullptr;
  if (avformat_alloc_output_context2(&rawFmt, nullptr, "mp3", nullptr) < 0 || !rawFmt)
    throw SynthesisError("no MP3 writer in this FFmpeg");
  // avformat_free_context leaves pb alone, so the memory buffer is closed and freed here when an
  // error leaves the function early.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> fmt(rawFmt, [](AVFormatContext* f) {
    if (f->pb) {
      uint8_t* buf = nullptr;
      avio_close_dyn_buf(f->pb, &buf);
      av_free(buf);
    }
    avformat_free_context(f);
  });
  AVStream* st = avformat_new_stream(fmt.get(), nullptr);
  avcodec_parameters_from_context(st->codecpar, enc.get());
  st->time_base = AVRational{1, pcm.sampleRate};
  if (avio_open_dyn_buf(&fmt->pb) < 0 || avformat_write_header(fmt.get(), nullptr) < 0)
    throw SynthesisError("MP3 writer failed");

  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> pkt(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  auto drain = [&] {
    for (;;) {
      int e = avcodec_receive_packet(enc.get(), pkt.get());
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return;
      if (e < 0) throw SynthesisError("MP3 encoding failed");
      av_packet_rescale_ts(pkt.get(), enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      av_interleaved_write_frame(fmt.get(), pkt.get());
    }
  };
  const int n = enc->frame_size > 0 ? enc->frame_size : 1152;
  std::int64_t pts = 0;
  // With frames of 1152, 3000 samples go in as 1152, 1152 and 696; pts counts the samples sent
  // before.
  for (std::size_t at = 0; at < pcm.samples.size(); at += std::size_t(n)) {
    const int count = int(std::min<std::size_t>(std::size_t(n), pcm.samples.size() - at));
    frame->nb_samples = count;
    frame->format = enc->sample_fmt;
    frame->sample_rate = pcm.sampleRate;
    av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
    if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::bad_alloc();
    std::copy_n(pcm.samples.data() + at, count, reinterpret_cast<std::int16_t*>(frame->data[0]));
    frame->pts = pts;
    pts += count;
    if (avcodec_send_frame(enc.get(), frame.get()) < 0) throw SynthesisError("MP3 encoding failed");
    av_frame_unref(frame.get());
    drain();
  }
  // A null frame ends the input, and the last drain fetches what the encoder still held back.
  avcodec_send_frame(enc.get(), nullptr);
  drain();
  av_write_trailer(fmt.get());
  uint8_t* buf = nullptr;
  const int size = avio_close_dyn_buf(fmt->pb, &buf);
  // The buffer is closed already; a null pb keeps fmt's deleter from closing it again.
  fmt->pb = nullptr;
  std::string bytes(reinterpret_cast<const char*>(buf), std::size_t(std::max(0, size)));
  av_free(buf);
  return bytes;
}

}  // namespace tess::backend::synthesis
