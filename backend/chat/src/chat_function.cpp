#include "tess/backend/chat/chat_function.hpp"

#include "chat_answerer.hpp"
#include "chat_store.hpp"
#include "tess/backend/api_error.hpp"
#include "tess/backend/document_db.hpp"
#include "function_support.hpp"
#include "tess/backend/server.hpp"
#include "tess/backend/websocket_route.hpp"
#include "tess/backend/writers/chat_writer.hpp"

#include <tess/runtime/json_input.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/status.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <array>
#include <deque>
#include <functional>
#include <set>
#include <iostream>
#include <mutex>
#include <thread>

namespace tess::backend {

namespace {

using nlohmann::json;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::size_t kMaxMessageBytes = 16 * 1024;
// How many of the latest conversations are searched for an earlier question.
constexpr std::int64_t kEarlierConversationsRead = 10;
// Answers the language model writes at once (each runs the model in a process of its own); a
// question asked while they run gets the quoted answer.
constexpr std::size_t kMaxModelAnswers = 2;

// The events of one answer as they are made: the answer's writer adds them (from its own thread
// when a language model writes it), the stream takes them in order.
struct EventFeed {
  std::mutex mutex;
  std::deque<std::pair<bool, std::string>> events;  // (paced, the event's bytes)
  bool finished = false;
  bool cancelled = false;  // the client went away
  std::string content;     // the whole answer, once finished

  void add(bool paced, std::string event) {
    std::lock_guard lock(mutex);
    events.emplace_back(paced, std::move(event));
  }
  void finish(std::string all) {
    std::lock_guard lock(mutex);
    content = std::move(all);
    finished = true;
  }
  bool gone() {
    std::lock_guard lock(mutex);
    return cancelled;
  }
};

struct ChatContext {
  ChatOptions options;
  ChatStore store;
  Server& server;
  // The answers a language model is writing, each on a thread of its own.
  std::mutex writersMutex;
  std::vector<std::pair<std::thread, std::shared_ptr<EventFeed>>> writers;
  ChatContext(ChatOptions o, Server& s) : options(std::move(o)), store(options.dataDir / "chat.sqlite3"), server(s) {}
  ~ChatContext() {
    std::lock_guard lock(writersMutex);
    for (auto& [thread, feed] : writers) {
      {
        std::lock_guard l(feed->mutex);
        feed->cancelled = true;
      }
      if (thread.joinable()) thread.join();
    }
  }
  // Starts a writer, after joining the ones that ended; false (and nothing started) when as many
  // as the model may serve at once are writing.
  bool write(std::shared_ptr<EventFeed> feed, std::function<void()> work) {
    std::lock_guard lock(writersMutex);
    for (auto it = writers.begin(); it != writers.end();) {
      bool done;
      {
        std::lock_guard l(it->second->mutex);
        done = it->second->finished;
      }
      if (done && it->first.joinable()) {
        it->first.join();
        it = writers.erase(it);
      } else {
        ++it;
      }
    }
    if (writers.size() >= kMaxModelAnswers) return false;
    writers.emplace_back(std::thread(std::move(work)), std::move(feed));
    return true;
  }
};

// One request's validated body.
struct ChatRequest {
  std::string message;
  std::string sessionId;
  std::string scopeNoteId;
  std::string clientTools;
};

std::string optionalString(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return "";
  if (!it->is_string()) throw ApiError("invalid-argument", fmt::format("\"{}\" must be a string", key));
  return it->get<std::string>();
}

ChatRequest parseChatRequest(const std::string& text) {
  json body = parseJsonInput(text);
  if (!body.is_object()) throw ApiError("invalid-argument", "The request body must be a JSON object");
  ChatRequest r;
  auto message = body.find("message");
  if (message == body.end() || !message->is_string()) throw ApiError("invalid-argument", "\"message\" must be a string");
  r.message = message->get<std::string>();
  const auto first = r.message.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) throw ApiError("invalid-argument", "\"message\" is empty");
  if (r.message.size() > kMaxMessageBytes) throw ApiError("invalid-argument", "\"message\" is too long");
  r.message = r.message.substr(first, r.message.find_last_not_of(" \t\r\n") - first + 1);
  r.sessionId = optionalString(body, "sessionId");
  r.scopeNoteId = optionalString(body, "scopeNoteId");
  r.clientTools = optionalString(body, "clientTools");
  if (!r.sessionId.empty() && !fn::isDocumentId(r.sessionId)) throw ApiError("not-found", "No such chat session");
  if (!r.scopeNoteId.empty() && !fn::isDocumentId(r.scopeNoteId)) throw ApiError("not-found", "Note not found");
  return r;
}

std::string chunked(const std::string& payload) { return fmt::format("{:x}\r\n{}\r\n", payload.size(), payload); }

std::string sseLine(const json& event) { return chunked("data: " + event.dump() + "\n\n"); }

// Writes one answer as server-sent events, a piece at a time, and stops as soon as the client is
// gone (a read that ends, or a write that fails).
class ChatStream : public std::enable_shared_from_this<ChatStream> {
 public:
  ChatStream(tcp::socket socket, std::shared_ptr<void> connection, std::chrono::milliseconds delay)
      : socket_(std::move(socket)), connection_(std::move(connection)), timer_(socket_.get_executor()), delay_(delay) {}

