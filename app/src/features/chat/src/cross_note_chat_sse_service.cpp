/*
 * Posts a chat message and turns the server-sent-event reply into a stream of CrossNoteChatEvent.
 * Listening to that stream starts the request: startChatRequest gets an ID token, opens the body
 * and passes its pieces through ChatSseLineSplitter, chatSseData and the JSON parser to the
 * controller. The steps share one ChatSseRun, whose over flag stops delivery after a failure, an
 * end or a cancel. Sign-in, transport and UTF-8 errors end the stream, while a data line that
 * can't be parsed is recorded and skipped.
 */
#include "tess/app/features/chat/cross_note_chat_sse_service.hpp"

#include <stdexcept>

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/runtime/json_input.hpp"

namespace tess::app {

// ---- lines ----

void ChatSseLineSplitter::checkUtf8(unsigned char b) {
  // Checks one byte at a time and keeps its place in members, so a character split between two
  // pieces is still checked as a whole. For E2 82 AC, the lead byte sets continuation_ to 2 and
  // the next two bytes bring it back to 0. The narrowed range applies to the first continuation
  // byte and is widened again after it.
  if (continuation_ > 0) {
    if (b < low_ || b > high_) throw std::invalid_argument("Invalid UTF-8 byte in the chat stream");
    --continuation_;
    low_ = 0x80;
    high_ = 0xBF;
    return;
  }
  if (b < 0x80) return;
  // Lead bytes; the first continuation's range rules out overlong forms, surrogates and values
  // beyond U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) {
    continuation_ = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    continuation_ = 2;
    if (b == 0xE0) low_ = 0xA0;
    if (b == 0xED) high_ = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    continuation_ = 3;
    if (b == 0xF0) low_ = 0x90;
    if (b == 0xF4) high_ = 0x8F;
  } else {
    throw std::invalid_argument("Invalid UTF-8 byte in the chat stream");
  }
}

// Returns the lines completed by this piece and keeps the rest for the next call. "data: a\r"
// followed by "\ndata: b\n" gives "data: a" and then "data: b": afterCr_ carries over, so a CRLF
// cut in two doesn't produce an empty line. Splitting by bytes can't cut a character, as the bytes
// of a multi-byte one are all 0x80 or above.
std::vector<std::string> ChatSseLineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  for (char c : bytes) {
    checkUtf8(static_cast<unsigned char>(c));
    if (afterCr_) {
      afterCr_ = false;
      if (c == '\n') continue;  // the second half of a CRLF
    }
    if (c == '\n' || c == '\r') {
      lines.push_back(std::move(line_));
      line_.clear();
      afterCr_ = c == '\r';
      continue;
    }
    line_ += c;
  }
  return lines;
}

// Call it once the body has ended. A last line without a line break is still returned, but a
// character cut off in the middle is an error.
std::vector<std::string> ChatSseLineSplitter::finish() {
  if (continuation_ > 0) throw std::invalid_argument("Unfinished UTF-8 sequence at the end of the chat stream");
  std::vector<std::string> lines;
  if (!line_.empty()) lines.push_back(std::move(line_));
  line_.clear();
  return lines;
}

