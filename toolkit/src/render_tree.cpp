/*
 * Keeps an id-to-element map of the live render nodes and turns their changes into JSON messages
 * for the page. Elements queue themselves by id; flush() takes the queue, compares each node's
 * current description with the one last sent, and emits either a patch of ops or a whole tree.
 * What was sent is recorded on the elements themselves (`props_`, `events_`, `sentChildren_`,
 * `sent_`), and both the diff and fullTree() read that record. It therefore has to change in step
 * with the messages: any code that emits a node must update its record too.
 */
#include "render_tree.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tess::ui {

// Ids count up from 1 and are not reused, so a late event for a removed node finds nothing instead
// of another node. The map does not own the elements.
int RenderTree::add(RenderElement* element) {
  int id = nextId_++;
  nodes_.emplace(id, element);
  return id;
}

void RenderTree::remove(int id) {
  nodes_.erase(id);
  // Reads the root's id, so a root must be removed while the element still exists.
  if (root_ && root_->id() == id) root_ = nullptr;
}

// Stores the id, not the pointer: an element removed before the flush is then simply not found.
void RenderTree::queue(RenderElement* element) { queue_.push_back(element->id()); }

RenderElement* RenderTree::find(int id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : it->second;
}

namespace {

void appendString(const std::string& s, std::string& out) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// A JSON writer for the hot path (the library's dump sets up a serializer per call).
void appendJson(const nlohmann::json& v, std::string& out) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        appendString(it.key(), out);
        out += ':';
        appendJson(it.value(), out);
      }
      out += '}';
      return;
    }
    case T::array: {
      out += '[';
      bool first = true;
      for (auto& x : v) {
        if (!first) out += ',';
        first = false;
        appendJson(x, out);
      }
      out += ']';
      return;
    }
    case T::string: appendString(v.get_ref<const std::string&>(), out); return;
    case T::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case T::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case T::number_float: {
      double d = v.get<double>();
      // JSON has no form for NaN or infinity.
      if (!std::isfinite(d)) {
        out += "null";
        return;
      }
      char buf[32];
      // Writes the shortest text that reads back as the same double, so 1.0 becomes 1. No
      // terminating zero is written, hence the append up to `r.ptr`.
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      out.append(buf, r.ptr);
      return;
    }
    case T::boolean: out += v.get<bool>() ? "true" : "false"; return;
    default: out += "null"; return;
  }
}

// Compares top-level keys only; a nested value that differs is sent whole. From {a:1, b:2} to
// {a:1, b:3, c:4}, `set` is {b:3, c:4} and `unset` stays empty; going back, `set` is {b:2} and
// `unset` is [c].
void diffProps(const nlohmann::json& before, const nlohmann::json& after, nlohmann::json& set,
               nlohmann::json& unset) {
  for (auto it = after.begin(); it != after.end(); ++it) {
    auto old = before.find(it.key());
    if (old == before.end() || *old != it.value()) set[it.key()] = it.value();
  }
  for (auto it = before.begin(); it != before.end(); ++it) {
    if (!after.contains(it.key())) unset.push_back(it.key());
  }
}

}  // namespace

// Describes the element and its whole subtree afresh and records them as sent with the dirty flags
// cleared, so the result has to go out. `count` grows by one per node written.
nlohmann::json RenderTree::serializeNew(RenderElement& e, std::size_t& count) {
  ++count;
  NodeDescription d = describeNode(e);
  *e.props_ = std::move(d.props);
  e.events_ = std::move(d.events);
  e.sent_ = true;
  e.propsDirty_ = false;
  e.childrenDirty_ = false;
  nlohmann::json node = nlohmann::json::object();
  node["id"] = e.id();
  node["type"] = e.renderWidget().nodeType();
  if (!e.props_->empty()) node["props"] = *e.props_;
  if (!e.events_.empty()) node["events"] = e.events_;
  e.sentChildren_.clear();
  auto kids = e.renderChildren();
  if (!kids.empty()) {
    nlohmann::json children = nlohmann::json::array();
    for (RenderElement* k : kids) {
      e.sentChildren_.push_back(k->id());
      children.push_back(serializeNew(*k, count));
    }
    node["children"] = std::move(children);
  }
  return node;
}

nlohmann::json RenderTree::sentNode(const RenderElement& e) const { return nlohmann::json::parse(writeSent(e)); }

