/*
 * Uploads one part of a larger body with an HTTP PUT, taken either from shared bytes or from a
 * range of a file. Each way in checks the address and the range first and reports a problem as a
 * failed future; the real uploader then fills one request and passes it to the shared HTTP code
 * with its connection pool. A status outside 200 to 299 counts as an error, in the fake as well.
 * The fake answers from a handler and feeds file parts through its in-memory path.
 */
#include "http.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/part_uploader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tess::cloud {

void CancelToken::cancel(std::string reason) {
  // exchange() returns the old value, so only the first call gets past this line: its reason is
  // kept and the callback runs once, on the thread that cancels.
  if (cancelled_.exchange(true)) return;
  reason_ = std::move(reason);
  if (onCancel_) onCancel_();
}

// Looks for the name in lower case and returns an empty string when the answer had no such header.
std::string PartPutResponse::etag() const {
  auto it = headers.find("etag");
  return it == headers.end() ? std::string() : it->second;
}

namespace {

// Turns a problem found before sending into a failed future, so callers handle it in the same
// place as a network error.
Future<PartPutResponse> failed(const std::string& message) {
  return Future<PartPutResponse>::error(std::make_exception_ptr(HttpException(HttpException::Kind::unknown, message)));
}

// The file open for reading, when it holds [offset, offset + length).
std::shared_ptr<const int> openRange(const std::filesystem::path& file, std::uint64_t offset, std::size_t length,
                                     std::string& error) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "The file cannot be read";
    return nullptr;
  }
  // Takes over the descriptor before the size check, so the early return below closes it too.
  // After that it stays open until the last owner lets go.
  auto owned = std::shared_ptr<const int>(new int(fd), [](const int* f) {
    ::close(*f);
    delete f;
  });
  struct stat st {};
  // A part may end exactly at the end of the file: with 100 bytes, offset 80 and length 20 pass,
  // length 21 does not.
  if (::fstat(fd, &st) != 0 || offset + length > static_cast<std::uint64_t>(st.st_size)) {
    error = "The part lies outside the file";
    return nullptr;
  }
  return owned;
}

// All uploads of one instance share its pool, so a later part can reuse the connection of an
// earlier one.
class HttpPartUploader : public PartUploader {
 public:
  HttpPartUploader(boost::asio::io_context& io, std::shared_ptr<NetworkLink> network)
      : io_(io), network_(std::move(network)), pool_(detail::makeConnectionPool(kIdleConnections)) {}

  Future<PartPutResponse> put(const std::string& url, std::shared_ptr<const std::string> bytes, std::size_t offset,
                              std::size_t length, PartPutOptions options,
                              std::function<void(std::uint64_t, std::uint64_t)> onProgress,
                              std::shared_ptr<CancelToken> cancel) override {
    detail::HttpRequest req;
    if (!detail::splitUrl(url, req.host, req.port, req.target)) return failed("The part address is not a supported http address");
    if (!bytes || offset + length > bytes->size()) return failed("The part lies outside the data");
    // Moved only after the range check, which still needs the pointer. The request shares
    // ownership of the bytes, so the part is not copied here and the caller may drop its own
    // reference.
    req.body = std::move(bytes);
    req.bodyOffset = offset;
    req.bodyLength = length;
    return send(std::move(req), std::move(options), std::move(onProgress), std::move(cancel));
  }

  Future<PartPutResponse> putFile(const std::string& url, const std::filesystem::path& file, std::uint64_t offset,
                                  std::size_t length, PartPutOptions options,
                                  std::function<void(std::uint64_t, std::uint64_t)> onProgress,
                                  std::shared_ptr<CancelToken> cancel) override {
    detail::HttpRequest req;
    if (!detail::splitUrl(url, req.host, req.port, req.target)) return failed("The part address is not a supported http address");
    std::string error;
    // Opened and checked before sending. The request then holds the descriptor rather than the
    // path, so renaming the file meanwhile does not matter.
    req.bodyFile = openRange(file, offset, length, error);
    if (!req.bodyFile) return failed(error);
    req.bodyFileOffset = offset;
    req.bodyLength = length;
    return send(std::move(req), std::move(options), std::move(onProgress), std::move(cancel));
  }

