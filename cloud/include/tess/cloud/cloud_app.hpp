#pragma once
// The set-up shared by the cloud layers: where the back end is, the project and bucket, and the
// data folder for the in-process layers' files.
#include <filesystem>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace tess::cloud {

class NetworkLink;

struct CloudOptions {
  std::string backendUrl;  // "http://127.0.0.1:PORT"
  std::string projectId = "tessivane-local";
  std::string storageBucket = "tessivane-local.appspot.com";
  std::string databaseId = "velmoro";
  std::filesystem::path dataDir;  // JSON-lines files and the kept sign-in
  // The secret of the back end that runs in this process (empty: none), sent with sign-in
  // requests so that the app's guest accounts and sign-in links have a budget of their own.
  std::string appKey;
  // The device's network (none: always up); requests fail at once while it is down.
  std::shared_ptr<NetworkLink> network;
};

class CloudApp {
 public:
  // Sockets run on `io` (the app's AsioEventLoop::ioContext()).
  CloudApp(CloudOptions options, boost::asio::io_context& io);
  const CloudOptions& options() const { return options_; }
  boost::asio::io_context& io() const { return io_; }
  std::string host() const;
  std::uint16_t port() const;

 private:
  CloudOptions options_;
  boost::asio::io_context& io_;
  std::string host_;
  std::uint16_t port_ = 0;
};

}  // namespace tess::cloud