// Writes from the record of what was sent, not from a new description, so changes still waiting
// for a flush do not show up here.
void RenderTree::writeSent(const RenderElement& e, std::string& out) const {
  out += "{\"id\":";
  out += std::to_string(e.id());
  out += ",\"type\":\"";
  out += e.renderWidget().nodeType();
  out += '"';
  if (!e.props_->empty()) {
    out += ",\"props\":";
    appendJson(*e.props_, out);
  }
  if (!e.events_.empty()) {
    out += ",\"events\":[";
    for (std::size_t i = 0; i < e.events_.size(); ++i) {
      if (i) out += ',';
      out += '"';
      out += e.events_[i];
      out += '"';
    }
    out += ']';
  }
  if (!e.sentChildren_.empty()) {
    out += ",\"children\":[";
    bool first = true;
    for (int id : e.sentChildren_) {
      auto* k = find(id);
      // A child on the recorded list may have been removed since the last flush; it is left out
      // until the next children op catches up.
      if (!k || !k->sent_) continue;
      if (!first) out += ',';
      first = false;
      writeSent(*k, out);
    }
    out += ']';
  }
  out += '}';
}

std::string RenderTree::writeSent(const RenderElement& e) const {
  std::string out;
  writeSent(e, out);
  return out;
}

std::string RenderTree::fullTree(long frame) const {
  std::string out;
  // The size of the previous tree is the guess for this one, to save regrowing the string.
  out.reserve(lastTreeBytes_ + 256);
  out += "{\"type\":\"tree\",\"frame\":" + std::to_string(frame) + ",\"root\":";
  if (root_ && root_->sent_) writeSent(*root_, out);
  else out += "null";
  out += '}';
  lastTreeBytes_ = out.size();
  return out;
}

std::string RenderTree::flush(long frame) {
  std::vector<int> work;
  // Swapping first means that anything queued while the flush runs waits for the next one.
  work.swap(queue_);
  if (!root_) return {};
  if (!root_->sent_) {
    std::size_t count = 0;
    nlohmann::json msg = nlohmann::json::object();
    msg["type"] = "tree";
    msg["frame"] = frame;
    msg["root"] = serializeNew(*root_, count);
    // The tree message covers the pending changes, but the flags still have to be cleared along
    // with the queue.
    for (int id : work)
      if (auto* e = find(id)) e->queued_ = false;
    lastFrame = frame;
    std::string text = msg.dump();
    lastPatchBytes = text.size();
    return text;
  }
  nlohmann::json ops = nlohmann::json::array();
  std::size_t newNodes = 0;
  for (int id : work) {
    RenderElement* e = find(id);
    if (!e) continue;
    e->queued_ = false;
    if (!e->sent_) continue;  // travels inside its parent's children op
    if (e->propsDirty_) {
      e->propsDirty_ = false;
      NodeDescription d = describeNode(*e);
      nlohmann::json set = nlohmann::json::object();
      nlohmann::json unset = nlohmann::json::array();
      diffProps(*e->props_, d.props, set, unset);
      if (!set.empty() || !unset.empty()) {
        nlohmann::json op = {{"op", "props"}, {"id", e->id()}};
        if (!set.empty()) op["set"] = std::move(set);
        if (!unset.empty()) op["unset"] = std::move(unset);
        ops.push_back(std::move(op));
        *e->props_ = std::move(d.props);
      }
      // Events are replaced as a full list, not diffed like props.
      if (d.events != e->events_) {
        e->events_ = std::move(d.events);
        ops.push_back({{"op", "events"}, {"id", e->id()}, {"events", e->events_}});
      }
    }
    if (e->childrenDirty_) {
      e->childrenDirty_ = false;
      auto kids = e->renderChildren();
      std::vector<int> ids;
      ids.reserve(kids.size());
      bool anyNew = false;
      for (auto* k : kids) {
        ids.push_back(k->id());
        anyNew = anyNew || !k->sent_;
      }
      // If [4, 5] was sent and the children are now 4 and a new 7, the op carries [4, {id 7 and
      // its subtree}]. Dropping 5 from the list is the only notice of its removal. Sent children
      // go by id, and their own changes travel in their own ops.
      if (ids != e->sentChildren_ || anyNew) {
        nlohmann::json children = nlohmann::json::array();
        for (auto* k : kids) {
          // serializeNew() clears the dirty flags, so a new node that comes later in `work` adds
          // no second op.
          if (k->sent_)
            children.push_back(k->id());
          else
            children.push_back(serializeNew(*k, newNodes));
        }
        e->sentChildren_ = std::move(ids);
        ops.push_back({{"op", "children"}, {"id", e->id()}, {"children", std::move(children)}});
      }
    }
  }
  if (ops.empty()) return {};
  lastFrame = frame;
  // A patch that rebuilds most of the tree is sent as the tree itself.
  if (newNodes > 64 && newNodes * 2 > nodes_.size()) {
    std::string text = fullTree(frame);
    lastPatchBytes = text.size();
    return text;
  }
  nlohmann::json msg = nlohmann::json::object();
  msg["type"] = "patch";
  msg["frame"] = frame;
  msg["ops"] = std::move(ops);
  std::string text = msg.dump();
  lastPatchBytes = text.size();
  return text;
}

}  // namespace tess::ui
