#pragma once
// The presigned multipart upload's part PUT: sends bytes to a part address and reads the entity
// tag. Failures are HttpException (kind: time-outs, cancelled, connection error, bad response);
// their texts never contain the address, which is a short-lived credential.
#include "tess/runtime/future.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace tess::cloud {

class NetworkLink;

struct PartPutOptions {
  Duration connectTimeout = std::chrono::seconds(30);
  Duration sendTimeout = std::chrono::seconds(120);
  Duration receiveTimeout = std::chrono::seconds(60);
  std::vector<std::pair<std::string, std::string>> headers;
};

struct PartPutResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string etag() const;  // the "etag" header as sent
};

class CancelToken {
 public:
  void cancel(std::string reason = "cancelled");
  bool isCancelled() const { return cancelled_; }
  const std::string& reason() const { return reason_; }
  void onCancel(std::function<void()> f) { onCancel_ = std::move(f); }

 private:
  std::atomic<bool> cancelled_{false};
  std::string reason_;
  std::function<void()> onCancel_;
};

class PartUploader {
 public:
  virtual ~PartUploader() = default;
  // Sends bytes[offset, offset + length) with PUT; a status outside 2xx fails with badResponse.
  virtual Future<PartPutResponse> put(const std::string& url, std::shared_ptr<const std::string> bytes,
                                      std::size_t offset, std::size_t length, PartPutOptions options = {},
                                      std::function<void(std::uint64_t sent, std::uint64_t total)> onProgress = nullptr,
                                      std::shared_ptr<CancelToken> cancel = nullptr) = 0;
  // Sends bytes [offset, offset + length) of `file`, read as they go out (the HTTP uploader hands
  // them from the page cache to the socket without copying them through memory). A file that
  // cannot be opened or is shorter fails with kind unknown before anything is sent.
  virtual Future<PartPutResponse> putFile(const std::string& url, const std::filesystem::path& file,
                                          std::uint64_t offset, std::size_t length, PartPutOptions options = {},
                                          std::function<void(std::uint64_t sent, std::uint64_t total)> onProgress = nullptr,
                                          std::shared_ptr<CancelToken> cancel = nullptr) = 0;
};

// Parts to the same host and port go over the connections the earlier parts used, kept open
// between parts (a few idle ones per uploader); one the server closed meanwhile is replaced.
// With a network link, parts fail at once while the device is offline (see network_link.hpp).
std::shared_ptr<PartUploader> makeHttpPartUploader(boost::asio::io_context& io,
                                                   std::shared_ptr<NetworkLink> network = nullptr);

class FakePartUploader : public PartUploader {
 public:
  struct Call {
    std::string url;
    std::size_t length;
  };
  // Answers each call: return a response or throw HttpException.
  std::function<PartPutResponse(const std::string& url, std::string_view body)> handler;
  std::vector<Call> calls;
  Future<PartPutResponse> put(const std::string& url, std::shared_ptr<const std::string> bytes, std::size_t offset,
                              std::size_t length, PartPutOptions options = {},
                              std::function<void(std::uint64_t, std::uint64_t)> onProgress = nullptr,
                              std::shared_ptr<CancelToken> cancel = nullptr) override;
  // Reads the range and answers it like put.
  Future<PartPutResponse> putFile(const std::string& url, const std::filesystem::path& file, std::uint64_t offset,
                                  std::size_t length, PartPutOptions options = {},
                                  std::function<void(std::uint64_t, std::uint64_t)> onProgress = nullptr,
                                  std::shared_ptr<CancelToken> cancel = nullptr) override;
};

}  // namespace tess::cloud
