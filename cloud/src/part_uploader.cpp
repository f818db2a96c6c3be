#include "http.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/part_uploader.hpp"

namespace tess::cloud {

void CancelToken::cancel(std::string reason) {
  if (cancelled_.exchange(true)) return;
  reason_ = std::move(reason);
  if (onCancel_) onCancel_();
}

std::string PartPutResponse::etag() const {
  auto it = headers.find("etag");
  return it == headers.end() ? std::string() : it->second;
}

namespace {

class HttpPartUploader : public PartUploader {
 public:
  explicit HttpPartUploader(boost::asio::io_context& io) : io_(io) {}

  Future<PartPutResponse> put(const std::string& url, std::shared_ptr<const std::string> bytes, std::size_t offset,
                              std::size_t length, PartPutOptions options,
                              std::function<void(std::uint64_t, std::uint64_t)> onProgress,
                              std::shared_ptr<CancelToken> cancel) override {
    detail::HttpRequest req;
    req.method = "PUT";
    if (!detail::splitUrl(url, req.host, req.port, req.target)) {
      return Future<PartPutResponse>::error(std::make_exception_ptr(
          HttpException(HttpException::Kind::unknown, "The part address is not a supported http address")));
    }
    if (!bytes || offset + length > bytes->size()) {
      return Future<PartPutResponse>::error(
          std::make_exception_ptr(HttpException(HttpException::Kind::unknown, "The part lies outside the data")));
    }
    req.body = std::move(bytes);
    req.bodyOffset = offset;
    req.bodyLength = length;
    req.connectTimeout = options.connectTimeout;
    req.sendTimeout = options.sendTimeout;
    req.receiveTimeout = options.receiveTimeout;
    req.headers = options.headers;
    req.onProgress = std::move(onProgress);
    if (cancel) {
      auto flag = std::make_shared<detail::CancelFlag>();
      req.cancel = flag;
      if (cancel->isCancelled()) flag->cancelled = true;
      cancel->onCancel([flag] { flag->cancel(); });
    }
    return detail::send(io_, std::move(req)).then([](detail::HttpResponse r) -> PartPutResponse {
      if (r.status < 200 || r.status > 299) {
        throw HttpException(HttpException::Kind::badResponse, "The part upload was answered with status " + std::to_string(r.status),
                            r.status);
      }
      return PartPutResponse{r.status, std::move(r.headers), std::move(r.body)};
    });
  }

 private:
  boost::asio::io_context& io_;
};

}  // namespace

std::shared_ptr<PartUploader> makeHttpPartUploader(boost::asio::io_context& io) {
  return std::make_shared<HttpPartUploader>(io);
}

Future<PartPutResponse> FakePartUploader::put(const std::string& url, std::shared_ptr<const std::string> bytes,
                                              std::size_t offset, std::size_t length, PartPutOptions,
                                              std::function<void(std::uint64_t, std::uint64_t)> onProgress,
                                              std::shared_ptr<CancelToken> cancel) {
  calls.push_back(Call{url, length});
  try {
    if (cancel && cancel->isCancelled()) throw HttpException(HttpException::Kind::cancelled, "The request was cancelled");
    if (!handler) throw HttpException(HttpException::Kind::connectionError, "No fake answer");
    PartPutResponse r = handler(url, std::string_view(bytes->data() + offset, length));
    if (onProgress) onProgress(length, length);
    if (r.status < 200 || r.status > 299) {
      throw HttpException(HttpException::Kind::badResponse, "The part upload was answered with status " + std::to_string(r.status), r.status);
    }
    return Future<PartPutResponse>::value(std::move(r));
  } catch (...) {
    return Future<PartPutResponse>::error(std::current_exception());
  }
}

}  // namespace tess::cloud
