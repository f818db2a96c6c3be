/*
 * Defines the JSON protocol between an onboarding page and its host, and converts between wire
 * values and typed ones. decodePageText turns text into JSON under a size and depth limit;
 * parsePageToHost then checks the envelope, finds the type in the pageToHostSpec table, validates
 * the payload and decodes it. The decoders dereference optionals and read keys unconditionally, so
 * validation must come first. Shared token tables feed the validators, the decoders and the
 * output, which keeps them in step. Messages to the page are built by hostResponse, hostError and
 * hostPush and serialized by toJson.
 */
#include "tess/onboarding/protocol.hpp"

#include <tess/runtime/json_input.hpp>

#include <cmath>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

namespace tess::onboarding {

namespace {

// Pairs wire tokens with enum members by position: tokens[i] and members[i] belong together. Both
// vectors must have the same length, since each lookup searches one of them and indexes the other
// without a bounds check.
template <class E>
struct WireTable {
  std::vector<std::string> tokens;
  std::vector<E> members;
};

template <class E>
std::optional<E> fromWire(const WireTable<E>& table, const Json& value) {
  // The type test has to come first because get_ref throws on a value of another type. A
  // non-string and an unknown token both give none.
  if (!value.is_string()) return std::nullopt;
  // The comparison is exact, so "Camera" does not match "camera".
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < table.tokens.size(); ++i)
    if (table.tokens[i] == text) return table.members[i];
  return std::nullopt;
}

const WireTable<Permission>& permissions() {
  // Position links the two lists, not the enum's numeric value: the third token, "notifications",
  // belongs to the third member. Insert a new permission at the same place in both. The order also
  // shows in the validator's "one of ..." text.
  static const WireTable<Permission> t{
      {"microphone", "system-audio", "notifications", "camera", "photos", "contacts", "calendar",
       "location-when-in-use", "location-always", "tracking", "speech"},
      {Permission::microphone, Permission::systemAudio, Permission::notifications, Permission::camera,
       Permission::photos, Permission::contacts, Permission::calendar, Permission::locationWhenInUse,
       Permission::locationAlways, Permission::tracking, Permission::speech}};
  return t;
}
const WireTable<RatingStyle>& ratingStyles() {
  static const WireTable<RatingStyle> t{{"in-app", "external"}, {RatingStyle::inApp, RatingStyle::external}};
  return t;
}
const WireTable<AuthAction>& authActions() {
  static const WireTable<AuthAction> t{{"sign-in", "sign-up", "link-account", "sign-out"},
                                       {AuthAction::signIn, AuthAction::signUp, AuthAction::linkAccount,
                                        AuthAction::signOut}};
  return t;
}
const WireTable<AuthProvider>& authProviders() {
  static const WireTable<AuthProvider> t{{"apple", "google", "email", "microsoft"},
                                         {AuthProvider::apple, AuthProvider::google, AuthProvider::email,
                                          AuthProvider::microsoft}};
  return t;
}
const WireTable<UrlTarget>& urlTargets() {
  static const WireTable<UrlTarget> t{{"popup", "external", "deep-link"},
                                      {UrlTarget::popup, UrlTarget::external, UrlTarget::deepLink}};
  return t;
}
const WireTable<HapticType>& hapticTypes() {
  static const WireTable<HapticType> t{{"light", "medium", "heavy", "success", "warning", "error", "selection"},
                                       {HapticType::light, HapticType::medium, HapticType::heavy, HapticType::success,
                                        HapticType::warning, HapticType::error, HapticType::selection}};
  return t;
}

// The reverse of fromWire. The returned pointer refers into the table, which stays valid because
// the tables passed in are static and const. A member missing from its table comes out as an empty
// string, so extend the table together with the enum.
template <class E>
const char* tokenOf(const WireTable<E>& table, E v) {
  for (std::size_t i = 0; i < table.members.size(); ++i)
    if (table.members[i] == v) return table.tokens[i].c_str();
  return "";
}

// Maps a request type to the type of its answer. Two permission requests share
// "permission-status", so the page tells the answers apart by replyTo. A new row makes
// isRequestType true and sends the message to OnboardingHost::handleRequest, which needs a branch
// for it or the page gets no reply.
const std::vector<std::pair<std::string, std::string>>& requestTable() {
  static const std::vector<std::pair<std::string, std::string>> t{
      {"handshake", "handshake-ack"},           {"request-permission", "permission-status"},
      {"check-permission", "permission-status"}, {"request-rating", "rating-result"},
      {"authenticate", "auth-result"},           {"callback", "callback-result"}};
  return t;
}

// Lets the parser tell a message sent in the wrong direction from one it does not know at all. The
// transparent std::less<> allows lookup by string_view without building a string.
const std::set<std::string, std::less<>>& hostToPageTypes() {
  static const std::set<std::string, std::less<>> t{"handshake-ack", "permission-status", "rating-result",
                                                     "auth-result",   "callback-result",   "error",
                                                     "permission-changed", "resume",       "set-data",
                                                     "capabilities-changed"};
  return t;
}

// The JSON text of a value as a reason quotes it.
std::string quoted(const std::string& key) { return "\"" + key + "\""; }

// NaN and the infinities are refused because JSON has no notation for them; integers need no such
// test.
bool isFiniteNum(const Json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return true;
  return v.is_number_float() && std::isfinite(v.get<double>());
}

// Accepts an object with a string "value", an optional "copy" that is a string or null, and no
// further key. {"value":"a","copy":null} passes, {"value":"a","x":1} does not. An empty "value" is
// allowed.
bool isChoice(const Json& v) {
  if (!v.is_object()) return false;
  auto value = v.find("value");
  if (value == v.end() || !value->is_string()) return false;
  auto copy = v.find("copy");
  if (copy != v.end() && !copy->is_null() && !copy->is_string()) return false;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it.key() != "value" && it.key() != "copy") return false;
  return true;
}