  // The feed's events are written in order as they come, with the pause before each one that says
  // so; `onFinished` runs with the whole answer once the last piece is out (not when the client
  // left before).
  void start(std::shared_ptr<EventFeed> feed, std::function<void(const std::string&)> onFinished) {
    feed_ = std::move(feed);
    onFinished_ = std::move(onFinished);
    pieces_.emplace_front(false,
                          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                          "Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n");
    watchClient();
    next();
  }

 private:
  void watchClient() {
    socket_.async_read_some(net::buffer(sink_), [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
      if (self->closed_) return;
      if (ec) return self->close();
      self->watchClient();
    });
  }

  void next() {
    if (closed_) return;
    bool finished = false;
    if (pieces_.empty()) {
      std::lock_guard lock(feed_->mutex);
      pieces_.swap(feed_->events);
      finished = feed_->finished;
    }
    if (pieces_.empty() && !finished) {
      // The writer has more to say: look again in a moment.
      timer_.expires_after(std::chrono::milliseconds(10));
      timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (ec || self->closed_) return;
        self->next();
      });
      return;
    }
    if (pieces_.empty()) {
      if (onFinished_) std::exchange(onFinished_, nullptr)(feed_->content);
      return write("0\r\n\r\n", true);
    }
    auto [paced, text] = std::move(pieces_.front());
    pieces_.pop_front();
    if (!paced || delay_.count() <= 0) return write(std::move(text), false);
    timer_.expires_after(delay_);
    timer_.async_wait([self = shared_from_this(), text = std::move(text)](boost::system::error_code ec) mutable {
      if (ec || self->closed_) return;
      self->write(std::move(text), false);
    });
  }

  void write(std::string text, bool last) {
    out_ = std::move(text);
    net::async_write(socket_, net::buffer(out_), [self = shared_from_this(), last](boost::system::error_code ec, std::size_t) {
      if (ec || self->closed_) return self->close();
      // The answer is whole: the connection ends here, whether or not the client closes its side
      // (what is still in the send buffer is delivered before the end of the stream).
      if (last) return self->close();
      self->next();
    });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    if (feed_) {
      std::lock_guard lock(feed_->mutex);
      feed_->cancelled = true;
    }
    timer_.cancel();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
    connection_.reset();
  }

  tcp::socket socket_;
  std::shared_ptr<void> connection_;  // counted among the server's connections while open
  net::steady_timer timer_;
  std::chrono::milliseconds delay_;
  std::deque<std::pair<bool, std::string>> pieces_;
  std::shared_ptr<EventFeed> feed_;
  std::function<void(const std::string&)> onFinished_;
  std::string out_;
  std::array<char, 512> sink_{};
  bool closed_ = false;
};

void refuse(std::unique_ptr<StreamedRequest> request, const ApiError& error) {
  json body{{"error", {{"code", error.code()}, {"message", error.what()}}}};
  const int status = httpStatusFor(error.code());
  auto text = std::make_shared<std::string>(fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nConnection: close\r\n"
      "Content-Length: {}\r\n\r\n{}",
      status, std::string(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status))),
      body.dump().size(), body.dump()));
  auto socket = std::make_shared<tcp::socket>(std::move(request->socket));
  net::async_write(*socket, net::buffer(*text),
                   [socket, text, connection = std::move(request->connection)](boost::system::error_code, std::size_t) {
                     boost::system::error_code ignored;
                     socket->shutdown(tcp::socket::shutdown_send, ignored);
                     socket->close(ignored);
                   });
}

