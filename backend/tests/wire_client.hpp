#pragma once
// A small synchronous client for wire tests of the back end.
#include "tess/backend/server.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tess::backend::test {

struct WireResponse {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  std::string errorCode() const;
};

class Wire {
 public:
  // `from`: the loopback address the requests come from ("127.0.0.2"), as another client's
  // would; the default is the system's choice (127.0.0.1).
  explicit Wire(std::uint16_t port, std::string from = {}) : port_(port), from_(std::move(from)) {}
  WireResponse request(const std::string& method, const std::string& target, const std::string& body = "",
                       const std::vector<std::pair<std::string, std::string>>& headers = {});
  WireResponse post(const std::string& target, const nlohmann::json& body, const std::string& token = "");
  WireResponse get(const std::string& target, const std::string& token = "");
  // Sends `prefix` bytes of a PUT whose Content-Length says `declared`, then drops the connection.
  void putAndDrop(const std::string& target, const std::string& prefix, std::size_t declared, const std::string& token);

 private:
  std::uint16_t port_;
  std::string from_;
};

class WireSocket {
 public:
  WireSocket(std::uint16_t port);
  ~WireSocket();
  void send(const nlohmann::json& message);
  void sendText(const std::string& text);
  // The next message, or a discarded value after `timeoutMs`.
  nlohmann::json receive(int timeoutMs = 5000);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct Session {
  std::string uid;
  std::string idToken;
  std::string refreshToken;
  nlohmann::json user;
};

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  Session anonymous();
  Session signInWith(const std::string& provider, const std::string& email);
  nlohmann::json call(const std::string& name, const nlohmann::json& data, const std::string& token, int* status = nullptr);
  static Session sessionFrom(const nlohmann::json& reply);

  std::filesystem::path dir_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<Wire> wire_;
};

}  // namespace tess::backend::test