// A fresh string-keyed copy of an object value.
Json record(const Json& v) { return v.is_object() ? v : Json::object(); }

// Keeps an absent key (none) distinct from an empty object. The fallback to {} for a non-object
// does not arise after validation, since isJsonRecord has already refused such a value.
std::optional<Json> optionalRecord(const Json& payload, const char* key) {
  auto it = payload.find(key);
  if (it == payload.end()) return std::nullopt;
  return record(*it);
}

// The descriptions complete a sentence in the validator's reason, as in "flowId" must be a
// non-empty string, so word new ones to follow "must be".
FieldSpec stringField() { return field("a non-empty string", isToken); }
FieldSpec booleanField() { return field("a boolean", isBoolean); }
FieldSpec jsonRecordField() { return field("an object of JSON values", isJsonRecord); }
FieldSpec userDataField() { return field("a map of datapoints to answers", isUserData); }

// Throws on a missing key or a non-string, so call it just for keys the validator has required and
// checked.
std::string text(const Json& payload, const char* key) { return payload.at(key).get<std::string>(); }

}  // namespace

const char* wire(Permission v) { return tokenOf(permissions(), v); }
const char* wire(PermissionStatus v) {
  switch (v) {
    case PermissionStatus::granted: return "granted";
    case PermissionStatus::denied: return "denied";
    case PermissionStatus::restricted: return "restricted";
    case PermissionStatus::prompt: return "prompt";
    case PermissionStatus::unsupported: return "unsupported";
    case PermissionStatus::unknown: return "unknown";
  }
  // Reached for a value outside the enumerators. Leaving out a default case lets the compiler warn
  // when a new status has no token.
  return "unknown";
}
const char* wire(RatingStyle v) { return tokenOf(ratingStyles(), v); }
const char* wire(AuthAction v) { return tokenOf(authActions(), v); }
const char* wire(AuthProvider v) { return tokenOf(authProviders(), v); }
const char* wire(UrlTarget v) { return tokenOf(urlTargets(), v); }
const char* wire(HapticType v) { return tokenOf(hapticTypes(), v); }
// The reason is not read: whatever it holds, the page sees "foreground".
const char* wire(ResumeReason) { return "foreground"; }

// These lists supply both the accepted values and the wording for oneOfField, so a token added to
// a table is validated and decoded without further changes.
const std::vector<std::string>& permissionTokens() { return permissions().tokens; }
const std::vector<std::string>& ratingStyleTokens() { return ratingStyles().tokens; }
const std::vector<std::string>& authActionTokens() { return authActions().tokens; }
const std::vector<std::string>& authProviderTokens() { return authProviders().tokens; }
const std::vector<std::string>& urlTargetTokens() { return urlTargets().tokens; }
const std::vector<std::string>& hapticTypeTokens() { return hapticTypes().tokens; }