 private:
  // Common end of put() and putFile(): the caller has set address and body, and the rest of the
  // request is filled in here.
  Future<PartPutResponse> send(detail::HttpRequest req, PartPutOptions options,
                               std::function<void(std::uint64_t, std::uint64_t)> onProgress,
                               std::shared_ptr<CancelToken> cancel) {
    req.method = "PUT";
    req.connectTimeout = options.connectTimeout;
    req.sendTimeout = options.sendTimeout;
    req.receiveTimeout = options.receiveTimeout;
    req.headers = options.headers;
    req.onProgress = std::move(onProgress);
    req.pool = pool_;
    req.network = network_;
    if (cancel) {
      auto flag = std::make_shared<detail::CancelFlag>();
      req.cancel = flag;
      // CancelToken runs its callback only at the moment of the first cancel(), so a token
      // cancelled earlier is carried over by hand.
      if (cancel->isCancelled()) flag->cancelled = true;
      // The callback owns the flag, so a cancel() after the request has ended still finds a live
      // object.
      cancel->onCancel([flag] { flag->cancel(); });
    }
    return detail::send(io_, std::move(req)).then([](detail::HttpResponse r) -> PartPutResponse {
      // An answer such as 304 or 403 arrives as an exception that carries the status; 200 and 204
      // yield a response.
      if (r.status < 200 || r.status > 299) {
        throw HttpException(HttpException::Kind::badResponse, "The part upload was answered with status " + std::to_string(r.status),
                            r.status);
      }
      return PartPutResponse{r.status, std::move(r.headers), std::move(r.body)};
    });
  }

  // As many as parts the app might send side by side.
  static constexpr std::size_t kIdleConnections = 4;
  // Held by reference, so the io_context must outlive the uploader.
  boost::asio::io_context& io_;
  std::shared_ptr<NetworkLink> network_;
  std::shared_ptr<detail::ConnectionPool> pool_;
};

}  // namespace

std::shared_ptr<PartUploader> makeHttpPartUploader(boost::asio::io_context& io, std::shared_ptr<NetworkLink> network) {
  return std::make_shared<HttpPartUploader>(io, std::move(network));
}

Future<PartPutResponse> FakePartUploader::put(const std::string& url, std::shared_ptr<const std::string> bytes,
                                              std::size_t offset, std::size_t length, PartPutOptions,
                                              std::function<void(std::uint64_t, std::uint64_t)> onProgress,
                                              std::shared_ptr<CancelToken> cancel) {
  // Recorded before any check, so cancelled and unanswered calls are listed as well.
  calls.push_back(Call{url, length});
  // Whatever the checks or the test's handler throw ends up in the returned future, not at the
  // call site.
  try {
    if (cancel && cancel->isCancelled()) throw HttpException(HttpException::Kind::cancelled, "The request was cancelled");
    if (!handler) throw HttpException(HttpException::Kind::connectionError, "No fake answer");
    // The handler sees a view into the shared bytes and must copy what it wants to keep.
    PartPutResponse r = handler(url, std::string_view(bytes->data() + offset, length));
    // Reports the whole part in one step, before the status is judged, so a refused part shows
    // full progress too.
    if (onProgress) onProgress(length, length);
    if (r.status < 200 || r.status > 299) {
      throw HttpException(HttpException::Kind::badResponse, "The part upload was answered with status " + std::to_string(r.status), r.status);
    }
    return Future<PartPutResponse>::value(std::move(r));
  } catch (...) {
    return Future<PartPutResponse>::error(std::current_exception());
  }
}

Future<PartPutResponse> FakePartUploader::putFile(const std::string& url, const std::filesystem::path& file,
                                                  std::uint64_t offset, std::size_t length, PartPutOptions options,
                                                  std::function<void(std::uint64_t, std::uint64_t)> onProgress,
                                                  std::shared_ptr<CancelToken> cancel) {
  std::string error;
  auto fd = openRange(file, offset, length, error);
  if (!fd) return failed(error);
  auto bytes = std::make_shared<std::string>(length, '\0');
  std::size_t got = 0;
  // pread may return less than asked: of 10 bytes it may give 6, and the next round reads 4 from
  // offset + 6.
  while (got < length) {
    ssize_t n = ::pread(*fd, bytes->data() + got, length - got, static_cast<off_t>(offset + got));
    // Zero means the file ended early, for example because it shrank after the check; without this
    // test the loop would not end.
    if (n <= 0) return failed("The file cannot be read");
    got += static_cast<std::size_t>(n);
  }
  // The offset is 0 because the buffer holds just the part. The call is recorded in put(), so a
  // file that could not be read leaves no entry in `calls`.
  return put(url, std::move(bytes), 0, length, std::move(options), std::move(onProgress), std::move(cancel));
}

}  // namespace tess::cloud
