#pragma once
// The onboarding message protocol, version 1: the envelope, the messages of both directions, their
// payloads and wire values, the parsing and validation of what the page sends, and the protocol's
// logger. The page posts each message's JSON text on the channel "OB3Host" and receives the host's
// messages through its function "__ob3HostMessage".

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tess::onboarding {

// Messages keep their keys in the order written (the checks walk an object in its own order).
using Json = nlohmann::ordered_json;

inline constexpr int kProtocolVersion = 1;
inline constexpr const char* kPageChannelName = "OB3Host";
inline constexpr const char* kPageFunctionName = "__ob3HostMessage";
// The id the host announces in every handshake: the maker's short name, "-onboarding-" and the
// UI toolkit's name.
inline constexpr const char* kHostDescriptorId = "orvi-onboarding-tessivane";

// ---- wire values --------------------------------------------------------------------------------

enum class Permission {
  microphone, systemAudio, notifications, camera, photos, contacts, calendar, locationWhenInUse, locationAlways,
  tracking, speech
};
enum class PermissionStatus { granted, denied, restricted, prompt, unsupported, unknown };
enum class RatingStyle { inApp, external };
enum class AuthAction { signIn, signUp, linkAccount, signOut };
enum class AuthProvider { apple, google, email, microsoft };
enum class UrlTarget { popup, external, deepLink };
enum class HapticType { light, medium, heavy, success, warning, error, selection };
enum class ResumeReason { foreground };

const char* wire(Permission v);
const char* wire(PermissionStatus v);
const char* wire(RatingStyle v);
const char* wire(AuthAction v);
const char* wire(AuthProvider v);
const char* wire(UrlTarget v);
const char* wire(HapticType v);
const char* wire(ResumeReason v);

// The wire strings of each enumeration in declaration order.
const std::vector<std::string>& permissionTokens();
const std::vector<std::string>& ratingStyleTokens();
const std::vector<std::string>& authActionTokens();
const std::vector<std::string>& authProviderTokens();
const std::vector<std::string>& urlTargetTokens();
const std::vector<std::string>& hapticTypeTokens();

// The member whose wire string is the value; nothing for anything else (a non-string included).
std::optional<Permission> permissionFromWire(const Json& value);
std::optional<RatingStyle> ratingStyleFromWire(const Json& value);
std::optional<AuthAction> authActionFromWire(const Json& value);
std::optional<AuthProvider> authProviderFromWire(const Json& value);
std::optional<UrlTarget> urlTargetFromWire(const Json& value);
std::optional<HapticType> hapticTypeFromWire(const Json& value);

// ---- structured values --------------------------------------------------------------------------

struct HostDescriptor {
  std::string id = kHostDescriptorId;
  std::string platform = "ios";
  std::string os = "ios";
  Json toJson() const;
  bool operator==(const HostDescriptor&) const = default;
};

struct Capabilities {
  std::vector<std::string> verbs;
  std::vector<std::string> permissions;
  std::optional<std::vector<std::string>> callbacks;
  Json toJson() const;
  bool operator==(const Capabilities&) const = default;
};

struct UserIdentity {
  std::string id;
  std::optional<std::string> displayName;
  std::optional<std::string> email;
  Json toJson() const;
  bool operator==(const UserIdentity&) const = default;
};

struct HostContext {
  std::optional<UserIdentity> user;
  Json data = Json::object();
  std::optional<std::string> locale;
  Json toJson() const;
  bool operator==(const HostContext&) const = default;
};

struct Choice {
  std::string value;
  std::optional<std::string> copy;
  // Nothing for an object that breaks the rules ("value" a string, "copy" absent, null or a
  // string, no other key).
  static std::optional<Choice> fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const Choice&) const = default;
};

// ---- page-to-host messages ----------------------------------------------------------------------

struct HandshakePayload {
  std::string flowId;
};
struct PermissionPayload {
  Permission permission;
};
struct RequestRatingPayload {
  RatingStyle style;
};
struct AuthenticatePayload {
  AuthAction action;
  std::optional<AuthProvider> provider;
};
struct CallbackPayload {
  std::string name;
  std::optional<Json> data;
};
struct OpenUrlPayload {
  std::string url;
  UrlTarget target;
};
struct HapticPayload {
  HapticType type;
};
struct TrackPayload {
  std::string event;
  std::optional<Json> properties;
};
struct SetUserPropertiesPayload {
  Json properties;
  bool once = false;
};
struct CompletePayload {
  Json data;
};
struct EmptyPayload {};
struct SignalPayload {
  std::string name;
  std::optional<Json> data;
};

using PageToHostPayload =
    std::variant<HandshakePayload, PermissionPayload, RequestRatingPayload, AuthenticatePayload, CallbackPayload,
                 OpenUrlPayload, HapticPayload, TrackPayload, SetUserPropertiesPayload, CompletePayload, EmptyPayload,
                 SignalPayload>;

// The payload's JSON form (the same keys it was read from).
Json payloadToJson(const PageToHostPayload& payload);