// The result may be empty for arbitrary input. The decoders dereference it without a test because
// oneOfField has by then accepted the value against the same token list.
std::optional<Permission> permissionFromWire(const Json& v) { return fromWire(permissions(), v); }
std::optional<RatingStyle> ratingStyleFromWire(const Json& v) { return fromWire(ratingStyles(), v); }
std::optional<AuthAction> authActionFromWire(const Json& v) { return fromWire(authActions(), v); }
std::optional<AuthProvider> authProviderFromWire(const Json& v) { return fromWire(authProviders(), v); }
std::optional<UrlTarget> urlTargetFromWire(const Json& v) { return fromWire(urlTargets(), v); }
std::optional<HapticType> hapticTypeFromWire(const Json& v) { return fromWire(hapticTypes(), v); }

// ---- structured values --------------------------------------------------------------------------

Json HostDescriptor::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["platform"] = platform;
  j["os"] = os;
  return j;
}

Json Capabilities::toJson() const {
  Json j = Json::object();
  j["verbs"] = verbs;
  j["permissions"] = permissions;
  // Without a list the key is left out, while an empty list is sent as []. The two differ: no list
  // means the host does not filter callback names, an empty one means it accepts none.
  if (callbacks) j["callbacks"] = *callbacks;
  return j;
}

Json UserIdentity::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  // Unset optional fields are omitted rather than sent as null.
  if (displayName) j["displayName"] = *displayName;
  if (email) j["email"] = *email;
  return j;
}

Json HostContext::toJson() const {
  Json j = Json::object();
  // The user key is present in any case, with null standing for no user, unlike locale, which is
  // omitted when unset.
  j["user"] = user ? user->toJson() : Json(nullptr);
  // Guarantees an object on the wire; a default-constructed Json is null and would otherwise go
  // out as null.
  j["data"] = data.is_object() ? data : Json::object();
  if (locale) j["locale"] = *locale;
  return j;
}

std::optional<Choice> Choice::fromJson(const Json& json) {
  // After this test "value" is known to be a string, so the read on the next line cannot throw.
  if (!isChoice(json)) return std::nullopt;
  Choice c{json.at("value").get<std::string>(), std::nullopt};
  auto copy = json.find("copy");
  // A null copy passes isChoice but leaves the field unset, so {"value":"a","copy":null} is
  // written back as {"value":"a"}.
  if (copy != json.end() && copy->is_string()) c.copy = copy->get<std::string>();
  return c;
}

Json Choice::toJson() const {
  Json j = Json::object();
  j["value"] = value;
  if (copy) j["copy"] = *copy;
  return j;
}

// ---- messages -----------------------------------------------------------------------------------

Json payloadToJson(const PageToHostPayload& payload) {
  // The branch is picked at compile time from the payload's type. A type without a branch, such as
  // EmptyPayload, gives {}; a new payload type left out here would still compile and lose its
  // fields on the wire.
  return std::visit(
      [](const auto& p) -> Json {
        using P = std::decay_t<decltype(p)>;
        Json j = Json::object();
        if constexpr (std::is_same_v<P, HandshakePayload>) {
          j["flowId"] = p.flowId;
        } else if constexpr (std::is_same_v<P, PermissionPayload>) {
          j["permission"] = wire(p.permission);
        } else if constexpr (std::is_same_v<P, RequestRatingPayload>) {
          j["style"] = wire(p.style);
        } else if constexpr (std::is_same_v<P, AuthenticatePayload>) {
          j["action"] = wire(p.action);
          if (p.provider) j["provider"] = wire(*p.provider);
        } else if constexpr (std::is_same_v<P, CallbackPayload> || std::is_same_v<P, SignalPayload>) {
          // Callback and signal payloads have the same shape and share this branch; the envelope's
          // type tells them apart.
          j["name"] = p.name;
          if (p.data) j["data"] = *p.data;
        } else if constexpr (std::is_same_v<P, OpenUrlPayload>) {
          j["url"] = p.url;
          j["target"] = wire(p.target);
        } else if constexpr (std::is_same_v<P, HapticPayload>) {
          j["type"] = wire(p.type);
        } else if constexpr (std::is_same_v<P, TrackPayload>) {
          j["event"] = p.event;
          if (p.properties) j["properties"] = *p.properties;
        } else if constexpr (std::is_same_v<P, SetUserPropertiesPayload>) {
          j["properties"] = p.properties;
          j["once"] = p.once;
        } else if constexpr (std::is_same_v<P, CompletePayload>) {
          j["data"] = p.data;
        }
        return j;
      },
      payload);
}

