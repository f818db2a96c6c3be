#pragma once
// App attestation: short-lived tokens that go with back-end calls.
#include "tess/runtime/future.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tess::cloud {

class AppCheck {
 public:
  virtual ~AppCheck() = default;
  virtual Future<std::string> getToken(bool forceRefresh = false) = 0;
  virtual Future<std::string> getLimitedUseToken() = 0;
  virtual void setTokenAutoRefreshEnabled(bool enabled) = 0;
};

// Local attestation: random tokens valid for an hour; requests go to "app_check.jsonl" (without
// the tokens).
std::shared_ptr<AppCheck> makeLocalAppCheck(const std::filesystem::path& dataDir);

class FakeAppCheck : public AppCheck {
 public:
  Future<std::string> getToken(bool forceRefresh = false) override;
  Future<std::string> getLimitedUseToken() override;
  void setTokenAutoRefreshEnabled(bool enabled) override { autoRefresh = enabled; }

  std::string token = "fake-app-check-token";
  std::optional<std::string> failWith;  // a code: getToken fails with it
  int requests = 0;
  bool autoRefresh = true;
};

}  // namespace tess::cloud
