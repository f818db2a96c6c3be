#pragma once
// The help centre's FAQ as read from the app's asset files: categories holding their articles.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tess::app {

struct FaqItem {
  std::string id;
  std::string question;
  std::string answer;  // Markdown
  std::optional<std::string> action;
  std::optional<std::string> platform;
  std::vector<std::string> keywords;

  // Throws std::invalid_argument when a required key is missing or of another type.
  static FaqItem fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  std::string toString() const;
  bool operator==(const FaqItem&) const = default;
};

struct FaqCategory {
  std::string id;
  std::string title;
  std::string icon;
  std::vector<FaqItem> items;

  static FaqCategory fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  std::string toString() const;
  bool operator==(const FaqCategory&) const = default;
};

struct FaqData {
  std::vector<FaqCategory> categories;

  // The whole file or nothing: any violation throws.
  static FaqData fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  std::string toString() const;
  bool operator==(const FaqData&) const = default;
};

// An article with the section it belongs to.
using FaqEntry = std::pair<FaqCategory, FaqItem>;

// The FAQ read from the text of one asset file (nothing when the text is not a valid FAQ).
std::optional<FaqData> parseFaqFile(const std::string& text);

// The FAQ of a language: "assets/faq/faq_<code>.json", else the English file, else empty.
// `readAsset` answers an asset's text or nothing.
template <class ReadAsset>
FaqData loadFaqFor(const std::string& languageCode, const ReadAsset& readAsset);

// The asset path of a language's FAQ; deprecated language subtags take their preferred form.
std::string faqAssetPath(const std::string& languageCode);

// Only the articles for this platform ("ios"); sections left empty are dropped.
FaqData filterFaqByPlatform(const FaqData& data);
// The fixed popular articles in their order; a repeated id yields its last occurrence.
std::vector<FaqEntry> popularFaqItemsOf(const FaqData& data);
std::optional<FaqEntry> faqArticleOf(const FaqData& data, const std::string& id);
std::optional<FaqCategory> faqCategoryOf(const FaqData& data, const std::string& id);

template <class ReadAsset>
FaqData loadFaqFor(const std::string& languageCode, const ReadAsset& readAsset) {
  for (const std::string& path : {faqAssetPath(languageCode), std::string("assets/faq/faq_en.json")}) {
    if (auto text = readAsset(path))
      if (auto data = parseFaqFile(*text)) return *data;
  }
  return {};
}

}  // namespace tess::app