Json PageToHostMessage::toJson() const {
  Json j = Json::object();
  j["v"] = v;
  j["id"] = id;
  j["type"] = type;
  j["payload"] = payloadToJson(payload);
  return j;
}

// The payload is left out. A close message with id 7 prints as PageToHostMessage(close #7).
std::string PageToHostMessage::toString() const { return "PageToHostMessage(" + type + " #" + id + ")"; }

Json payloadToJson(const HostToPagePayload& payload) {
  // As in the overload for page messages, a payload type without a branch becomes {}, so extend
  // this chain when the variant grows.
  return std::visit(
      [](const auto& p) -> Json {
        using P = std::decay_t<decltype(p)>;
        Json j = Json::object();
        if constexpr (std::is_same_v<P, HandshakeAckPayload>) {
          j["host"] = p.host.toJson();
          j["capabilities"] = p.capabilities.toJson();
          j["context"] = p.context.toJson();
        } else if constexpr (std::is_same_v<P, PermissionStatusPayload>) {
          j["permission"] = wire(p.permission);
          j["status"] = wire(p.status);
        } else if constexpr (std::is_same_v<P, RatingResultPayload>) {
          j["shown"] = p.shown;
        } else if constexpr (std::is_same_v<P, CallbackResultPayload>) {
          j["ok"] = p.ok;
          j["incomplete"] = p.incomplete;
          // The key is sent even without data, as null, whereas an error's "supported" below is
          // dropped when unset.
          j["data"] = p.data ? *p.data : Json(nullptr);
        } else if constexpr (std::is_same_v<P, ErrorPayload>) {
          j["code"] = p.code;
          j["message"] = p.message;
          if (p.supported) j["supported"] = *p.supported;
        } else if constexpr (std::is_same_v<P, ResumePayload>) {
          j["reason"] = wire(p.reason);
        } else if constexpr (std::is_same_v<P, SetDataPayload>) {
          j["datapoint"] = p.datapoint;
          j["value"] = p.value;
        }
        return j;
      },
      payload);
}

Json HostToPageMessage::toJson() const {
  Json j = Json::object();
  j["v"] = v;
  j["id"] = id;
  j["type"] = type;
  // Present on answers, and on errors whose request id is known. Pushes leave it out, which is how
  // the page can tell them from replies.
  if (replyTo) j["replyTo"] = *replyTo;
  j["payload"] = payloadToJson(payload);
  return j;
}

std::string HostToPageMessage::toString() const {
  std::string s = "HostToPageMessage(" + type + " #" + id;
  // An answer h3 to request 7 prints as HostToPageMessage(callback-result #h3 →7).
  if (replyTo) s += " \u2192" + *replyTo;
  return s + ")";
}

HostToPageMessage hostResponse(std::string id, std::string replyTo, std::string type, HostToPagePayload payload) {
  // The struct takes the type before replyTo while the parameters come the other way round. Both
  // are strings, so a swap would compile unnoticed.
  return HostToPageMessage{kProtocolVersion, std::move(id), std::move(type), std::move(replyTo), std::move(payload)};
}

HostToPageMessage hostError(std::string id, ErrorPayload payload, std::optional<std::string> replyTo) {
  // replyTo stays optional because a refused message may not have had a readable id.
  return HostToPageMessage{kProtocolVersion, std::move(id), "error", std::move(replyTo), std::move(payload)};
}

HostToPageMessage hostPush(std::string id, std::string type, HostToPagePayload payload) {
  return HostToPageMessage{kProtocolVersion, std::move(id), std::move(type), std::nullopt, std::move(payload)};
}

