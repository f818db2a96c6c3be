#pragma once
// The chat's transport: one user turn as an HTTP request to the chat function, its answer read as
// server-sent events, line by line as the body arrives, into chat events.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tess/app/features/chat/chat_models.hpp"
#include "tess/cloud/http_stream.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/state/provider.hpp"

namespace tess::cloud {
class Auth;
class Functions;
}  // namespace tess::cloud

namespace tess::app {

// Splits a body into lines at LF, CRLF or CR, also where a break falls between two pieces, and
// checks that it is well-formed UTF-8 (std::invalid_argument otherwise).
class ChatSseLineSplitter {
 public:
  std::vector<std::string> feed(std::string_view bytes);
  // The body has ended: its last line when it had no break (a sequence cut short fails).
  std::vector<std::string> finish();

 private:
  void checkUtf8(unsigned char byte);
  std::string line_;
  bool afterCr_ = false;
  int continuation_ = 0;  // continuation bytes still expected
  unsigned char low_ = 0x80, high_ = 0xBF;  // the range of the next continuation byte
};

// The JSON text of a "data:" line with its leading white space (Unicode spaces included) removed;
// none for any other line and for a "data:" line with nothing after the blanks.
std::optional<std::string> chatSseData(std::string_view line);

// Sends one streamed request (the cloud layer's streamHttp on the app's loop; tests fake it).
using ChatHttpStreamer = std::function<Stream<std::string>(cloud::HttpStreamRequest request)>;

struct ChatEndpoint {
  ChatHttpStreamer http;
  std::string functionsBaseUrl;  // the functions' host: "<base>/<function name>"
};
// Bound by the app root.
extern const Provider<ChatEndpoint> chatEndpointProvider;

class CrossNoteChatSseService {
 public:
  static constexpr const char* kChatFunction = "chatCrossNoteV2";
  static constexpr std::chrono::seconds kReceiveTimeout{210};

  CrossNoteChatSseService(std::shared_ptr<cloud::Auth> auth, std::shared_ptr<cloud::Functions> functions,
                          ChatEndpoint endpoint);

  // A single-listener stream of the turn's events; the request is made when it is listened to.
  // Fails with StateError when signed out or without a token, with the HTTP client's error for
  // a refused or broken request, and with std::invalid_argument for malformed UTF-8. Lines that
  // do not read as an event are reported and skipped.
  Stream<CrossNoteChatEvent> sendMessage(std::optional<std::string> clientTools, std::string message,
                                         std::optional<std::string> noteId, std::optional<std::string> sessionId);
  // The request body: "message", then "sessionId", "scopeNoteId" and "clientTools" when given.
  static std::string requestBody(const std::optional<std::string>& clientTools, const std::string& message,
                                 const std::optional<std::string>& noteId, const std::optional<std::string>& sessionId);

  Future<BackfillResult> startBackfill();

 private:
  std::shared_ptr<cloud::Auth> auth_;
  std::shared_ptr<cloud::Functions> functions_;
  ChatEndpoint endpoint_;
};

extern const Provider<std::shared_ptr<CrossNoteChatSseService>> crossNoteChatSseServiceProvider;

}  // namespace tess::app
