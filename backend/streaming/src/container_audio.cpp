/*
 * Runs FFmpeg's blocking read, decode and resample loop on one thread per decoder and trades bytes
 * for samples with the caller through two buffers under one mutex. push() appends to the input and
 * takes what output is ready; read() hands the input to the demuxer, and deliver() puts converted
 * samples in the output. The same condition variable wakes both sides. finish() marks the end of
 * the input and collects until the thread is done, and destruction cancels the thread before
 * joining it.
 */
#include "container_audio.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace tess::backend {

namespace {

// Samples per second of the output, so the limit below is 480,000 samples, or 30 s.
constexpr int kRate = 16000;
// Decoded audio waiting to be taken; the decoding thread waits past it (a few bytes of a
// compressed stream may hold hours of audio).
constexpr std::size_t kMaxWaitingSamples = 30 * kRate;
// Bytes received and not yet read by the demuxer; past it the stream counts as failed.
constexpr std::size_t kMaxWaitingBytes = 8u << 20;

// Thrown only from our own C++ frames, so decode() unwinds and releases what it holds; run()
// catches it.
struct Stop {};  // the decoder was dismissed while it waited

}  // namespace

struct ContainerAudioDecoder::Impl {
  std::mutex mutex;
  std::condition_variable changed;
  std::string input;
  // Bytes before this index are already read; the string is emptied only when the index reaches
  // its end, so what waits is input.size() - inputAt.
  std::size_t inputAt = 0;
  bool inputEnded = false;
  // Ends the waits of read() and deliver(); set by the destructor, or by finish() once it has
  // enough.
  bool cancelled = false;
  std::vector<std::int16_t> output;
  bool done = false;
  bool failed = false;
  std::thread thread;

  // FFmpeg calls this from C code, so it reports by return code and does not throw. The end of the
  // input counts only once no bytes are left, so bytes pushed before finish() are still read.
  static int read(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<Impl*>(opaque);
    std::unique_lock lock(self->mutex);
    self->changed.wait(lock, [&] { return self->cancelled || self->inputEnded || self->inputAt < self->input.size(); });
    if (self->cancelled) return AVERROR_EXIT;
    if (self->inputAt >= self->input.size()) return AVERROR_EOF;
    // Short reads are normal: with 10,000 bytes waiting and 4,096 asked for each time, the calls
    // give 4,096, 4,096 and 1,808.
    const std::size_t n = std::min(std::size_t(size), self->input.size() - self->inputAt);
    std::memcpy(buf, self->input.data() + self->inputAt, n);
    self->inputAt += n;
    if (self->inputAt == self->input.size()) self->input.clear(), self->inputAt = 0;
    return int(n);
  }

  // The block is appended before the wait, so the output can pass the limit by one block; the
  // thread then rests until push() or finish() empties it.
  void deliver(const std::int16_t* samples, std::size_t count) {
    std::unique_lock lock(mutex);
    output.insert(output.end(), samples, samples + count);
    changed.notify_all();
    changed.wait(lock, [&] { return cancelled || output.size() < kMaxWaitingSamples; });
    if (cancelled) throw Stop{};
  }

  // An exception leaving a thread's function would end the process, so all are caught here. done
  // is set on either path, because finish() waits for it.
  void run() {
    try {
      decode();
    } catch (...) {
      std::lock_guard lock(mutex);
      failed = !cancelled;
    }
    std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  }

  void decode();
};