bool isPageToHostType(std::string_view type) {
  // Scans the same table the parser uses, so the two agree on which types exist.
  for (const auto& [name, spec] : pageToHostSpec())
    if (name == type) return true;
  return false;
}

bool isHostToPageType(std::string_view type) { return hostToPageTypes().count(type) > 0; }

// Decides the route in OnboardingHost::onMessage: true means the page expects an answer, false
// means a notification.
bool isRequestType(std::string_view type) {
  for (const auto& [request, response] : requestTable())
    if (request == type) return true;
  return false;
}

// ---- predicates and field rules -----------------------------------------------------------------

bool isToken(const Json& v) { return v.is_string() && !v.get_ref<const std::string&>().empty(); }
bool isBoolean(const Json& v) { return v.is_boolean(); }

// Walks nested arrays and objects, so recursion goes as deep as the value does; decodePageText
// limits that depth before parsing. One non-finite number at any level fails the whole value.
bool isJsonValue(const Json& v) {
  if (v.is_null() || v.is_string() || v.is_boolean()) return true;
  if (v.is_number()) return isFiniteNum(v);
  if (v.is_array()) {
    for (const auto& e : v)
      if (!isJsonValue(e)) return false;
    return true;
  }
  if (v.is_object()) {
    for (const auto& e : v)
      if (!isJsonValue(e)) return false;
    return true;
  }
  // Reached by kinds with no JSON text form, such as binary or discarded values.
  return false;
}

bool isJsonRecord(const Json& v) { return v.is_object() && isJsonValue(v); }

// An answer is a scalar, a single choice or a list of choices. [] passes, but ["a"] fails because
// the elements must be choice objects such as {"value":"a"}.
bool isAnswer(const Json& v) {
  if (v.is_null() || v.is_string() || v.is_boolean()) return true;
  if (v.is_number()) return isFiniteNum(v);
  if (v.is_array()) {
    for (const auto& e : v)
      if (!isChoice(e)) return false;
    return true;
  }
  return isChoice(v);
}

bool isUserData(const Json& v) {
  if (!v.is_object()) return false;
  // Iterating a JSON object yields its values, so this tests the answers and not the datapoint
  // names. An empty object passes.
  for (const auto& e : v)
    if (!isAnswer(e)) return false;
  return true;
}

FieldSpec field(std::string description, std::function<bool(const Json&)> test) {
  return FieldSpec{std::move(description), std::move(test)};
}

FieldSpec oneOfField(const std::vector<std::string>& tokens) {
  std::string description = "one of ";
  // The separator is skipped before the first token, giving for example "one of popup | external |
  // deep-link".
  for (std::size_t i = 0; i < tokens.size(); ++i) description += (i ? " | " : "") + tokens[i];
  // The tokens are captured by value, so the returned spec does not depend on the lifetime of the
  // caller's vector.
  return field(std::move(description), [tokens](const Json& v) {
    if (!v.is_string()) return false;
    for (const auto& t : tokens)
      if (t == v.get_ref<const std::string&>()) return true;
    return false;
  });
}

// Builds a validator that returns the first problem found, or none when the payload fits. With a
// required "flowId" of type string, {} yields missing required key "flowId", and {"flowId":""}
// yields "flowId" must be a non-empty string.
PayloadValidator payload(std::vector<std::pair<std::string, FieldSpec>> required,
                         std::vector<std::pair<std::string, FieldSpec>> optional) {
  // The lists are moved into the closure, so the validator owns its rules and can be kept in a
  // static table.
  return [required = std::move(required), optional = std::move(optional)](const Json& raw) -> std::optional<std::string> {
    if (!raw.is_object()) return std::string("payload must be an object");
    for (const auto& [key, spec] : required) {
      auto it = raw.find(key);
      if (it == raw.end()) return "missing required key " + quoted(key);
      if (!spec.test(*it)) return quoted(key) + " must be " + spec.description;
    }
    for (const auto& [key, spec] : optional) {
      auto it = raw.find(key);
      // Optional means the key may be absent. If it is present it must pass its test, so "data":
      // null is refused for an object field.
      if (it != raw.end() && !spec.test(*it)) return quoted(key) + " must be " + spec.description;
    }
    // Unknown keys are refused, not ignored, so a misspelled optional key is reported. It also
    // means a field new to the page must be added to the table below before the host accepts it.
    for (auto it = raw.begin(); it != raw.end(); ++it) {
      bool known = false;
      for (const auto& r : required) known = known || r.first == it.key();
      for (const auto& o : optional) known = known || o.first == it.key();
      if (!known) return "unknown key " + quoted(it.key());
    }
    return std::nullopt;
  };
}