// The answer's events: the session, the search, the citations, the text in pieces, the note
// actions, and "done".
std::string citationEvent(const ChatPassage& p) {
  json e{{"type", "citation_ready"}, {"corpusId", "notes"}, {"itemId", p.noteId}, {"title", p.title}, {"snippet", p.text}};
  if (!p.chunkId.empty()) e["chunkId"] = p.chunkId;
  e["metadata"] = p.timeSec ? json{{"t", *p.timeSec}} : json::object();
  return sseLine(e);
}

void addOpening(EventFeed& feed, const std::string& sessionId, const ChatAnswer& answer, bool scoped) {
  feed.add(false, sseLine(json{{"type", "session"}, {"sessionId", sessionId}}));
  feed.add(false, sseLine(json{{"type", "status"}, {"phase", "retrieval"}, {"label", "Searching your notes"}}));
  if (scoped) {
    feed.add(false, sseLine(json{{"type", "tool_call"}, {"name", "fetchNoteTranscript"}, {"args", json::object()}}));
  } else {
    feed.add(false, sseLine(json{{"type", "tool_call"}, {"name", "searchNotes"}, {"args", {{"query", answer.searchQuery}}}}));
  }
  feed.add(true, sseLine(json{{"type", "tool_result"},
                              {"resultSummary", fmt::format("{} matching passage{} in {} note{}", answer.passages.size(),
                                                            answer.passages.size() == 1 ? "" : "s", answer.notesSearched,
                                                            answer.notesSearched == 1 ? "" : "s")}}));
}

// Pieces of about four words, cut after a blank so that every piece but the last ends in one.
void addText(EventFeed& feed, const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at;
    for (int words = 0; words < 4 && end < text.size(); ++words) {
      std::size_t blank = text.find_first_of(" \n", end);
      end = blank == std::string::npos ? text.size() : blank + 1;
    }
    feed.add(true, sseLine(json{{"type", "text"}, {"delta", text.substr(at, end - at)}}));
    at = end;
  }
}

// The answer chosen from the passages: one citation per cited note, then the text.
void addQuotedAnswer(EventFeed& feed, const ChatAnswer& answer) {
  std::set<std::string> cited;
  for (const auto& p : answer.passages)
    if (cited.insert(p.noteId).second) feed.add(false, citationEvent(p));
  feed.add(false, sseLine(json{{"type", "status"}, {"phase", "answering"}, {"label", "Writing the answer"}}));
  addText(feed, answer.content);
}

void addClosing(EventFeed& feed, const ChatAnswer& answer, bool withNoteActions, const std::string& content) {
  if (withNoteActions) {
    for (const auto& d : answer.directives) {
      const std::string tool = "noteActions." + d.value("directive", "");
      feed.add(false, sseLine(json{{"type", "tool_call_pending"}, {"toolName", tool}, {"payload", d}, {"requiresConfirmation", false}}));
      feed.add(false, sseLine(json{{"type", "tool_call_result"}, {"toolName", tool}, {"ok", true}, {"outputs", d}}));
    }
  }
  if (!answer.vocabularySuggestions.empty()) {
    feed.add(false, sseLine(json{{"type", "side_effect"},
                                 {"kind", "vocabulary_suggested"},
                                 {"payload", {{"terms", answer.vocabularySuggestions}}}}));
  }
  feed.add(true, sseLine(json{{"type", "done"}, {"content", content}}));
}

