/*
 * Gives the cloud layers one exception base that carries a layer name, a code, a text and optional
 * JSON details, with a subclass per layer that fills in its own name. A handler can catch
 * CloudException and branch on code(), or catch a subclass for its extra data. When both are
 * caught, the subclass handler must come first, or the base handler takes the exception.
 */
#pragma once
// Failures of the cloud layers. Each carries the service's lower-case hyphenated code
// ("network-request-failed", "permission-denied", "not-found", "canceled", ...) that App matches.
#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace tess::cloud {

class CloudException : public std::runtime_error {
 public:
  // Details default to JSON null, not an empty object, so test for null before looking up keys.
  CloudException(std::string plugin, std::string code, const std::string& message,
                 nlohmann::json details = nullptr)
      : std::runtime_error(message), plugin_(std::move(plugin)), code_(std::move(code)), details_(std::move(details)) {}
  // "auth", "firestore", "functions", "storage", "http"
  const std::string& plugin() const { return plugin_; }
  // The reference points into the exception, so copy the string if it must outlive the handler.
  const std::string& code() const { return code_; }
  std::string message() const { return what(); }
  const nlohmann::json& details() const { return details_; }

 private:
  std::string plugin_;
  std::string code_;
  nlohmann::json details_;
};

// A forward declaration is enough to hold a shared_ptr here; code that reads the credential's
// fields needs the full type.
struct AuthCredential;

class AuthException : public CloudException {
 public:
  AuthException(std::string code, const std::string& message, std::optional<std::string> email = std::nullopt,
                std::shared_ptr<AuthCredential> credential = nullptr)
      : CloudException("auth", std::move(code), message), email_(std::move(email)), credential_(std::move(credential)) {}
  const std::optional<std::string>& email() const { return email_; }
  // The credential that failed (for example with "credential-already-in-use"), when there is one.
  const std::shared_ptr<AuthCredential>& credential() const { return credential_; }

 private:
  std::optional<std::string> email_;
  // Null unless the thrower passed one; copies of the exception share the same credential object.
  std::shared_ptr<AuthCredential> credential_;
};

class FirestoreException : public CloudException {
 public:
  FirestoreException(std::string code, const std::string& message) : CloudException("firestore", std::move(code), message) {}
};

class FunctionsException : public CloudException {
 public:
  FunctionsException(std::string code, const std::string& message, nlohmann::json details = nullptr)
      : CloudException("functions", std::move(code), message, std::move(details)) {}
};

class StorageException : public CloudException {
 public:
  StorageException(std::string code, const std::string& message) : CloudException("storage", std::move(code), message) {}
};

// A failed plain HTTP exchange (the presigned part upload). The text never holds the address.
class HttpException : public CloudException {
 public:
  enum class Kind { connectionTimeout, sendTimeout, receiveTimeout, badCertificate, badResponse, cancelled, connectionError, unknown };
  // The kind also becomes the base's code: Kind::sendTimeout gives code() "send-timeout". Status
  // stays 0 when the thrower has none to give.
  HttpException(Kind kind, const std::string& message, int status = 0)
      : CloudException("http", kindName(kind), message), kind_(kind), status_(status) {}
  Kind kind() const { return kind_; }
  int status() const { return status_; }
  // Static because the constructor calls it to build the base, before kind_ is set.
  static const char* kindName(Kind k) {
    switch (k) {
      case Kind::connectionTimeout: return "connection-timeout";
      case Kind::sendTimeout: return "send-timeout";
      case Kind::receiveTimeout: return "receive-timeout";
      case Kind::badCertificate: return "bad-certificate";
      case Kind::badResponse: return "bad-response";
      case Kind::cancelled: return "cancelled";
      case Kind::connectionError: return "connection-error";
      default: return "unknown";
    }
  }

 private:
  Kind kind_;
  int status_;
};

}  // namespace tess::cloud