void ContainerAudioDecoder::Impl::decode() {
  constexpr int kBuffer = 4096;
  auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kBuffer));
  if (!ioBuffer) throw std::bad_alloc();
  AVIOContext* io = avio_alloc_context(ioBuffer, kBuffer, 0, this, &Impl::read, nullptr, nullptr);
  if (!io) {
    av_free(ioBuffer);
    throw std::bad_alloc();
  }
  AVFormatContext* fmt = avformat_alloc_context();
  AVCodecContext* dec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Holds references, so pointers filled in later, such as dec and swr, are freed on any throw
  // too. The I/O context goes last, after the format context that uses it, and its buffer is freed
  // through io because FFmpeg may have replaced the one allocated above.
  struct Release {
    AVIOContext*& io;
    AVFormatContext*& fmt;
    AVCodecContext*& dec;
    SwrContext*& swr;
    AVPacket*& pkt;
    AVFrame*& frame;
    ~Release() {
      av_frame_free(&frame);
      av_packet_free(&pkt);
      swr_free(&swr);
      avcodec_free_context(&dec);
      avformat_close_input(&fmt);
      if (io) av_freep(&io->buffer);
      avio_context_free(&io);
    }
  } release{io, fmt, dec, swr, pkt, frame};
  if (!fmt || !pkt || !frame) throw std::bad_alloc();
  fmt->pb = io;
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Results should follow the first second of speech, not wait for a long analysis.
  fmt->probesize = 64 * 1024;
  // AV_TIME_BASE is one second, so this is half a second of media.
  fmt->max_analyze_duration = AV_TIME_BASE / 2;
  if (avformat_open_input(&fmt, nullptr, nullptr, nullptr) < 0) throw std::runtime_error("not a media stream");
  if (avformat_find_stream_info(fmt, nullptr) < 0) throw std::runtime_error("no stream information");
  const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) throw std::runtime_error("no audio track");
  AVStream* st = fmt->streams[index];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec || !(dec = avcodec_alloc_context3(codec))) throw std::runtime_error("audio codec not supported");
  if (avcodec_parameters_to_context(dec, st->codecpar) < 0) throw std::runtime_error("unusable audio parameters");
  dec->pkt_timebase = st->time_base;
  // Some streams give only a channel count; the resampler needs a layout to mix down from.
  if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&dec->ch_layout, std::max(1, dec->ch_layout.nb_channels));
  if (avcodec_open2(dec, codec, nullptr) < 0) throw std::runtime_error("audio cannot be decoded");

  std::vector<std::int16_t> converted;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  // The resampler is made from the first decoded frame, whose format is then known. A null frame
  // flushes its tail, which does nothing if no frame ever came.
  auto convert = [&](const AVFrame* f) {
    if (!swr) {
      if (!f) return;
      AVChannelLayout in{};
      if (av_channel_layout_copy(&in, &f->ch_layout) < 0) throw std::bad_alloc();
      const int made = swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, kRate, &in, AVSampleFormat(f->format),
                                           f->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&in);
      if (made < 0 || swr_init(swr) < 0) throw std::runtime_error("audio format cannot be converted");
    }
    // An upper bound that includes samples the resampler holds back; the count really written is
    // got.
    const int room = swr_get_out_samples(swr, f ? f->nb_samples : 0);
    if (room <= 0) return;
    converted.resize(std::size_t(room));
    auto* dst = reinterpret_cast<std::uint8_t*>(converted.data());
    const int got = swr_convert(swr, &dst, room, f ? const_cast<const std::uint8_t**>(f->extended_data) : nullptr,
                                f ? f->nb_samples : 0);
    if (got < 0) throw std::runtime_error("audio format cannot be converted");
    if (got > 0) deliver(converted.data(), std::size_t(got));
  };
  auto drain = [&] {
    for (;;) {
      const int e = avcodec_receive_frame(dec, frame);
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return;
      if (e < 0) throw std::runtime_error("damaged audio data");
      convert(frame);
      av_frame_unref(frame);
    }
  };
  for (;;) {
    const int err = av_read_frame(fmt, pkt);
    if (err == AVERROR_EOF) break;
    if (err < 0) throw std::runtime_error("the stream could not be read");
    if (pkt->stream_index == index) {
      // Each packet is drained before the next is sent, so the decoder has room. A packet refused
      // here as invalid data does not by itself end the stream.
      const int e = avcodec_send_packet(dec, pkt);
      av_packet_unref(pkt);
      if (e < 0 && e != AVERROR(EAGAIN) && e != AVERROR_INVALIDDATA) throw std::runtime_error("damaged audio data");
      drain();
    } else {
      av_packet_unref(pkt);
    }
  }
  // The order matters: the null packet makes the decoder release its held frames, and only after
  // those can the resampler's tail be flushed.
  avcodec_send_packet(dec, nullptr);
  drain();
  convert(nullptr);
}

// The thread keeps a plain pointer to Impl, valid because the destructor joins before impl_ is
// released.
ContainerAudioDecoder::ContainerAudioDecoder() : impl_(std::make_unique<Impl>()) {
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

ContainerAudioDecoder::~ContainerAudioDecoder() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->cancelled = true;
    impl_->changed.notify_all();
  }
  impl_->thread.join();
}

std::vector<std::int16_t> ContainerAudioDecoder::push(std::string_view bytes) {
  std::lock_guard lock(impl_->mutex);
  // Past the limit the new bytes are dropped, but samples already decoded are still answered
  // below.
  if (impl_->input.size() - impl_->inputAt + bytes.size() > kMaxWaitingBytes) impl_->failed = true;
  if (!impl_->failed && !impl_->inputEnded) impl_->input.append(bytes);
  std::vector<std::int16_t> out;
  // Emptying the output is what lets a waiting deliver() go on, hence the notification after it.
  out.swap(impl_->output);
  impl_->changed.notify_all();
  return out;
}

// Unlike push(), this waits for the decoding itself, until the thread is done or maxSamples are
// there.
std::vector<std::int16_t> ContainerAudioDecoder::finish(std::size_t maxSamples) {
  std::unique_lock lock(impl_->mutex);
  impl_->inputEnded = true;
  impl_->changed.notify_all();
  std::vector<std::int16_t> out;
  for (;;) {
    impl_->changed.wait(lock, [&] { return impl_->done || !impl_->output.empty(); });
    // Taken before done is looked at, so a last block that arrives together with done is kept.
    out.insert(out.end(), impl_->output.begin(), impl_->output.end());
    impl_->output.clear();
    impl_->changed.notify_all();
    if (out.size() >= maxSamples) {
      out.resize(maxSamples);
      // Nobody will take the rest, so the thread is told to stop instead of decoding it.
      impl_->cancelled = true;
      impl_->changed.notify_all();
      break;
    }
    if (impl_->done) break;
  }
  return out;
}

// The decoding thread may set this after the push() that brought the bad bytes has returned, so it
// can turn true later.
bool ContainerAudioDecoder::failed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->failed;
}

}  // namespace tess::backend
