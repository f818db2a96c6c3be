#pragma once
// The HTTP front's HTTP sessions: reading requests and part bodies, deferred answers and replies.
#include "http_websocket_session.hpp"

namespace tess::backend {

namespace {

// ---- HTTP sessions -------------------------------------------------------------------------------

// Part bodies are read into blocks of StorageService::kPartBlock bytes. A few blocks are kept for
// the next parts rather than freed and faulted in again.
class BlockPool {
 public:
  std::unique_ptr<char[]> take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        auto block = std::move(free_.back());
        free_.pop_back();
        return block;
      }
    }
    return std::unique_ptr<char[]>(new char[StorageService::kPartBlock]);
  }
  void give(std::unique_ptr<char[]> block) {
    std::lock_guard lock(mutex_);
    if (free_.size() < kKept) free_.push_back(std::move(block));
  }

 private:
  static constexpr std::size_t kKept = 16;
  std::mutex mutex_;
  std::vector<std::unique_ptr<char[]>> free_;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, Services& services, net::io_context& ioc, BlockPool& blocks, ConnectionBook& book,
              std::shared_ptr<PostGate> gate)
      : counted_(book),
        stream_(std::move(socket)),
        services_(services),
        router_(services, clientOf(stream_.socket())),
        ioc_(ioc),
        blocks_(blocks),
        gate_(std::move(gate)) {}
  auto executor() { return stream_.get_executor(); }
  ~HttpSession() { stopWaiting(); }

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
  }

 private:
  void readHeader() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(kDataBodyLimit);
    stream_.expires_after(kHeaderTimeout);
    std::weak_ptr<HttpSession> weak = shared_from_this();
    ticket_ = counted_.book().waiting([weak] {
      if (auto self = weak.lock()) {
        net::post(self->stream_.get_executor(), [self] { self->stream_.socket().close(); });
      }
    });
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->stopWaiting();
      if (ec == http::error::body_limit) return self->refuseOversized();
      if (ec) return self->shutdown();
      // Only requests that name this machine: a page elsewhere whose name was pointed here (DNS
      // rebinding) names its own host, and a browser's socket names the page's origin.
      const auto& head = self->parser_->get();
      auto origin = head.find(http::field::origin);
      if (!isLoopbackAuthority(std::string_view(head[http::field::host].data(), head[http::field::host].size())) ||
          (origin != head.end() && !isLoopbackOrigin(std::string_view(origin->value().data(), origin->value().size())))) {
        self->keepAlive_ = false;
        return self->send(errorReply(ApiError("permission-denied", "This server answers only to this machine")),
                          head.version());
      }
      // The parser checks a declared length only while reading the header, so check it here for
      // the route's own limit; the limit still bounds chunked bodies.
      std::uint64_t limit = bodyLimitFor(*self->parser_);
      if (self->parser_->content_length() && *self->parser_->content_length() > limit) return self->refuseOversized();
      self->parser_->body_limit(limit);
      std::string_view target(self->parser_->get().target().data(), self->parser_->get().target().size());
      if (self->parser_->get().method() == http::verb::put && target.rfind("/r2/", 0) == 0 &&
          self->parser_->content_length()) {
        return self->streamPart(static_cast<std::size_t>(*self->parser_->content_length()));
      }
      if (limit == kDataBodyLimit && self->parser_->content_length() && !self->parser_->chunked()) {
        return self->readLargeBody(static_cast<std::size_t>(*self->parser_->content_length()));
      }
      if (websocket::is_upgrade(self->parser_->get())) {
        std::string_view path(self->parser_->get().target().data(), self->parser_->get().target().size());
        if (!self->parser_->is_done()) return self->shutdown();
        if (auto route = self->services_.callables.findWebSocket(std::string(path.substr(0, path.find('?'))))) {
          self->stream_.expires_never();
          try {
            route(std::make_unique<WebSocketUpgrade>(WebSocketUpgrade{
                self->stream_.release_socket(), self->parser_->release(), std::make_shared<Counted>(self->counted_.book())}));
          } catch (...) {
            // A route that fails ends its own connection (its socket went with the upgrade), never the server.
          }
          return;
        }
        if (path.substr(0, path.find('?')) != "/ws") return self->shutdown();
        self->stream_.expires_never();
        auto ws = std::make_shared<WsSession>(self->stream_.release_socket(), self->services_, self->counted_.book());
        ws->start(self->parser_->release());
        return;
      }
      self->readBody();
    });
  }

  // A part PUT goes to disk as it arrives; its address and size are checked before any byte is read.
  // The session's strand reads the body block by block from the socket while other threads of the
  // pool hash the blocks already read and write them into place.
  struct PartStream {
    explicit PartStream(BlockPool& p) : pool(p) {}
    ~PartStream() {
      for (auto& b : buffers) {
        if (b) pool.give(std::move(b));
      }
    }
    BlockPool& pool;
    StorageService::PartWrite part;
    std::size_t length = 0;  // of the body
    std::size_t next = 0;    // the block being read
    std::size_t filled = 0;  // bytes of it already in `current`
    std::size_t current = 0;
    std::vector<std::unique_ptr<char[]>> buffers;
    std::vector<bool> busy;  // a job still reads the buffer
    int jobs = 0;
    bool reading = false;
    bool dropped = false;  // the connection failed
    bool ended = false;
    std::exception_ptr error;  // the first failure of a job
    unsigned version = 11;
    std::optional<crypto::Sha256> tail;  // of the last block, as its bytes come in
    std::size_t blocks() const { return (length + StorageService::kPartBlock - 1) / StorageService::kPartBlock; }
    std::size_t blockLength(std::size_t i) const {
      return std::min(StorageService::kPartBlock, length - i * StorageService::kPartBlock);
    }
  };
  // A whole part at the usual 8 MiB: the socket is read on while the blocks before are hashed.
  static constexpr std::size_t kPartBuffers = 8;
  // The last block is read in steps of this size.
  static constexpr std::size_t kTailStep = 128 * 1024;

  void streamPart(std::size_t length) {
    Request head = parser_->release();
    keepAlive_ = head.keep_alive();
    std::string_view target(head.target().data(), head.target().size());
    auto qpos = target.find('?');
    auto seg = splitTarget(target.substr(0, qpos));
    auto query = qpos == std::string_view::npos ? std::map<std::string, std::string>() : parseQuery(target.substr(qpos + 1));
    if (bodyCannotArrive(length - std::min(length, buffer_.size()))) return shutdown();
    auto ps = std::make_shared<PartStream>(blocks_);
    try {
      if (seg.size() != 3) throw ApiError("not-found", "No such endpoint");
      std::size_t used = 0;
      std::int64_t number = 0;
      try {
        number = std::stoll(seg[2], &used);
      } catch (const std::logic_error&) {
      }
      if (used == 0 || used != seg[2].size()) throw ApiError("invalid-argument", "Invalid part number");
      ps->part = services_.storage.beginPart(seg[1], number, query["expires"], query["signature"], static_cast<std::int64_t>(length));
    } catch (const ApiError& e) {
      keepAlive_ = false;
      return send(errorReply(e), head.version());
    }
    ps->length = length;
    ps->version = head.version();
    ps->buffers.resize(kPartBuffers);
    ps->busy.assign(kPartBuffers, false);
    // Body bytes read along with the header start the first blocks.
    std::size_t have = std::min(length, buffer_.size());
    while (have > 0 && takeBuffer(*ps)) {
      std::size_t n = std::min(have, ps->blockLength(ps->next) - ps->filled);
      net::buffer_copy(net::buffer(ps->buffers[ps->current].get() + ps->filled, n), buffer_.data());
      buffer_.consume(n);
      have -= n;
      blockRead(ps, n);
    }
    if (have > 0) {  // more than the buffers hold: cannot happen with a 16 KiB header limit
      keepAlive_ = false;
      ps->error = std::make_exception_ptr(ApiError("invalid-argument", "Malformed request"));
    }
    pumpPart(ps);
  }

  // The client has already ended the connection and the rest of the body is not waiting in the
  // socket: this send can never complete, so it must not displace a later send of the same part
  // (one given up by the client whose head is only read now).
  bool bodyCannotArrive(std::size_t missing) {
    int fd = stream_.socket().native_handle();
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) return false;
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) != 0) return true;
    return static_cast<std::size_t>(std::max(queued, 0)) < missing;
  }

  // Makes `current` a buffer for the block being read; false when every buffer is in use.
  static bool takeBuffer(PartStream& ps) {
    if (ps.filled > 0) return true;
    auto free = std::find(ps.busy.begin(), ps.busy.end(), false);
    if (free == ps.busy.end()) return false;
    ps.current = static_cast<std::size_t>(free - ps.busy.begin());
    ps.busy[ps.current] = true;
    if (!ps.buffers[ps.current]) ps.buffers[ps.current] = ps.pool.take();
    return true;
  }

  // Reads the rest of the block being read, or ends the part once nothing is left to do. The last
  // block is taken from the socket at once while its bytes are already there: the reads of the
  // last steps then wait neither for the socket nor for a thread of the pool (all of them may be
  // hashing the blocks before).
  void pumpPart(const std::shared_ptr<PartStream>& ps) {
    while (true) {
      if (ps->reading || ps->ended) return;
      if (ps->dropped || ps->error || ps->next == ps->blocks()) {
        if (ps->jobs == 0) endPart(ps);
        return;
      }
      if (!takeBuffer(*ps)) return;  // a finishing job comes back here
      bool last = ps->next + 1 == ps->blocks();
      std::size_t lacking = ps->blockLength(ps->next) - ps->filled;
      char* into = ps->buffers[ps->current].get() + ps->filled;
      if (last) {
        ssize_t got = ::recv(stream_.socket().native_handle(), into, lacking, MSG_DONTWAIT);
        if (got > 0) {
          blockRead(ps, static_cast<std::size_t>(got));
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          ps->dropped = true;  // ended or reset by the peer before the whole body came
          continue;
        }
      }
      ps->reading = true;
      // Woken once the rest of the block is there rather than for every segment that arrives. One
      // read at a time, so the mark follows what the block still lacks: a mark above the bytes
      // still to come would never wake the socket. The last block is woken for in steps, each
      // hashed and written as it comes.
      setReceiveLowWater(last ? std::min(lacking, kTailStep) : lacking);
      stream_.expires_after(std::chrono::seconds(120));
      stream_.async_read_some(net::buffer(into, lacking), [self = shared_from_this(), ps](beast::error_code ec, std::size_t got) {
        ps->reading = false;
        if (ec) {
          ps->dropped = true;
        } else {
          self->blockRead(ps, got);
        }
        self->pumpPart(ps);
      });
      return;
    }
  }

  // `n` more bytes of the block being read are in its buffer; a whole block goes to a pool thread,
  // except the last one, which is hashed and written here piece by piece.
  void blockRead(const std::shared_ptr<PartStream>& ps, std::size_t n) {
    bool last = ps->next + 1 == ps->blocks();
    if (last && !ps->error) {
      // So that the answer waits for the last few bytes only, with no hop between threads.
      if (!ps->tail) ps->tail.emplace();
      const char* bytes = ps->buffers[ps->current].get() + ps->filled;
      ps->tail->update(std::string_view(bytes, n));
      try {
        services_.storage.writePartBytes(ps->part, ps->next, ps->filled, bytes, n);
      } catch (...) {
        ps->error = std::current_exception();
      }
    }
    ps->filled += n;
    if (ps->filled < ps->blockLength(ps->next)) return;
    std::size_t index = ps->next, b = ps->current;
    ++ps->next;
    ps->filled = 0;
    if (last) {
      try {
        if (!ps->error) services_.storage.recordPartBlock(ps->part, index, ps->blockLength(index), ps->tail->finish());
      } catch (...) {
        ps->error = std::current_exception();
      }
      ps->busy[b] = false;
      return;
    }
    ++ps->jobs;
    net::post(ioc_, [self = shared_from_this(), ps, index, b] {
      std::exception_ptr failure;
      try {
        self->services_.storage.writePartBlock(ps->part, index, ps->buffers[b].get(), ps->blockLength(index));
      } catch (...) {
        failure = std::current_exception();
      }
      net::post(self->stream_.get_executor(), [self, ps, b, failure] {
        if (failure && !ps->error) ps->error = failure;
        ps->busy[b] = false;
        --ps->jobs;
        self->pumpPart(ps);
      });
    });
  }

  // SO_RCVLOWAT: readiness of the socket once this many bytes are waiting (or the peer closed).
  void setReceiveLowWater(std::size_t bytes) {
    int value = static_cast<int>(std::max<std::size_t>(1, bytes));
    if (value == lowWater_) return;
    if (::setsockopt(stream_.socket().native_handle(), SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value) == 0) {
      lowWater_ = value;
    }
  }

  void endPart(const std::shared_ptr<PartStream>& ps) {
    ps->ended = true;
    setReceiveLowWater(1);
    if (ps->dropped) {
      services_.storage.abandonPart(ps->part);
      return shutdown();
    }
    Reply r;
    if (ps->error) {
      services_.storage.abandonPart(ps->part);
      keepAlive_ = false;
      try {
        std::rethrow_exception(ps->error);
      } catch (const ApiError& e) {
        r = errorReply(e);
      } catch (const std::exception& e) {
        std::cerr << "tessivane-backend: part write failed: " << e.what() << "\n";
        r = errorReply(ApiError("internal", "Internal error"));
      }
      return send(std::move(r), ps->version);
    }
    try {
      r.headers.emplace_back("ETag", services_.storage.finishPart(ps->part));
      r.contentType = "text/plain";
    } catch (const ApiError& e) {
      r = errorReply(e);
    }
    send(std::move(r), ps->version);
  }

  // Upload bodies are read straight into one buffer with large reads (the parser would take them
  // in small steps).
  void readLargeBody(std::size_t length) {
    auto body = std::make_shared<std::string>();
    body->resize(length);
    std::size_t have = std::min(length, buffer_.size());
    net::buffer_copy(net::buffer(body->data(), have), buffer_.data());
    buffer_.consume(have);
    stream_.expires_after(std::chrono::seconds(120));
    net::async_read(stream_, net::buffer(body->data() + have, length - have),
                    [](const beast::error_code& ec, std::size_t) -> std::size_t { return ec ? 0 : (16u << 20); },
                    [self = shared_from_this(), body](beast::error_code ec, std::size_t) {
                      if (ec) return self->shutdown();
                      Request req = self->parser_->release();
                      req.body() = std::move(*body);
                      self->respond(req);
                    });
  }

  // Answers a request: at once, or, for a deferred callable, when its answer is given (no
  // request thread waits meanwhile) or its deadline passes.
  void respond(const Request& req) {
    keepAlive_ = req.keep_alive();
    const unsigned version = req.version();
    std::weak_ptr<HttpSession> weak = shared_from_this();
    auto gate = gate_;
    Reply r = router_.handle(req, [weak, gate, version](Reply answer) {
      gate->post(weak, [version, answer = std::move(answer)](HttpSession& self) mutable {
        if (self.deadline_) self.deadline_->cancel();
        self.send(std::move(answer), version);
      });
    });
    if (!r.deferred) return send(std::move(r), version);
    stream_.expires_never();
    deadline_.emplace(stream_.get_executor());
    deadline_->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(r.deadlineSeconds > 0 ? r.deadlineSeconds : 300)));
    // The timer keeps the connection while the answer is awaited.
    deadline_->async_wait([self = shared_from_this(), answer = r.deferred](beast::error_code ec) {
      if (!ec) answer->give(callableStatusReply("deadline-exceeded", "The function took too long to answer", nullptr));
    });
    if (r.deferred->droppedWhenTheClientLeaves) watchForHangUp(r.deferred);
  }

  // The client's end closing while its answer is awaited: the answer is given up and the
  // connection closed. Bytes the client sends meanwhile (a next request) are left for later.
  void watchForHangUp(const std::shared_ptr<DeferredAnswer>& answer) {
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), answer](beast::error_code ec) {
      if (ec || answer->given) return;
      char byte;
      const ssize_t n = ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) return;
      if (answer->given.exchange(true)) return;
      if (self->deadline_) self->deadline_->cancel();
      beast::error_code ignored;
      self->stream_.socket().close(ignored);
    });
  }

  void readBody() {
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == http::error::body_limit) return self->refuseOversized();
      if (ec) return self->shutdown();
      Request req = self->parser_->release();
      if (self->handOverStreamed(req)) return;
      self->respond(req);
    });
  }

  // A POST on a streamed route leaves this session with its verified caller.
  bool handOverStreamed(Request& req) {
    std::string_view target(req.target().data(), req.target().size());
    auto route = services_.callables.findStreamed(std::string(target.substr(0, target.find('?'))));
    if (!route) return false;
    keepAlive_ = false;
    if (req.method() != http::verb::post) {
      send(errorReply(ApiError("invalid-argument", "Only POST is answered here")), req.version());
      return true;
    }
    Caller caller;
    try {
      caller = router_.authenticate(req);
    } catch (const ApiError& e) {
      send(errorReply(e), req.version());
      return true;
    } catch (const std::exception&) {
      send(errorReply(ApiError("unauthenticated", "The id token could not be checked")), req.version());
      return true;
    }
    stream_.expires_never();
    route(std::make_unique<StreamedRequest>(StreamedRequest{stream_.release_socket(), std::move(req), std::move(caller),
                                                            std::make_shared<Counted>(counted_.book())}));
    return true;
  }

  void send(Reply r, unsigned version) {
    auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->response_.reset();
      if (ec || !self->keepAlive_) return self->shutdown();
      self->readHeader();
    };
    if (r.file) {
      http::file_body::value_type body;
      beast::error_code ec;
      beast::file opened;
      opened.native_handle(r.file->release());
      body.reset(std::move(opened), ec);
      if (ec) {
        r = errorReply(ApiError("object-not-found", "No object exists at the desired reference."));
      } else {
        auto res = std::make_shared<http::response<http::file_body>>(
            std::piecewise_construct, std::make_tuple(std::move(body)), std::make_tuple(r.status, version));
        res->set(http::field::content_type, r.contentType);
        for (auto& [k, v] : r.headers) res->set(k, v);
        res->keep_alive(keepAlive_);
        res->prepare_payload();
        response_ = res;
        http::async_write(stream_, *res, std::move(done));
        return;
      }
    }
    auto res = std::make_shared<http::response<http::string_body>>(r.status, version);
    res->set(http::field::content_type, r.contentType);
    res->set(http::field::cache_control, "no-store");
    for (auto& [k, v] : r.headers) res->set(k, v);
    res->body() = std::move(r.body);
    res->keep_alive(keepAlive_);
    res->prepare_payload();
    response_ = res;
    http::async_write(stream_, *res, std::move(done));
  }

  void refuseOversized() {
    keepAlive_ = false;
    send(errorReply(ApiError("invalid-argument", "The request body is too large")), 11);
  }

  void shutdown() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  void stopWaiting() {
    if (ticket_) counted_.book().done(std::exchange(ticket_, 0));
  }

  Counted counted_;
  std::uint64_t ticket_ = 0;  // while waiting for a request head
  beast::tcp_stream stream_;
  Services& services_;
  Router router_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<void> response_;
  bool keepAlive_ = true;
  int lowWater_ = 1;
  net::io_context& ioc_;
  BlockPool& blocks_;
  std::shared_ptr<PostGate> gate_;
  std::optional<net::steady_timer> deadline_;  // while a deferred answer is awaited
};

}  // namespace

}  // namespace tess::backend