// The single list of what a page may send. Each entry pairs a validator with a decoder that trusts
// it, so a key changed in one has to be changed in the other.
const std::vector<std::pair<std::string, PageToHostSpec>>& pageToHostSpec() {
  // Built once, on first use, and const afterwards, so the parser can hold a pointer to an entry.
  static const std::vector<std::pair<std::string, PageToHostSpec>> table = [] {
    const FieldSpec permission = oneOfField(permissionTokens());
    // Shared by the three permission messages below, which give the same payload type; receivers
    // must look at the message type to tell a check from a request.
    auto permissionDecode = [](const Json& p) -> PageToHostPayload {
      return PermissionPayload{*permissionFromWire(p.at("permission"))};
    };
    std::vector<std::pair<std::string, PageToHostSpec>> t;
    t.emplace_back("handshake", PageToHostSpec{payload({{"flowId", stringField()}}), [](const Json& p) -> PageToHostPayload {
                                                 return HandshakePayload{text(p, "flowId")};
                                               }});
    t.emplace_back("request-permission", PageToHostSpec{payload({{"permission", permission}}), permissionDecode});
    t.emplace_back("check-permission", PageToHostSpec{payload({{"permission", permission}}), permissionDecode});
    t.emplace_back("open-settings", PageToHostSpec{payload({{"permission", permission}}), permissionDecode});
    t.emplace_back("request-rating",
                   PageToHostSpec{payload({{"style", oneOfField(ratingStyleTokens())}}), [](const Json& p) -> PageToHostPayload {
                                    return RequestRatingPayload{*ratingStyleFromWire(p.at("style"))};
                                  }});
    t.emplace_back("authenticate",
                   PageToHostSpec{payload({{"action", oneOfField(authActionTokens())}},
                                          {{"provider", oneOfField(authProviderTokens())}}),
                                  [](const Json& p) -> PageToHostPayload {
                                    AuthenticatePayload a{*authActionFromWire(p.at("action")), std::nullopt};
                                    // The key is optional, so it is tested before at, which would
                                    // throw when it is absent.
                                    if (p.contains("provider")) a.provider = authProviderFromWire(p.at("provider"));
                                    return a;
                                  }});
    t.emplace_back("callback", PageToHostSpec{payload({{"name", stringField()}}, {{"data", jsonRecordField()}}),
                                              [](const Json& p) -> PageToHostPayload {
                                                return CallbackPayload{text(p, "name"), optionalRecord(p, "data")};
                                              }});
    // Requires nothing of the url beyond being a non-empty string. Which schemes may be opened is
    // decided later, by the open-url handler.
    t.emplace_back("open-url", PageToHostSpec{payload({{"url", field("a non-empty url string", isToken)},
                                                       {"target", oneOfField(urlTargetTokens())}}),
                                              [](const Json& p) -> PageToHostPayload {
                                                return OpenUrlPayload{text(p, "url"), *urlTargetFromWire(p.at("target"))};
                                              }});
    t.emplace_back("haptic", PageToHostSpec{payload({{"type", oneOfField(hapticTypeTokens())}}), [](const Json& p) -> PageToHostPayload {
                                              return HapticPayload{*hapticTypeFromWire(p.at("type"))};
                                            }});
    t.emplace_back("track", PageToHostSpec{payload({{"event", stringField()}}, {{"properties", jsonRecordField()}}),
                                           [](const Json& p) -> PageToHostPayload {
                                             return TrackPayload{text(p, "event"), optionalRecord(p, "properties")};
                                           }});
    t.emplace_back("set-user-properties",
                   PageToHostSpec{payload({{"properties", jsonRecordField()}, {"once", booleanField()}}),
                                  [](const Json& p) -> PageToHostPayload {
                                    return SetUserPropertiesPayload{record(p.at("properties")), p.at("once").get<bool>()};
                                  }});
    // Stricter than the JSON records above: the values must be answers, so a nested object that is
    // not a choice is refused.
    t.emplace_back("complete", PageToHostSpec{payload({{"data", userDataField()}}), [](const Json& p) -> PageToHostPayload {
                                                return CompletePayload{record(p.at("data"))};
                                              }});
    // With no keys declared, {} is the one payload accepted; {"a":1} fails as an unknown key.
    t.emplace_back("close", PageToHostSpec{payload(), [](const Json&) -> PageToHostPayload { return EmptyPayload{}; }});
    t.emplace_back("signal", PageToHostSpec{payload({{"name", stringField()}}, {{"data", jsonRecordField()}}),
                                            [](const Json& p) -> PageToHostPayload {
                                              return SignalPayload{text(p, "name"), optionalRecord(p, "data")};
                                            }});
    return t;
  }();
  return table;
}

