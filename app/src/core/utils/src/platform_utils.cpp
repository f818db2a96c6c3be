/*
 * Answers whether call recording is available on this device and compares dotted version numbers.
 * The device facts are readers installed through setDeviceFacts and shared by the whole process;
 * supportsPhoneCallRecording consults the region first and the system version second. Both version
 * comparisons rest on parseParts, which throws on malformed text, and they differ in how they
 * treat that error.
 */
#include "tess/app/core/utils/platform_utils.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <vector>

#include "tess/runtime/dev_log.hpp"
#include "tess/app/core/utils/unicode_text.hpp"

namespace tess::app {

namespace {

constexpr std::array<std::string_view, 32> kExcludedRegions = {
    "AT", "BE", "BG", "HR", "CY", "CZ", "DK", "EE", "FI", "FR", "DE", "GR", "HU", "IE", "IT", "LV",
    "LT", "LU", "MT", "NL", "PL", "PT", "RO", "SK", "SI", "ES", "SE", "IS", "LI", "NO", "CH", "TR"};

// Created on first use. Until setDeviceFacts runs, callers must expect unset readers, which is why
// each is tested before its call.
PlatformUtils::DeviceFacts& facts() {
  static PlatformUtils::DeviceFacts f;
  return f;
}

// Every part as a decimal integer (an optional sign, then digits only).
std::vector<long long> parseParts(std::string_view version) {
  std::vector<long long> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = version.find('.', start);
    std::string_view part = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::string_view digits = part;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    long long value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole part must be consumed, so "1beta" is rejected instead of read as 1. An empty part,
    // as in "18.", and a number too large for the type throw too.
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) {
      throw std::invalid_argument("Invalid radix-10 number: \"" + std::string(part) + "\"");
    }
    parts.push_back(!part.empty() && part[0] == '-' ? -value : value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

void PlatformUtils::setDeviceFacts(DeviceFacts f) { facts() = std::move(f); }

// Malformed input throws to the caller. Parts are compared as numbers, so "18.10" is above "18.9".
int PlatformUtils::compareVersions(std::string_view version, std::string_view reference) {
  auto a = parseParts(version);
  auto b = parseParts(reference);
  const std::size_t n = std::max(a.size(), b.size());
  // Missing parts count as 0, which makes "18" equal to "18.0".
  a.resize(n, 0);
  b.resize(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

bool PlatformUtils::isCallRecordingRegionSupported(const std::optional<std::string>& countryCode) {
  // An unknown country counts as supported; only a listed one is refused.
  if (!countryCode) return true;
  const std::string code = upper(*countryCode);
  return std::find(kExcludedRegions.begin(), kExcludedRegions.end(), code) == kExcludedRegions.end();
}

bool PlatformUtils::isPhoneCallRecordingRegionSupported() {
  std::optional<std::string> country;
  if (facts().localeCountryCode) country = facts().localeCountryCode();
  if (country) {
    // Upper case comes first because the codes below are matched exactly.
    country = upper(*country);
    // Withdrawn region codes read as the ones that replaced them.
    static const std::pair<std::string_view, std::string_view> kWithdrawn[] = {
        {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"}};
    // Replacing old codes matters for the exclusion list: "DD" becomes "DE" and is refused.
    for (const auto& [from, to] : kWithdrawn)
      if (*country == from) country = std::string(to);
    // An empty code is treated like no code, and so as supported.
    if (country->empty()) country.reset();
  }
  return isCallRecordingRegionSupported(country);
}

Future<bool> PlatformUtils::supportsPhoneCallRecording() {
  // In an excluded region the version is never read.
  if (!isPhoneCallRecordingRegionSupported()) co_return false;
  bool supported = false;
  try {
    if (!facts().systemVersion) throw std::logic_error("No device information reader installed");
    const std::string version = co_await facts().systemVersion();
    // "18.1" itself passes and "18.0.1" does not. A missing reader, a failed read or an unreadable
    // version ends as false through the handler below.
    supported = compareVersions(version, "18.1") >= 0;
  } catch (...) {
    supported = false;
  }
  co_return supported;
}

bool isVersionLower(std::string_view current, std::string_view target) {
  std::vector<long long> a, b;
  try {
    a = parseParts(current);
    b = parseParts(target);
  } catch (const std::exception& e) {
    devLog(std::string("isVersionLower parse error: ") + e.what());
    return false;
  }
  while (a.size() < 3) a.push_back(0);
  while (b.size() < 3) b.push_back(0);
  for (std::size_t i = 0; i < 3; ++i) {
    if (a[i] < b[i]) return true;
    if (a[i] > b[i]) return false;
  }
  return false;
}

}  // namespace tess::app
