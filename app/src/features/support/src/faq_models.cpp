/*
 * Turns FAQ JSON into value types and back, and answers lookups on the result. parseFaqFile guards
 * size and depth, then hands the document to FaqData::fromJson, which descends through categories
 * to items; a violation at any level throws, and parseFaqFile turns that into an empty result so
 * the loader can try the next file. faqAssetPath picks the file for a language. The filter and
 * lookup functions leave their input alone and return copies, so their results stay valid after
 * the source data is gone.
 */
#include "tess/app/features/support/faq_models.hpp"

#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace tess::app {

namespace {

// Returns a reference into the JSON document, so it is valid only while that document lives. The
// fromJson callers copy it into their fields at once.
const std::string& requiredText(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || !it->is_string()) throw std::invalid_argument(std::string("FAQ: \"") + key + "\" is not text");
  return it->get_ref<const std::string&>();
}

// A missing key and an explicit null both mean "no value". A number, list or other type still
// throws, so a mistyped field is not silently lost.
std::optional<std::string> optionalText(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string("FAQ: \"") + key + "\" is not text");
  return it->get<std::string>();
}

const nlohmann::json& requiredArray(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || !it->is_array()) throw std::invalid_argument(std::string("FAQ: \"") + key + "\" is not a list");
  return *it;
}

// Runs first in each fromJson, so a list or a plain string in place of an entry is reported as
// such instead of as a missing key.
const nlohmann::json& requireObject(const nlohmann::json& json) {
  if (!json.is_object()) throw std::invalid_argument("FAQ: an entry is not an object");
  return json;
}

// Gives "[a, b]" for two entries and "[]" for none; entries are neither quoted nor escaped, so the
// text is for reading and cannot be parsed back.
std::string listText(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + list[i];
  return out + "]";
}

template <class T>
std::string recordsText(const std::vector<T>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + list[i].toString();
  return out + "]";
}