// ---- parsing ------------------------------------------------------------------------------------

namespace {

// The outer fields after their own checks. The payload is still raw JSON here, since its rules
// depend on the type.
struct Envelope {
  int v = kProtocolVersion;
  std::string id;
  std::string type;
  Json payload;
  std::optional<std::string> replyTo;
};

// Fills in the failure and leaves the value unset, so callers must test ok before reading the
// value. supported is passed along for a version mismatch.
template <class T>
ParseResult<T> failed(std::string code, std::string message, std::optional<int> supported = std::nullopt) {
  ParseResult<T> r;
  r.failure = ProtocolFailure{std::move(code), std::move(message), supported};
  return r;
}

ParseResult<Envelope> readEnvelope(const Json& raw) {
  // The checks run in a fixed order and the first failure is reported: a message with a foreign
  // version and no id is a version mismatch, not malformed.
  if (!raw.is_object()) return failed<Envelope>("malformed", "a message must be an object");
  for (auto it = raw.begin(); it != raw.end(); ++it) {
    const std::string& key = it.key();
    if (key != "v" && key != "id" && key != "type" && key != "payload" && key != "replyTo")
      return failed<Envelope>("malformed", "unknown envelope key " + quoted(key));
  }
  std::optional<std::int64_t> version;
  auto v = raw.find("v");
  if (v != raw.end()) {
    if (v->is_number_integer() || v->is_number_unsigned()) {
      version = v->get<std::int64_t>();
    } else if (v->is_number_float()) {
      const double d = v->get<double>();
      // Accepts a whole number written as a float: 1.0 counts as 1, while 1.5 gives no version.
      // The bound lies just under 2^53 (about 9.007e15), up to which a double holds integers
      // exactly, and it keeps the cast within int64.
      if (std::isfinite(d) && d == std::round(d) && std::fabs(d) < 9.0e15) version = static_cast<std::int64_t>(d);
    }
  }
  if (!version) return failed<Envelope>("malformed", quoted("v") + " must be an integer protocol version");
  // The failure carries the version spoken here, so the other end can learn what to use.
  if (*version != kProtocolVersion)
    return failed<Envelope>("version-mismatch",
                            "message is protocol v" + std::to_string(*version) + "; this end speaks v" +
                                std::to_string(kProtocolVersion),
                            kProtocolVersion);
  auto id = raw.find("id");
  if (id == raw.end() || !isToken(*id)) return failed<Envelope>("malformed", quoted("id") + " must be a non-empty string");
  auto type = raw.find("type");
  if (type == raw.end() || !isToken(*type))
    return failed<Envelope>("malformed", quoted("type") + " must be a non-empty string");
  auto body = raw.find("payload");
  // Just the key's presence matters at this stage; even a null payload passes here and is refused
  // later by the type's validator.
  if (body == raw.end()) return failed<Envelope>("malformed", "every message carries a payload, even an empty one");
  std::optional<std::string> replyTo;
  auto reply = raw.find("replyTo");
  // A null replyTo counts as absent, but an empty string is an error.
  if (reply != raw.end() && !reply->is_null()) {
    if (!isToken(*reply))
      return failed<Envelope>("malformed", quoted("replyTo") + " must be a non-empty string when present");
    replyTo = reply->get<std::string>();
  }
  ParseResult<Envelope> r;
  r.ok = true;
  r.value = Envelope{kProtocolVersion, id->get<std::string>(), type->get<std::string>(), *body, std::move(replyTo)};
  return r;
}

}  // namespace

