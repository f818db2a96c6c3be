#pragma once
// The live render nodes of one view, and the diff that turns a frame's changes into a patch.

#include <nlohmann/json.hpp>

#include <string>
#include <unordered_map>
#include <vector>

#include <tess/toolkit/element.hpp>
#include <tess/toolkit/node.hpp>

namespace tess::ui {

class RenderTree {
 public:
  int add(RenderElement* element);
  void remove(int id);
  void queue(RenderElement* element);
  RenderElement* find(int id) const;
  std::size_t nodeCount() const { return nodes_.size(); }
  void setRoot(RenderElement* root) { root_ = root; }
  RenderElement* root() const { return root_; }

  // The changes since the last flush as a patch message, or a tree message when the root is new or
  // the patch would carry most of the tree. Empty when nothing changed.
  std::string flush(long frame);
  // The tree as last sent (consistent with the patches already produced).
  std::string fullTree(long frame) const;
  nlohmann::json sentNode(const RenderElement& e) const;
  std::string writeSent(const RenderElement& e) const;
  void writeSent(const RenderElement& e, std::string& out) const;

  long lastFrame = 0;
  std::size_t lastPatchBytes = 0;

 private:
  nlohmann::json serializeNew(RenderElement& e, std::size_t& count);
  std::unordered_map<int, RenderElement*> nodes_;
  std::vector<int> queue_;
  int nextId_ = 1;
  mutable std::size_t lastTreeBytes_ = 0;
  RenderElement* root_ = nullptr;
};

NodeDescription describeNode(const RenderElement& e);

}  // namespace tess::ui