// Deprecated language subtags and their preferred values.
// The language subtags that the IANA Language Subtag Registry marks deprecated with a preferred
// value (deprecations up to its 2018-03-08 release), each with that value.
const std::map<std::string, std::string>& deprecatedLanguages() {
  // Built on the first call and then shared. Keys and values are bare lower-case subtags, so a
  // code with a region or in upper case finds no entry.
  static const std::map<std::string, std::string> table = {
      {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}, {"aam", "aas"}, {"adp", "dz"},
      {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"}, {"bjd", "drl"}, {"ccq", "rki"}, {"cjr", "mom"},
      {"cka", "cmr"}, {"cmk", "xch"}, {"coy", "pij"}, {"cqu", "quh"}, {"drh", "khk"}, {"drw", "prs"},
      {"gav", "dev"}, {"gfx", "vaj"}, {"ggn", "gvr"}, {"gti", "nyc"}, {"guv", "duz"}, {"hrr", "jal"},
      {"ibi", "opa"}, {"ilw", "gal"}, {"jeg", "oyb"}, {"kgc", "tdf"}, {"kgh", "kml"}, {"koj", "kwv"},
      {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"}, {"kxe", "tvd"}, {"kzj", "dtp"},
      {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"}, {"meg", "cir"}, {"mst", "mry"}, {"mwj", "vaj"},
      {"myt", "mry"}, {"nad", "xny"}, {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"}, {"oun", "vaj"},
      {"pcr", "adx"}, {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"}, {"pry", "prt"},
      {"puz", "pub"}, {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"}, {"thx", "oyb"},
      {"tie", "ras"}, {"tkk", "twm"}, {"tlw", "weo"}, {"tmp", "tyj"}, {"tne", "kak"}, {"tnf", "prs"},
      {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"}, {"xia", "acn"}, {"xkh", "waw"}, {"ybd", "rki"},
      {"yma", "lrr"}, {"ymt", "mtm"}, {"yos", "zom"}, {"yuu", "yug"},
  };
  return table;
}

// Accepts two to eight letters a to z. "EN", "pt-BR" and "../x" all fail, which keeps separators
// and dots out of the asset path built from the code.
bool isLanguageCode(const std::string& code) {
  if (code.size() < 2 || code.size() > 8) return false;
  for (char c : code)
    if (c < 'a' || c > 'z') return false;
  return true;
}

}  // namespace

FaqItem FaqItem::fromJson(const nlohmann::json& json) {
  requireObject(json);
  FaqItem item;
  item.id = requiredText(json, "id");
  item.question = requiredText(json, "question");
  item.answer = requiredText(json, "answer");
  item.action = optionalText(json, "action");
  item.platform = optionalText(json, "platform");
  // Missing or null keywords leave the list empty; one entry that is not text rejects the whole
  // item.
  if (auto it = json.find("keywords"); it != json.end() && !it->is_null()) {
    if (!it->is_array()) throw std::invalid_argument("FAQ: \"keywords\" is not a list");
    for (const auto& k : *it) {
      if (!k.is_string()) throw std::invalid_argument("FAQ: a keyword is not text");
      item.keywords.push_back(k.get<std::string>());
    }
  }
  return item;
}

nlohmann::ordered_json FaqItem::toJson() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["question"] = question;
  j["answer"] = answer;
  // Absent optionals are left out rather than written as null, while keywords are written even
  // when empty. Reading the result back with fromJson gives an equal item.
  if (action) j["action"] = *action;
  if (platform) j["platform"] = *platform;
  j["keywords"] = keywords;
  return j;
}

std::string FaqItem::toString() const {
  return "FaqItem(id: " + id + ", question: " + question + ", answer: " + answer + ", action: " + action.value_or("null") +
         ", platform: " + platform.value_or("null") + ", keywords: " + listText(keywords) + ")";
}

FaqCategory FaqCategory::fromJson(const nlohmann::json& json) {
  requireObject(json);
  FaqCategory c;
  c.id = requiredText(json, "id");
  c.title = requiredText(json, "title");
  c.icon = requiredText(json, "icon");
  // An exception from one item leaves this loop and discards the whole category, and with it the
  // file being read.
  for (const auto& item : requiredArray(json, "items")) c.items.push_back(FaqItem::fromJson(item));
  return c;
}

nlohmann::ordered_json FaqCategory::toJson() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["title"] = title;
  j["icon"] = icon;
  j["items"] = nlohmann::ordered_json::array();
  for (const auto& i : items) j["items"].push_back(i.toJson());
  return j;
}

std::string FaqCategory::toString() const {
  return "FaqCategory(id: " + id + ", title: " + title + ", icon: " + icon + ", items: " + recordsText(items) + ")";
}

FaqData FaqData::fromJson(const nlohmann::json& json) {
  requireObject(json);
  FaqData d;
  for (const auto& c : requiredArray(json, "categories")) d.categories.push_back(FaqCategory::fromJson(c));
  return d;
}

nlohmann::ordered_json FaqData::toJson() const {
  nlohmann::ordered_json j;
  j["categories"] = nlohmann::ordered_json::array();
  for (const auto& c : categories) j["categories"].push_back(c.toJson());
  return j;
}

std::string FaqData::toString() const { return "FaqData(categories: " + recordsText(categories) + ")"; }

std::optional<FaqData> parseFaqFile(const std::string& text) {
  // The files are ours and small; anything far larger or deeper is not a FAQ.
  constexpr std::size_t maxBytes = 4 * 1024 * 1024;
  // A valid FAQ nests six levels: the root, its categories list, a category, its items list, an
  // item and its keywords list. The limit leaves room for extra fields.
  constexpr int maxDepth = 16;
  if (text.size() > maxBytes) return std::nullopt;
  try {
    int depth = 0;
    bool tooDeep = false;
    // Returning false makes the parser drop the value but does not stop it, so the flag remembers
    // the excess until parsing ends. Without it, a document with its deep part cut out could pass
    // as complete.
    auto json = nlohmann::json::parse(text, [&](int d, nlohmann::json::parse_event_t, nlohmann::json&) {
      depth = d;
      if (depth > maxDepth) tooDeep = true;
      return !tooDeep;
    });
    if (tooDeep) return std::nullopt;
    return FaqData::fromJson(json);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string faqAssetPath(const std::string& languageCode) {
  std::string code = languageCode;
  // The replacement comes before the check and is a single step: "iw" becomes "he" and names
  // faq_he.json, while "pt-BR" is not in the table, fails the check and names faq_en.json.
  if (auto it = deprecatedLanguages().find(code); it != deprecatedLanguages().end()) code = it->second;
  // Only a plain language code names a file; anything else reads the fallback.
  if (!isLanguageCode(code)) code = "en";
  return "assets/faq/faq_" + code + ".json";
}

// An item without a platform is meant for every platform and stays. The order of sections and
// articles is unchanged.
FaqData filterFaqByPlatform(const FaqData& data) {
  FaqData out;
  for (const auto& c : data.categories) {
    FaqCategory kept{c.id, c.title, c.icon, {}};
    for (const auto& i : c.items)
      if (!i.platform || *i.platform == "ios") kept.items.push_back(i);
    if (!kept.items.empty()) out.categories.push_back(std::move(kept));
  }
  return out;
}

std::vector<FaqEntry> popularFaqItemsOf(const FaqData& data) {
  std::map<std::string, FaqEntry> byId;
  // Overwriting on a repeated id makes the last occurrence win, together with the category it was
  // found in.
  for (const auto& c : data.categories)
    for (const auto& i : c.items) byId.insert_or_assign(i.id, FaqEntry{c, i});
  std::vector<FaqEntry> out;
  // The order of this list decides the order of the result, not the order in the data. An id the
  // data lacks is skipped, so fewer entries or none may come back.
  for (const char* id : {"phone_call_recording", "app_closing_recording"})
    if (auto it = byId.find(id); it != byId.end()) out.push_back(it->second);
  return out;
}

// The first match wins, whereas popularFaqItemsOf takes the last. The entry carries a copy of the
// whole category, from which the article page lists the neighbouring articles.
std::optional<FaqEntry> faqArticleOf(const FaqData& data, const std::string& id) {
  for (const auto& c : data.categories)
    for (const auto& i : c.items)
      if (i.id == id) return FaqEntry{c, i};
  return std::nullopt;
}

std::optional<FaqCategory> faqCategoryOf(const FaqData& data, const std::string& id) {
  for (const auto& c : data.categories)
    if (c.id == id) return c;
  return std::nullopt;
}

}  // namespace tess::app