ParseResult<PageToHostMessage> parsePageToHost(const Json& raw) {
  auto envelope = readEnvelope(raw);
  // Rebuilds the failure for the other result type, keeping code, message and supported version
  // unchanged.
  if (!envelope.ok) return failed<PageToHostMessage>(envelope.failure->code, envelope.failure->message, envelope.failure->supported);
  const Envelope& e = *envelope.value;
  const PageToHostSpec* spec = nullptr;
  // The pointer stays valid after the loop because it refers into the static table.
  for (const auto& [name, s] : pageToHostSpec())
    if (name == e.type) spec = &s;
  if (!spec) {
    // Both cases fail, but with different codes: "set-data" is known and comes from the wrong
    // side, so it is misdirected, while "foo" is an unknown type.
    if (isHostToPageType(e.type))
      return failed<PageToHostMessage>("misdirected", quoted(e.type) + " is a host\u2192page message; a host does not receive it");
    return failed<PageToHostMessage>("unknown-type", quoted(e.type) + " is not a page\u2192host message in protocol v" +
                                                         std::to_string(kProtocolVersion));
  }
  // The types accepted here are requests and notifications, not answers, so a replyTo contradicts
  // the type.
  if (e.replyTo)
    return failed<PageToHostMessage>("malformed", quoted(e.type) + " is not a reply and must not carry " + quoted("replyTo"));
  // Must run before decode, which would throw or dereference an empty optional on a payload that
  // breaks the rules. The reason is prefixed with the type, as in close: unknown key "a".
  if (auto reason = spec->validate(e.payload)) return failed<PageToHostMessage>("invalid-payload", e.type + ": " + *reason);
  ParseResult<PageToHostMessage> r;
  r.ok = true;
  r.value = PageToHostMessage{kProtocolVersion, e.id, e.type, spec->decode(e.payload)};
  return r;
}

// Looser than the envelope check on purpose of its use in onMessage: a message with v 99 still
// qualifies and gets a version error back, while one whose v is a string is ignored.
bool looksLikeProtocolMessage(const Json& raw) {
  if (!raw.is_object()) return false;
  auto v = raw.find("v");
  auto type = raw.find("type");
  return v != raw.end() && v->is_number() && type != raw.end() && type->is_string();
}

// Reads the id straight from the raw message, because a failed parse has no value to take it from.
// It applies the same rule as the envelope, so an empty or numeric id gives none.
std::optional<std::string> readMessageId(const Json& raw) {
  if (!raw.is_object()) return std::nullopt;
  auto id = raw.find("id");
  if (id == raw.end() || !isToken(*id)) return std::nullopt;
  return id->get<std::string>();
}

std::optional<Json> decodePageText(std::string_view text) {
  // The cheap size test comes first and bounds the depth scan. Both come before parsing, so
  // oversized or deeply nested text is turned down without building a value.
  if (text.empty() || text.size() > kMaxPageMessageBytes || !jsonDepthWithin(text)) return std::nullopt;
  // With exceptions switched off, bad text gives a discarded value, which becomes none below. The
  // text "null" is valid and returns a JSON null, not an empty optional.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// ---- logging ------------------------------------------------------------------------------------

void ProtocolLog::debug(const std::string& message) const {
  // The flag is false for debug and true for both warn and error, so the logger cannot tell those
  // two apart by it. Without a logger the message is dropped.
  if (logger_) logger_("[ob3] " + message, false);
}
void ProtocolLog::warn(const std::string& message) const {
  if (logger_) logger_("[ob3] " + message, true);
}
void ProtocolLog::error(const std::string& message, const std::optional<std::string>& error) const {
  // The detail is appended after a colon when given: "Handler failed" with "timeout" logs as [ob3]
  // Handler failed: timeout.
  if (logger_) logger_("[ob3] " + message + (error ? ": " + *error : std::string()), true);
}

std::string describeError(std::exception_ptr error) {
  // Needed before the rethrow, since std::rethrow_exception requires a non-null pointer.
  if (!error) return "unknown error";
  try {
    // Rethrowing is how the stored exception's type is recovered. what() is copied into the
    // returned string while the exception is still alive; a thrown value not derived from
    // std::exception has no text to read.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace tess::onboarding
