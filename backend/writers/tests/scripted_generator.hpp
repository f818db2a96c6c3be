#pragma once
// A language model for tests: it replays the replies it is given, in order, and keeps the
// requests it was asked; a reply may be a failure instead. A request with branches takes one
// reply for each branch, in order (a "!fail" among them fails the whole request), and is kept as
// one request per branch (its turns and then the branch's), counted once in batches(). Replies are passed on in pieces of a
// few characters, as a model writes them.
#include "tess/backend/writers/text_generator.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tess::backend::writers::test {

class ScriptedGenerator : public TextGenerator {
 public:
  // A reply of "!fail" throws GenerationFailure; one that ends in "!cut" is given without it, as
  // a reply cut short at its length or time limit.
  explicit ScriptedGenerator(std::vector<std::string> replies, std::size_t pieceSize = 5)
      : replies_(std::move(replies)), pieceSize_(pieceSize) {}

  std::string model() const override { return "test/scripted-model"; }
  std::string provider() const override { return "local-llm"; }

  Generation generate(const GenerationRequest& request, const std::function<bool(std::string_view)>& onText) override {
    std::string reply;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (next_ >= replies_.size()) throw GenerationFailure("no reply scripted");
      reply = replies_[next_++];
    }
    if (reply == "!fail") throw GenerationFailure("the model's program ended");
    return played(reply, [&](std::string_view piece) { return !onText || onText(piece); });
  }

  std::vector<Generation> generateBranches(const GenerationRequest& request, const std::vector<std::vector<ChatTurn>>& branches,
                                           const std::function<bool(std::size_t, std::string_view)>& onText) override {
    std::vector<std::string> replies;
    {
      std::lock_guard lock(mutex_);
      ++batches_;
      for (const auto& b : branches) {
        GenerationRequest one = request;
        one.turns.insert(one.turns.end(), b.begin(), b.end());
        requests_.push_back(std::move(one));
        if (next_ >= replies_.size()) throw GenerationFailure("no reply scripted");
        replies.push_back(replies_[next_++]);
      }
    }
    std::vector<Generation> out;
    for (const auto& r : replies)
      if (r == "!fail") throw GenerationFailure("the model's program ended");
    for (std::size_t i = 0; i < replies.size(); ++i)
      out.push_back(played(replies[i], [&](std::string_view piece) { return !onText || onText(i, piece); }));
    return out;
  }

  std::size_t batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }

  std::vector<GenerationRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t asked() const {
    std::lock_guard lock(mutex_);
    return next_;
  }

 private:
  // A reply passed on in pieces of pieceSize_ characters until `onPiece` ends it; one that ends in
  // "!cut" is given without it, as cut short.
  Generation played(std::string reply, const std::function<bool(std::string_view)>& onPiece) const {
    Generation g;
    if (reply.size() >= 4 && reply.compare(reply.size() - 4, 4, "!cut") == 0) {
      reply.resize(reply.size() - 4);
      g.truncated = true;
    }
    for (std::size_t at = 0; at < reply.size(); at += pieceSize_) {
      const std::string piece = reply.substr(at, pieceSize_);
      g.text += piece;
      if (!onPiece(piece)) break;
    }
    return g;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> replies_;
  std::vector<GenerationRequest> requests_;
  std::size_t next_ = 0, batches_ = 0;
  std::size_t pieceSize_;
};

}  // namespace tess::backend::writers::test