// The answer written by the language model from the search's passages, its sentences passed on
// as they are written, each note cited as its first sentence is; the quoted answer when the model
// fails or writes nothing that holds. Runs on a thread of its own.
void writeWithModel(const std::shared_ptr<EventFeed>& feed, writers::TextGenerator& model, const std::string& question,
                    const ChatAnswer& answer, bool withNoteActions, const std::string& tail) {
  std::vector<writers::ChatSource> sources;
  for (const auto& p : answer.context) sources.push_back({p.noteId, p.title, p.text, chatCitationOf(p)});
  std::vector<writers::ChatPart> parts;
  for (const auto& part : answer.parts) parts.push_back({part.text, part.context});
  std::set<std::string> citedNotes;
  bool answering = false;
  auto written = writers::writeChatAnswer(
      &model, question, parts, sources, [&](const std::string& piece, const std::vector<std::size_t>& fresh) {
        if (feed->gone()) return false;
        for (std::size_t k : fresh)
          if (citedNotes.insert(answer.context[k].noteId).second) feed->add(false, citationEvent(answer.context[k]));
        if (!answering) {
          answering = true;
          feed->add(false, sseLine(json{{"type", "status"}, {"phase", "answering"}, {"label", "Writing the answer"}}));
        }
        feed->add(false, sseLine(json{{"type", "text"}, {"delta", piece}}));
        return !feed->gone();
      });
  std::string content;
  if (written) {
    content = written->text + tail;
    if (!tail.empty()) feed->add(false, sseLine(json{{"type", "text"}, {"delta", tail}}));
  } else {
    ChatAnswer quoted = answer;
    quoted.content += tail;
    addQuotedAnswer(*feed, quoted);
    content = quoted.content;
  }
  addClosing(*feed, answer, withNoteActions, content);
  feed->finish(content);
}

void answerStreamed(const std::shared_ptr<ChatContext>& ctx, std::unique_ptr<StreamedRequest> request) {
  try {
    const Caller& caller = request->caller;
    ChatRequest r = parseChatRequest(request->request.body());
    if (!r.scopeNoteId.empty()) fn::ownedNote(ctx->server.documents(), caller, r.scopeNoteId);
    ChatSessionRow session;
    if (!r.sessionId.empty()) {
      auto found = ctx->store.session(caller.uid, r.sessionId);
      if (!found) throw ApiError("not-found", "No such chat session");
      if (found->scopeNoteId != r.scopeNoteId) throw ApiError("invalid-argument", "The session belongs to another chat");
      session = *found;
    } else {
      session = ctx->store.create(caller.uid, r.scopeNoteId, r.message);
    }
    ctx->store.append(caller.uid, session.id, "user", r.message);
    ChatAnswer answer = answerChatQuestion(ctx->server.documents(), caller.uid, r.message, r.scopeNoteId);
    std::string tail;
    if (r.scopeNoteId.empty()) {
      // A question asked in an earlier conversation across notes is cited as well.
      std::vector<ChatEarlierQuestion> earlier;
      for (const auto& past : ctx->store.list(caller.uid, false, kEarlierConversationsRead)) {
        if (past.id == session.id) continue;
        const auto messages = ctx->store.messages(caller.uid, past.id);
        for (std::size_t i = 0; i < messages.size(); ++i) {
          if (messages[i].role == "user") earlier.push_back({past.id, static_cast<std::int64_t>(i), messages[i].content});
        }
      }
      if (auto like = chatEarlierQuestionLike(r.message, earlier)) tail = "\n\n" + chatEarlierQuestionCitation(*like);
    }
    const bool scoped = !r.scopeNoteId.empty();
    const bool withNoteActions = scoped && r.clientTools == "mobileV1";
    // A rewritten summary is the note's own sentences; every other answer is the model's to write.
    const bool rewrite = std::any_of(answer.directives.begin(), answer.directives.end(),
                                     [](const json& d) { return d.value("directive", "") == "saveSummary"; });
    auto feed = std::make_shared<EventFeed>();
    addOpening(*feed, session.id, answer, scoped);
    const bool written =
        ctx->options.languageModel && !rewrite && !answer.context.empty() &&
        ctx->write(feed, [feed, model = ctx->options.languageModel, question = r.message, answer, withNoteActions, tail] {
          try {
            writeWithModel(feed, *model, question, answer, withNoteActions, tail);
          } catch (const std::exception& e) {
            std::cerr << "tessivane-backend: chat answer failed: " << e.what() << "\n";
            // The stream still ends as an answer does.
            feed->add(true, sseLine(json{{"type", "done"}, {"content", ""}}));
            feed->finish("");
          }
        });
    if (!written) {
      answer.content += tail;
      addQuotedAnswer(*feed, answer);
      addClosing(*feed, answer, withNoteActions, answer.content);
      feed->finish(answer.content);
    }
    auto stream = std::make_shared<ChatStream>(std::move(request->socket), std::move(request->connection),
                                               ctx->options.pieceDelay);
    std::weak_ptr<ChatContext> weak = ctx;
    stream->start(feed, [weak, uid = caller.uid, id = session.id](const std::string& content) {
      try {
        if (auto c = weak.lock()) c->store.append(uid, id, "assistant", content);
      } catch (const std::exception& e) {
        std::cerr << "tessivane-backend: chat answer not stored: " << e.what() << "\n";
      }
    });
  } catch (const ApiError& e) {
    refuse(std::move(request), e);
  } catch (const std::exception& e) {
    std::cerr << "tessivane-backend: chat failed: " << e.what() << "\n";
    refuse(std::move(request), ApiError("internal", "Internal error"));
  }
}

