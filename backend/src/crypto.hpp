#pragma once
// Small wrappers over OpenSSL used by the token service and the presigned part addresses.
#include <cstdint>
#include <string>
#include <string_view>

namespace tess::backend::crypto {

std::string randomBytes(std::size_t count);
std::string randomId(std::size_t bytes = 16);  // hex text
std::string hex(std::string_view bytes);
std::string base64UrlEncode(std::string_view bytes);
bool base64UrlDecode(std::string_view text, std::string& out);
std::string hmacSha256(std::string_view key, std::string_view message);  // raw 32 bytes
std::string sha256Hex(std::string_view data);
// Incremental MD5 for entity tags.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void update(std::string_view data);
  std::string finishHex();

 private:
  void* ctx_;
};
// Incremental SHA-256 (the entity tags of multipart parts: far faster than MD5 where the CPU has
// SHA instructions).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data);
  std::string finish();  // raw 32 bytes

 private:
  void* ctx_;
};
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace tess::backend::crypto