namespace {

// The length in bytes of a white-space character at the start of text, or 0.
std::size_t chatLeadingSpace(std::string_view t) {
  if (t.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(t[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  // Decodes a two- or three-byte character, or gives 0, which matches no white space, if the text
  // is too short. For C2 A0 it computes (0x02 << 6) | 0x20 = 0xA0, a no-break space, so two bytes
  // are skipped.
  auto cp = [&](std::size_t n) -> std::uint32_t {
    if (t.size() < n) return 0;
    std::uint32_t v = n == 2 ? (b0 & 0x1F) : (b0 & 0x0F);
    for (std::size_t i = 1; i < n; ++i) v = (v << 6) | (static_cast<unsigned char>(t[i]) & 0x3F);
    return v;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    const std::uint32_t v = cp(2);
    return v == 0x85 || v == 0xA0 ? 2 : 0;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const std::uint32_t v = cp(3);
    const bool space = v == 0x1680 || (v >= 0x2000 && v <= 0x200A) || v == 0x2028 || v == 0x2029 || v == 0x202F ||
                       v == 0x205F || v == 0x3000 || v == 0xFEFF;
    return space ? 3 : 0;
  }
  return 0;
}

// One request in flight: the event stream's controller, the body's subscription and the lines.
struct ChatSseRun {
  StreamController<CrossNoteChatEvent> controller;
  std::optional<StreamSubscription<std::string>> body;
  ChatSseLineSplitter splitter;
  bool over = false;  // failed, ended or cancelled: nothing more is delivered

  void fail(std::exception_ptr error) {
    if (over) return;
    // Set before the cancel and the close so that a callback set off by either finds the run
    // finished. The error has to be added before the controller closes.
    over = true;
    if (body) body->cancel().ignore();
    controller.addError(std::move(error));
    controller.close().ignore();
  }
  void deliver(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      // Tested again for every line, so that a cancel during delivery drops the remaining lines of
      // the piece.
      if (over) return;
      auto data = chatSseData(line);
      if (!data) continue;
      try {
        auto json = parseJsonInput(*data);
        if (json.is_discarded()) throw std::invalid_argument("The data line is not JSON");
        controller.add(CrossNoteChatEvent::fromJson(nlohmann::ordered_json(json)));
      } catch (...) {
        recordError(std::current_exception(), StackTrace{}, "CrossNoteChat SSE parse failure: " + line);
      }
    }
  }
};

// Reports its errors through the run's stream and not through the returned future, which the
// caller ignores. The shared pointer keeps the run alive while the token is fetched.
Future<void> startChatRequest(std::shared_ptr<ChatSseRun> run, std::shared_ptr<cloud::Auth> auth,
                              ChatHttpStreamer http, cloud::HttpStreamRequest request) {
  try {
    if (!auth || !auth->currentUser()) throw StateError("sendMessage called while signed out");
    auto awaitedToken = auth->getIdToken(false);
    std::string token = co_await awaitedToken;
    if (token.empty()) throw StateError("Failed to obtain Firebase ID token");
    // The listener may have cancelled while waiting for the token; in that case no request is
    // sent.
    if (run->over) co_return;
    request.headers = {{"Authorization", "Bearer " + token},
                       {"Accept", "text/event-stream"},
                       {"Content-Type", "application/json"}};
    // The run owns the body subscription, so strong pointers in its callbacks would form a cycle
    // and keep both alive.
    std::weak_ptr<ChatSseRun> weak = run;
    run->body = http(std::move(request))
                    .listen(
                        [weak](std::string piece) {
                          auto r = weak.lock();
                          if (!r || r->over) return;
                          std::vector<std::string> lines;
                          try {
                            // If feed throws, the lines it had completed from this piece are lost
                            // with it; those of earlier pieces have already been delivered.
                            lines = r->splitter.feed(piece);
                          } catch (...) {
                            return r->fail(std::current_exception());
                          }
                          r->deliver(lines);
                        },
                        [weak](std::exception_ptr error) {
                          if (auto r = weak.lock()) r->fail(std::move(error));
                        },
                        [weak] {
                          auto r = weak.lock();
                          if (!r || r->over) return;
                          try {
                            // The last line goes out before over is set, since deliver stops as
                            // soon as it sees the flag.
                            r->deliver(r->splitter.finish());
                          } catch (...) {
                            return r->fail(std::current_exception());
                          }
                          r->over = true;
                          r->controller.close().ignore();
                        },
                        true);
  } catch (...) {
    run->fail(std::current_exception());
  }
}

}  // namespace

// Treats every data line as a complete message and doesn't join consecutive ones. The line "data:
// {}" gives "{}", while blank lines, other fields and empty data give nullopt. White space at the
// end is left in place.
std::optional<std::string> chatSseData(std::string_view line) {
  if (line.substr(0, 5) != "data:") return std::nullopt;
  std::string_view rest = line.substr(5);
  while (std::size_t n = chatLeadingSpace(rest)) rest.remove_prefix(n);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

// ---- the service ----

CrossNoteChatSseService::CrossNoteChatSseService(std::shared_ptr<cloud::Auth> auth, std::shared_ptr<cloud::Functions> functions,
                                                 ChatEndpoint endpoint)
    : auth_(std::move(auth)), functions_(std::move(functions)), endpoint_(std::move(endpoint)) {}

std::string CrossNoteChatSseService::requestBody(const std::optional<std::string>& clientTools, const std::string& message,
                                                 const std::optional<std::string>& noteId,
                                                 const std::optional<std::string>& sessionId) {
  nlohmann::ordered_json body;
  body["message"] = message;
  // Optional values are left out when absent instead of being sent as null.
  if (sessionId) body["sessionId"] = *sessionId;
  if (noteId) body["scopeNoteId"] = *noteId;
  if (clientTools) body["clientTools"] = *clientTools;
  return body.dump();
}

// Only prepares the request; nothing is sent until the returned stream is listened to.
Stream<CrossNoteChatEvent> CrossNoteChatSseService::sendMessage(std::optional<std::string> clientTools, std::string message,
                                                                std::optional<std::string> noteId,
                                                                std::optional<std::string> sessionId) {
  auto run = std::make_shared<ChatSseRun>();
  cloud::HttpStreamRequest request;
  request.method = "POST";
  request.url = endpoint_.functionsBaseUrl + "/" + kChatFunction;
  request.body = requestBody(clientTools, message, noteId, sessionId);
  request.receiveTimeout = kReceiveTimeout;
  std::weak_ptr<ChatSseRun> weak = run;
  // Takes copies of the auth and the HTTP function, so a request can start and run even if the
  // service object is gone by then.
  run->controller.onListen([weak, auth = auth_, http = endpoint_.http, request = std::move(request)]() mutable {
    if (auto r = weak.lock()) startChatRequest(r, auth, http, std::move(request)).ignore();
  });
  // The listener's cancel stops reading and releases the connection; the callbacks hold the run
  // until the stream is over.
  run->controller.onCancel([run] {
    // Set first, so that pieces arriving while the cancel is under way are ignored. With no body
    // yet, the flag alone makes startChatRequest stop after the token.
    run->over = true;
    if (run->body) run->body->cancel().ignore();
  });
  return run->controller.stream();
}

// A missing functions client is reported through the future, as a failed call would be, so callers
// handle one kind of error. The call is given 1800 seconds, which is 30 minutes.
Future<BackfillResult> CrossNoteChatSseService::startBackfill() {
  if (!functions_) return Future<BackfillResult>::error(std::make_exception_ptr(StateError("No callable functions")));
  cloud::CallableOptions options;
  options.timeout = std::chrono::seconds(1800);
  return functions_->call("backfillCrossNoteEmbeddings", nlohmann::ordered_json(), options)
      .then([](const nlohmann::ordered_json& data) { return BackfillResult::fromJson(data); });
}

const Provider<ChatEndpoint> chatEndpointProvider([](Ref&) { return ChatEndpoint{}; },
                                                  {.name = "chatEndpointProvider"});

const Provider<std::shared_ptr<CrossNoteChatSseService>> crossNoteChatSseServiceProvider(
    [](Ref& ref) {
      return std::make_shared<CrossNoteChatSseService>(ref.watch(firebaseAuthProvider), ref.watch(callableFunctionsProvider),
                                                       ref.watch(chatEndpointProvider));
    },
    {.name = "crossNoteChatSseServiceProvider"});

}  // namespace tess::app