json sessionEntry(const ChatSessionRow& s) {
  json e{{"sessionId", s.id},
         {"title", s.title},
         {"messageCount", s.messageCount},
         {"updatedAt", isoTimeOfMicros(s.updatedMicros)},
         {"createdAt", isoTimeOfMicros(s.createdMicros)},
         {"surface", s.surface}};
  if (!s.scopeNoteId.empty()) e["scopeNoteId"] = s.scopeNoteId;
  return e;
}

}  // namespace

ChatOptions ChatOptions::fromEnvironment(std::filesystem::path dataDir) {
  ChatOptions o;
  o.dataDir = std::move(dataDir);
  if (const char* delay = std::getenv("TESS_CHAT_PIECE_DELAY_MS")) {
    char* end = nullptr;
    long ms = std::strtol(delay, &end, 10);
    if (end != delay && *end == '\0' && ms >= 0 && ms <= 60'000) o.pieceDelay = std::chrono::milliseconds(ms);
  }
  return o;
}

void registerChatFunctions(Server& server, ChatOptions options) {
  auto ctx = std::make_shared<ChatContext>(std::move(options), server);
  server.registerStreamedRoute(kChatFunctionPath,
                               [ctx](std::unique_ptr<StreamedRequest> request) { answerStreamed(ctx, std::move(request)); });
  // A deleted account takes its chat sessions and their messages with it.
  server.onUserDeleted([ctx](const std::string& uid) { ctx->store.deleteUser(uid); });

  server.registerCallable("getCrossNoteChatSession", [ctx](const Caller& caller, const json& data) -> json {
    const std::string id = fn::requiredText(data, "sessionId", "\"sessionId\" is required");
    // Another user's session is answered as an absent one.
    auto session = fn::isDocumentId(id) ? ctx->store.session(caller.uid, id) : std::nullopt;
    if (!session) return json::object();
    json messages = json::array();
    for (auto& m : ctx->store.messages(caller.uid, id)) {
      messages.push_back(json{{"role", m.role}, {"content", m.content}, {"createdAt", isoTimeOfMicros(m.createdMicros)}});
    }
    return json{{"sessionId", session->id}, {"title", session->title}, {"messages", std::move(messages)}};
  });

  server.registerCallable("listCrossNoteChatSessions", [ctx](const Caller& caller, const json& data) -> json {
    json includeScoped = data.is_object() ? fn::optionalBool(data, "includeScoped") : json();
    json sessions = json::array();
    for (auto& s : ctx->store.list(caller.uid, includeScoped.is_boolean() && includeScoped.get<bool>())) {
      sessions.push_back(sessionEntry(s));
    }
    return json{{"sessions", std::move(sessions)}};
  });

  // The full-text index is kept with every note write, so the backfill only counts the notes and
  // reports them as indexed, in the user's document as the app follows it.
  server.registerCallable("backfillCrossNoteEmbeddings", [ctx](const Caller& caller, const json&) -> json {
    const auto started = std::chrono::steady_clock::now();
    NoteSearchQuery all;
    all.userId = caller.uid;
    all.limit = 1;
    const std::int64_t total = ctx->server.documents().searchNotes(kChatNotesDatabase, all).total;
    DocumentWrite w;
    w.kind = DocumentWrite::Kind::set;
    w.merge = true;
    w.path = "users/" + caller.uid;
    w.data = json{{"backfillProgress", {{"status", "done"}, {"total", total}, {"done", total}, {"failed", 0}}}};
    ctx->server.documents().commit(kChatNotesDatabase, {w});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return json{{"total", total}, {"embedded", total}, {"skipped", 0}, {"failed", 0}, {"durationMs", ms}};
  });
}

}  // namespace tess::backend