struct PageToHostMessage {
  int v = kProtocolVersion;
  std::string id;
  std::string type;
  PageToHostPayload payload;
  Json toJson() const;
  // "PageToHostMessage(<type> #<id>)".
  std::string toString() const;
};

// ---- host-to-page messages ----------------------------------------------------------------------

struct HandshakeAckPayload {
  HostDescriptor host;
  Capabilities capabilities;
  HostContext context;
};
struct PermissionStatusPayload {
  Permission permission;
  PermissionStatus status;
};
struct RatingResultPayload {
  bool shown = false;
};
struct CallbackResultPayload {
  bool ok = false;
  bool incomplete = false;
  std::optional<Json> data;
};
struct ErrorPayload {
  std::string code;
  std::string message;
  std::optional<int> supported;
};
struct ResumePayload {
  ResumeReason reason = ResumeReason::foreground;
};
struct SetDataPayload {
  std::string datapoint;
  Json value;
};

using HostToPagePayload = std::variant<HandshakeAckPayload, PermissionStatusPayload, RatingResultPayload,
                                       CallbackResultPayload, ErrorPayload, ResumePayload, SetDataPayload>;
Json payloadToJson(const HostToPagePayload& payload);

struct HostToPageMessage {
  int v = kProtocolVersion;
  std::string id;
  std::string type;
  std::optional<std::string> replyTo;
  HostToPagePayload payload;
  Json toJson() const;
  // "HostToPageMessage(<type> #<id>[ →<replyTo>])".
  std::string toString() const;
};

HostToPageMessage hostResponse(std::string id, std::string replyTo, std::string type, HostToPagePayload payload);
HostToPageMessage hostError(std::string id, ErrorPayload payload, std::optional<std::string> replyTo);
HostToPageMessage hostPush(std::string id, std::string type, HostToPagePayload payload);

bool isPageToHostType(std::string_view type);
bool isHostToPageType(std::string_view type);
// Whether the type is a request (it has a response type).
bool isRequestType(std::string_view type);

// ---- parsing ------------------------------------------------------------------------------------

struct ProtocolFailure {
  std::string code;
  std::string message;
  std::optional<int> supported;
  ErrorPayload toErrorPayload() const { return {code, message, supported}; }
  // "<code>: <message>".
  std::string toString() const { return code + ": " + message; }
};

template <class T>
struct ParseResult {
  bool ok = false;
  std::optional<T> value;
  std::optional<ProtocolFailure> failure;
};

// A field rule: the words that finish "\"key\" must be ..." and the test of one raw value.
struct FieldSpec {
  std::string description;
  std::function<bool(const Json&)> test;
};
FieldSpec field(std::string description, std::function<bool(const Json&)> test);
// "one of a | b | c", accepting a string in the list.
FieldSpec oneOfField(const std::vector<std::string>& tokens);

// The validator of a payload: nothing when valid, else the reason.
using PayloadValidator = std::function<std::optional<std::string>(const Json&)>;
PayloadValidator payload(std::vector<std::pair<std::string, FieldSpec>> required = {},
                         std::vector<std::pair<std::string, FieldSpec>> optional = {});

struct PageToHostSpec {
  PayloadValidator validate;
  std::function<PageToHostPayload(const Json&)> decode;
};
// The rules of the fourteen page-to-host types, built once.
const std::vector<std::pair<std::string, PageToHostSpec>>& pageToHostSpec();

bool isToken(const Json& value);
bool isBoolean(const Json& value);
bool isJsonRecord(const Json& value);
bool isJsonValue(const Json& value);
bool isUserData(const Json& value);
bool isAnswer(const Json& value);

ParseResult<PageToHostMessage> parsePageToHost(const Json& raw);
// An object whose "v" is a number and whose "type" is a string.
bool looksLikeProtocolMessage(const Json& raw);
// The object's "id" when it is a non-empty string.
std::optional<std::string> readMessageId(const Json& raw);

// The longest message text taken from a page; longer texts are dropped unread.
inline constexpr std::size_t kMaxPageMessageBytes = 256 * 1024;
// The decoded value of a page's message text, or nothing when it is empty, too long, nested too
// deeply or not JSON.
std::optional<Json> decodePageText(std::string_view text);

// ---- logging ------------------------------------------------------------------------------------

// (message, isError)
using OnboardingLogger = std::function<void(const std::string&, bool)>;

// The protocol's lines, each prefixed "[ob3] "; nothing without a logger.
class ProtocolLog {
 public:
  explicit ProtocolLog(OnboardingLogger logger = nullptr) : logger_(std::move(logger)) {}
  void debug(const std::string& message) const;
  void warn(const std::string& message) const;
  void error(const std::string& message, const std::optional<std::string>& error = std::nullopt) const;
  const OnboardingLogger& logger() const { return logger_; }

 private:
  OnboardingLogger logger_;
};

// The text of an exception for log lines.
std::string describeError(std::exception_ptr error);

}  // namespace tess::onboarding
