/*
 * Keeps rich text as lines of styled runs, converts it to and from insert operations, and edits it
 * through a controller that an on-page field drives. Offsets count UTF-16 units, with one unit for
 * an embed and one for the break ending each line. The field state sends the page a compact JSON
 * form and turns page events into controller calls. Editing methods change a copy of the document
 * and hand it to commit, which normalizes, compares, records history, stores and then notifies.
 * Line lookups index into the result directly, so the controller's document needs at least one
 * line, which normalize provides.
 */
#include <tess/toolkit/rich_text.hpp>

#include <algorithm>

#include <tess/toolkit/node.hpp>

#include "field_state.hpp"
#include "json_style.hpp"

namespace tess::ui {

using nlohmann::json;

// Works from lead bytes alone: continuation bytes are skipped, and a four-byte sequence counts as
// 2 because UTF-16 stores it as a surrogate pair. One 1-byte, one 2-byte and one 4-byte character
// give 1 + 1 + 2 = 4.
std::int64_t utf16Length(std::string_view text) {
  std::int64_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

namespace {

// The byte index of a UTF-16 offset into UTF-8 text (clamped to the text).
std::size_t byteAt(std::string_view text, int units) {
  std::size_t i = 0;
  int n = 0;
  // Advances by whole characters, so an offset that falls inside a surrogate pair moves to the end
  // of that character. For a one-byte character followed by a four-byte one, units = 2 returns
  // byte 5 and the sequence is never cut.
  while (i < text.size() && n < units) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    n += c >= 0xF0 ? 2 : 1;
    i += len;
  }
  // A sequence cut short at the end of the text still adds its full length to i, which would leave
  // i past the end and make a later substr throw.
  return std::min(i, text.size());
}

json inlineAttributes(const RichTextStyle& s) {
  json a = json::object();
  if (s.bold) a["bold"] = true;
  if (s.italic) a["italic"] = true;
  if (s.strike) a["strike"] = true;
  if (s.code) a["code"] = true;
  if (!s.link.empty()) a["link"] = s.link;
  return a;
}

const char* listName(RichTextList l) {
  switch (l) {
    case RichTextList::bullet: return "bullet";
    case RichTextList::ordered: return "ordered";
    case RichTextList::checked: return "checked";
    case RichTextList::unchecked: return "unchecked";
    default: return "";
  }
}

RichTextList listOf(const std::string& name) {
  if (name == "bullet") return RichTextList::bullet;
  if (name == "ordered") return RichTextList::ordered;
  if (name == "checked") return RichTextList::checked;
  if (name == "unchecked") return RichTextList::unchecked;
  return RichTextList::none;
}

json lineAttributes(const RichLineStyle& s) {
  json a = json::object();
  if (s.header) a["header"] = s.header;
  if (s.list != RichTextList::none) a["list"] = listName(s.list);
  if (s.quote) a["blockquote"] = true;
  // A block with a known language stores the language name in place of true; lineOf reads a string
  // as meaning both the block and its language.
  if (s.codeBlock) a["code-block"] = s.codeLanguage.empty() ? json(true) : json(s.codeLanguage);
  if (s.indent) a["indent"] = s.indent;
  return a;
}

RichTextStyle inlineOf(const json& a) {
  RichTextStyle s;
  if (!a.is_object()) return s;
  // Comparing whole JSON values makes a missing key, a null or a value of another type read as
  // off, with no type error.
  s.bold = a.value("bold", json()) == json(true);
  s.italic = a.value("italic", json()) == json(true);
  s.strike = a.value("strike", json()) == json(true);
  s.code = a.value("code", json()) == json(true);
  if (auto it = a.find("link"); it != a.end() && it->is_string()) s.link = it->get<std::string>();
  return s;
}

RichLineStyle lineOf(const json& a) {
  RichLineStyle s;
  if (!a.is_object()) return s;
  // Out-of-range levels are pulled into 0 to 6, so 9 becomes 6 and -1 becomes 0, which means no
  // header. A value that is not an integer leaves the default.
  if (auto it = a.find("header"); it != a.end() && it->is_number_integer()) s.header = std::clamp(it->get<int>(), 0, 6);
  if (auto it = a.find("list"); it != a.end() && it->is_string()) s.list = listOf(it->get<std::string>());
  s.quote = a.value("blockquote", json()) == json(true);
  if (auto it = a.find("code-block"); it != a.end()) {
    s.codeBlock = it->is_string() || *it == json(true);
    if (it->is_string()) s.codeLanguage = it->get<std::string>();
  }
  if (auto it = a.find("indent"); it != a.end() && it->is_number_integer()) s.indent = std::clamp(it->get<int>(), 0, 8);
  return s;
}

void pushInsert(json& ops, json insert, json attributes) {
  // Text joins the previous operation when that is also a text insert with equal attributes, which
  // keeps the list short. Embeds are objects and stay separate, and a preceding retain or delete
  // has no "insert" key, so text after it starts a new operation.
  if (!ops.empty() && insert.is_string()) {
    json& last = ops.back();
    if (last.contains("insert") && last["insert"].is_string() && last.value("attributes", json::object()) == attributes) {
      last["insert"] = last["insert"].get<std::string>() + insert.get<std::string>();
      return;
    }
  }
  json op = {{"insert", std::move(insert)}};
  if (!attributes.empty()) op["attributes"] = std::move(attributes);
  ops.push_back(std::move(op));
}

// One unit of a flattened document for diffing: a code point of text with its style, an embed,
// or a line break with its line's style.
struct Atom {
  std::string text;  // the code point; "\n" for a break; empty for an embed
  int width = 1;
  // These point into the document given to atoms(), so an atom is valid only while that document
  // lives and its lines stay unchanged. One of the three is set per atom, and which one tells
  // text, break and embed apart.
  const RichTextStyle* style = nullptr;
  const RichLineStyle* line = nullptr;
  const RichTextEmbed* embed = nullptr;
  bool operator==(const Atom& o) const {
    // Text is compared first, which separates a break from a character. The style checks below
    // then meet atoms of the same kind, and a mere change of style makes two atoms differ.
    if (text != o.text || (embed == nullptr) != (o.embed == nullptr)) return false;
    if (embed && !(*embed == *o.embed)) return false;
    if (style && o.style && !(*style == *o.style)) return false;
    if (line && o.line && !(*line == *o.line)) return false;
    return true;
  }
};

std::vector<Atom> atoms(const RichTextDocument& d) {
  std::vector<Atom> out;
  for (const RichTextLine& l : d.lines) {
    if (l.embed) {
      out.push_back({.text = "", .width = 1, .embed = &*l.embed});
    } else {
      for (const RichTextRun& r : l.runs) {
        for (std::size_t i = 0; i < r.text.size();) {
          const unsigned char c = static_cast<unsigned char>(r.text[i]);
          // The length is capped at what remains of the run, so an incomplete sequence at its end
          // becomes a shorter atom and the loop still ends exactly at the end of the run.
          const std::size_t len = std::min(r.text.size() - i, std::size_t(c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1));
          out.push_back({.text = r.text.substr(i, len), .width = c >= 0xF0 ? 2 : 1, .style = &r.style});
          i += len;
        }
      }
    }
    // An embed line gets its break too, so it takes two units here, in agreement with the length()
    // of the line plus one.
    out.push_back({.text = "\n", .width = 1, .line = &l.style});
  }
  return out;
}

// The runs of a line with [from, to) (line offsets) cut out as pieces of their own, each piece
// inside the range passed to `apply`.
void restyleRange(RichTextLine& line, int from, int to, const std::function<void(RichTextStyle&)>& apply) {
  std::vector<RichTextRun> out;
  int at = 0;
  for (RichTextRun& r : line.runs) {
    const int len = static_cast<int>(utf16Length(r.text));
    // The range may start before this run or end after it, and callers pass negative values for
    // lines after the selection; clamping turns those into an empty piece. With a run "hello",
    // from = 1 and to = 3 the run becomes "h", "el" and "lo", and only "el" is restyled.
    const int a = std::clamp(from - at, 0, len), b = std::clamp(to - at, 0, len);
    if (a >= b) {
      out.push_back(r);
    } else {
      const std::size_t ba = byteAt(r.text, a), bb = byteAt(r.text, b);
      if (ba > 0) out.push_back({r.text.substr(0, ba), r.style});
      RichTextRun mid{r.text.substr(ba, bb - ba), r.style};
      apply(mid.style);
      out.push_back(std::move(mid));
      if (bb < r.text.size()) out.push_back({r.text.substr(bb), r.style});
    }
    at += len;
  }
  line.runs = std::move(out);
}

// Splits a line's runs at a line offset: what comes before and what comes after.
std::pair<std::vector<RichTextRun>, std::vector<RichTextRun>> splitRuns(const RichTextLine& line, int at) {
  std::vector<RichTextRun> before, after;
  int pos = 0;
  for (const RichTextRun& r : line.runs) {
    const int len = static_cast<int>(utf16Length(r.text));
    // A run ending exactly at the cut goes wholly before and one starting there goes wholly after,
    // so a cut on a boundary makes no empty pieces. Only a run that straddles the cut is divided:
    // "hello" at 2 gives "he" and "llo".
    if (pos + len <= at) {
      before.push_back(r);
    } else if (pos >= at) {
      after.push_back(r);
    } else {
      const std::size_t b = byteAt(r.text, at - pos);
      before.push_back({r.text.substr(0, b), r.style});
      after.push_back({r.text.substr(b), r.style});
    }
    pos += len;
  }
  return {std::move(before), std::move(after)};
}

// The index of the line holding a document offset and the offset's place in that line.
std::pair<std::size_t, int> locate(const RichTextDocument& d, int offset) {
  int at = 0;
  for (std::size_t i = 0; i < d.lines.size(); ++i) {
    const int len = d.lines[i].length();
    if (offset <= at + len) return {i, offset - at};
    at += len + 1;
  }
  return {d.lines.empty() ? 0 : d.lines.size() - 1, d.lines.empty() ? 0 : d.lines.back().length()};
}

}  // namespace

std::string RichTextLine::text() const {
  std::string s;
  for (const RichTextRun& r : runs) s += r.text;
  return s;
}

int RichTextLine::length() const {
  if (embed) return 1;
  int n = 0;
  for (const RichTextRun& r : runs) n += static_cast<int>(utf16Length(r.text));
  return n;
}

// Brings equal content to one form: empty runs go, neighbours of the same style merge, and an
// embed line holds no runs. Comparing documents with == relies on this, since splitting a run and
// restyling it to what it was would otherwise look like a change.
void RichTextDocument::normalize() {
  for (RichTextLine& l : lines) {
    if (l.embed) {
      l.runs.clear();
      continue;
    }
    std::vector<RichTextRun> merged;
    for (RichTextRun& r : l.runs) {
      if (r.text.empty()) continue;
      if (!merged.empty() && merged.back().style == r.style) merged.back().text += r.text;
      else merged.push_back(std::move(r));
    }
    l.runs = std::move(merged);
  }
  if (lines.empty()) lines.emplace_back();
}

int RichTextDocument::length() const {
  int n = 0;
  for (const RichTextLine& l : lines) n += l.length() + 1;
  // A document without lines counts as a single break, matching toOperations, which writes one
  // break for it.
  return std::max(n, 1);
}

std::string RichTextDocument::plainText() const {
  std::string s;
  // An embed is written as one placeholder character that is a single UTF-16 unit, so offsets into
  // this text agree with document offsets.
  for (const RichTextLine& l : lines) s += (l.embed ? std::string("\xEF\xBF\xBC") : l.text()) + "\n";
  return s;
}

json RichTextDocument::toOperations() const {
  json ops = json::array();
  for (const RichTextLine& l : lines) {
    if (l.embed) pushInsert(ops, json{{l.embed->type, l.embed->data}}, json::object());
    else
      for (const RichTextRun& r : l.runs) pushInsert(ops, r.text, inlineAttributes(r.style));
    // The line's style travels on its break, after the text. Inline and line attributes share no
    // key, so text and a break merge only when neither has attributes: plain lines "a" and "b"
    // become one insert, "a\nb\n".
    pushInsert(ops, "\n", lineAttributes(l.style));
  }
  if (lines.empty()) pushInsert(ops, "\n", json::object());
  return ops;
}

RichTextDocument RichTextDocument::fromOperations(const json& ops) {
  RichTextDocument d;
  RichTextLine line;
  bool afterEmbed = false;  // an embed's own line break comes next
  if (!ops.is_array()) return d;
  for (const json& op : ops) {
    if (!op.is_object() || !op.contains("insert")) continue;
    const json attributes = op.value("attributes", json::object());
    const json& insert = op["insert"];
    if (insert.is_object() && !insert.empty()) {
      // Text still waiting for its break is closed as a line of its own, because an embed cannot
      // share a line with runs. The exchange also resets the pending line for what follows.
      if (!line.runs.empty()) d.lines.push_back(std::exchange(line, {}));
      RichTextLine e;
      e.embed = RichTextEmbed{insert.begin().key(), insert.begin()->is_string() ? insert.begin()->get<std::string>() : ""};
      d.lines.push_back(std::move(e));
      afterEmbed = true;
      continue;
    }
    if (!insert.is_string()) continue;
    const std::string text = insert.get<std::string>();
    std::size_t start = 0;
    while (start <= text.size()) {
      const auto nl = text.find('\n', start);
      const std::string piece = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!piece.empty()) {
        line.runs.push_back({piece, inlineOf(attributes)});
        afterEmbed = false;
      }
      if (nl == std::string::npos) break;
      // The embed's line was already added, so the first break after it is consumed without making
      // a blank line. Text arriving before that break clears the flag, and the break then ends the
      // text's line as usual.
      if (afterEmbed) {
        afterEmbed = false;
      } else {
        // The style comes from the operation holding the break, not from the text's operation:
        // "Title" followed by "\n" with header 1 makes one level 1 header line.
        line.style = lineOf(attributes);
        d.lines.push_back(std::exchange(line, {}));
      }
      start = nl + 1;
    }
  }
  // Text without a closing break still becomes a line, while text ending in a break adds no empty
  // line after it.
  if (!line.runs.empty()) d.lines.push_back(std::move(line));
  d.normalize();
  return d;
}

// Trims the common start and end and replaces everything between them, so the result is one edited
// stretch and not a minimal diff. "cat" to "cart" keeps "ca" and "t", giving retain 2 and insert
// "r". A style change shows up as a delete and an insert of the same text, which is why the
// formatting methods build their own retain operations.
json richTextDiff(const RichTextDocument& before, const RichTextDocument& after) {
  const std::vector<Atom> a = atoms(before), b = atoms(after);
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  // The suffix may not reach back into the prefix. For "aa" to "aaa" the prefix takes two letters,
  // leaving only the break for the suffix, so the result is retain 2, insert "a"; without the
  // limit the same letters would be counted twice.
  std::size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) ++suffix;
  json ops = json::array();
  int retain = 0;
  for (std::size_t i = 0; i < prefix; ++i) retain += a[i].width;
  if (retain) ops.push_back({{"retain", retain}});
  int removed = 0;
  for (std::size_t i = prefix; i < a.size() - suffix; ++i) removed += a[i].width;
  for (std::size_t i = prefix; i < b.size() - suffix; ++i) {
    const Atom& x = b[i];
    if (x.embed) pushInsert(ops, json{{x.embed->type, x.embed->data}}, json::object());
    else if (x.line) pushInsert(ops, "\n", lineAttributes(*x.line));
    else pushInsert(ops, x.text, inlineAttributes(*x.style));
  }
  // The delete comes after the inserts, so it removes the old text that follows the new. Its size
  // is in UTF-16 units of the old document, not in atoms.
  if (removed) ops.push_back({{"delete", removed}});
  return ops;
}

// ---- the controller ----

RichTextController::RichTextController(RichTextDocument document) : document_(std::move(document)) { document_.normalize(); }

void RichTextController::setSelection(TextSelection selection) {
  // The last usable offset is just before the final break: "hello" has length 6, so 5 is the
  // maximum.
  const int max = length() - 1;
  selection = {std::clamp(selection.baseOffset, 0, max), std::clamp(selection.extentOffset, 0, max)};
  if (selection == selection_) return;
  selection_ = selection;
  // Moving the selection ends the current run of typing, so the next edit records a new undo step.
  typingRun_ = false;
  notifyListeners();
}

std::pair<int, int> RichTextController::range() const {
  return {std::min(selection_.baseOffset, selection_.extentOffset), std::max(selection_.baseOffset, selection_.extentOffset)};
}

void RichTextController::changed(const json& change) {
  // Iterates over a copy so that a listener may add or remove listeners while being called. The
  // functions are held by shared pointer, so one removed during the round stays alive and is still
  // called in that round.
  auto listeners = changeListeners_;
  for (auto& [token, fn] : listeners) (*fn)(change);
  notifyListeners();
}

// The common end of the editing methods. An unchanged document with an unchanged selection returns
// here without touching history or notifying; a changed selection alone updates listeners but
// records no undo step. The change must describe the step from the current document to next, as it
// is passed on unaltered.
void RichTextController::commit(RichTextDocument next, TextSelection selection, const json& change, bool typing) {
  next.normalize();
  if (next == document_ && selection == selection_) return;
  if (!(next == document_)) {
    // The snapshot is the state before the edit. Later typing in the same run adds none, so one
    // undo goes back to where the run began. A new edit also drops the redo steps, which would no
    // longer follow from this document.
    if (!typing || !typingRun_) undo_.push_back({document_, selection_});
    // History keeps at most 200 steps, the oldest being dropped first.
    if (undo_.size() > 200) undo_.erase(undo_.begin());
    redo_.clear();
  }
  typingRun_ = typing;
  document_ = std::move(next);
  // Clamped against the new document, since the requested offsets may lie beyond text that has
  // just become shorter.
  const int max = document_.length() - 1;
  selection_ = {std::clamp(selection.baseOffset, 0, max), std::clamp(selection.extentOffset, 0, max)};
  if (change.empty()) notifyListeners();
  else changed(change);
}

void RichTextController::replaceDocument(RichTextDocument document) {
  document.normalize();
  json change = json::array();
  // The change is a full replacement: going from "hello" to "hi" gives delete 6 and insert "hi\n".
  // Both undo and redo history are cleared, so this step cannot be undone.
  if (const int old = document_.length(); old) change.push_back({{"delete", old}});
  for (json& op : document.toOperations()) change.push_back(std::move(op));
  document_ = std::move(document);
  undo_.clear();
  redo_.clear();
  typingRun_ = false;
  selection_ = TextSelection::collapsed(0);
  changed(change);
}

void RichTextController::edit(RichTextDocument document, TextSelection selection) {
  document.normalize();
  json change = richTextDiff(document_, document);
  // An edit that only deletes has no insert operation, so it counts as typing too and shares an
  // undo step with the run around it.
  bool typing = true;
  // A run of typing is one step of the history up to a space or a line break.
  for (const json& op : change)
    if (op.contains("insert") && op["insert"].is_string() && op["insert"].get<std::string>().find_first_of(" \n") != std::string::npos)
      typing = false;
  const bool same = document == document_;
  commit(std::move(document), selection, same ? json::array() : change, typing);
  if (!typing) typingRun_ = false;
}

void RichTextController::insertText(const std::string& raw) {
  std::string text = raw;
  // The hook may return replacement text; an empty optional keeps the text as given. This happens
  // before any splitting, so the lines and the caret are worked out from the rewritten text.
  if (onPasteText)
    if (auto rewritten = onPasteText(raw)) text = *rewritten;
  auto [from, to] = range();
  RichTextDocument next = document_;
  auto [startLine, startAt] = locate(next, from);
  auto [endLine, endAt] = locate(next, to);
  const RichTextLine first = next.lines[startLine];
  const RichTextLine last = next.lines[endLine];
  // What survives on either side of the selection: the start of the first line and the end of the
  // last. The new text goes between them, and every line from the first to the last is then
  // replaced.
  auto head = first.embed ? std::vector<RichTextRun>{} : splitRuns(first, startAt).first;
  auto tail = last.embed ? std::vector<RichTextRun>{} : splitRuns(last, endAt).second;
  // The pasted text takes the style of what is before it.
  const RichTextStyle style = head.empty() ? RichTextStyle{} : head.back().style;
  std::vector<RichTextLine> made;
  RichTextLine current{head, first.embed ? RichLineStyle{} : first.style, std::nullopt};
  std::size_t start = 0;
  int caret = from;
  // Cuts the text at its breaks, counting each break as one caret unit. Pasting "X\nY" into
  // "hello" at 2 gives "heX" and "Yllo", with the caret at 2 + 1 + 1 + 1 = 5, just after the Y.
  // Empty pieces leave empty runs, which normalize removes.
  while (true) {
    const auto nl = text.find('\n', start);
    const std::string piece = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    current.runs.push_back({piece, style});
    caret += static_cast<int>(utf16Length(piece));
    if (nl == std::string::npos) break;
    made.push_back(std::exchange(current, RichTextLine{}));
    ++caret;
    start = nl + 1;
  }
  for (auto& r : tail) current.runs.push_back(r);
  if (current.style.isPlain() && !last.embed && made.empty()) current.style = first.style;
  made.push_back(std::move(current));
  next.lines.erase(next.lines.begin() + static_cast<long>(startLine), next.lines.begin() + static_cast<long>(endLine) + 1);
  next.lines.insert(next.lines.begin() + static_cast<long>(startLine), made.begin(), made.end());
  next.normalize();
  json change = richTextDiff(document_, next);
  // Passing false for typing gives each inserted text its own undo step.
  commit(std::move(next), TextSelection::collapsed(caret), change, false);
}

void RichTextController::toggleInline(RichTextInline which) {
  auto [from, to] = range();
  if (from == to) return;
  auto member = [which](RichTextStyle& s) -> bool& {
    switch (which) {
      case RichTextInline::bold: return s.bold;
      case RichTextInline::italic: return s.italic;
      case RichTextInline::strike: return s.strike;
      default: return s.code;
    }
  };
  // Indexed by the enum's integer value below, so the order must stay the same as that of
  // RichTextInline.
  static const char* names[] = {"bold", "italic", "strike", "code"};
  // On when any of the selected text lacks it; off when all of it has it.
  bool all = true;
  int at = 0;
  for (const RichTextLine& l : document_.lines) {
    int pos = at;
    if (!l.embed)
      for (const RichTextRun& r : l.runs) {
        const int len = static_cast<int>(utf16Length(r.text));
        RichTextStyle s = r.style;
        if (pos + len > from && pos < to && !member(s)) all = false;
        pos += len;
      }
    at += l.length() + 1;
  }
  // With no text in the range, such as a selected embed or break, all stays true; nothing is
  // restyled and commit returns early.
  const bool value = !all;
  RichTextDocument next = document_;
  at = 0;
  for (RichTextLine& l : next.lines) {
    // Document offsets become line offsets by subtracting the line's start, and restyleRange
    // ignores the part that lies outside the line. Embeds have no runs to style.
    if (!l.embed) restyleRange(l, from - at, to - at, [&](RichTextStyle& s) { member(s) = value; });
    at += l.length() + 1;
  }
  json change = json::array();
  if (from) change.push_back({{"retain", from}});
  // Null stands for removing the attribute, true for setting it. The retain covers the whole
  // selection, breaks included.
  change.push_back({{"retain", to - from}, {"attributes", {{names[int(which)], value ? json(true) : json()}}}});
  commit(std::move(next), selection_, change, false);
}

void RichTextController::clearInline() {
  auto [from, to] = range();
  if (from == to) return;
  RichTextDocument next = document_;
  // Records which attributes the selected text really has, in the order of the names below, so the
  // change removes just those; if there are none, nothing is committed.
  bool any[5] = {};
  int at = 0;
  for (RichTextLine& l : next.lines) {
    if (!l.embed)
      restyleRange(l, from - at, to - at, [&](RichTextStyle& s) {
        any[0] |= s.bold, any[1] |= s.italic, any[2] |= s.strike, any[3] |= s.code, any[4] |= !s.link.empty();
        s = {};
      });
    at += l.length() + 1;
  }
  json attributes = json::object();
  static const char* names[] = {"bold", "italic", "strike", "code", "link"};
  for (int i = 0; i < 5; ++i)
    if (any[i]) attributes[names[i]] = nullptr;
  if (attributes.empty()) return;
  json change = json::array();
  if (from) change.push_back({{"retain", from}});
  change.push_back({{"retain", to - from}, {"attributes", attributes}});
  commit(std::move(next), selection_, change, false);
}

void RichTextController::formatLines(const std::function<void(RichLineStyle&)>& apply, const json& attributes) {
  auto [from, to] = range();
  RichTextDocument next = document_;
  // A collapsed selection still formats the line it is in, and a selection touching part of a line
  // formats all of it.
  const auto first = locate(next, from).first, last = locate(next, to).first;
  json change = json::array();
  int at = 0, retained = 0;
  for (std::size_t i = 0; i < next.lines.size(); ++i) {
    RichTextLine& l = next.lines[i];
    const int breakAt = at + l.length();
    if (i >= first && i <= last && !l.embed) {
      apply(l.style);
      // Operations count from the end of the previous one, so only the distance since the last
      // formatted break is retained. Lines "ab" and "cd", both selected, give retain 2, retain 1
      // with attributes, then retain 2 and retain 1 with attributes.
      if (breakAt > retained) change.push_back({{"retain", breakAt - retained}});
      change.push_back({{"retain", 1}, {"attributes", attributes}});
      retained = breakAt + 1;
    }
    at = breakAt + 1;
  }
  commit(std::move(next), selection_, change, false);
}

void RichTextController::setHeader(int level) {
  level = std::clamp(level, 0, 3);
  formatLines([level](RichLineStyle& s) {
    s.header = level;
    // A header excludes lists, quotes, code blocks and indentation, so setting one clears them;
    // level 0 removes the header and leaves the rest alone.
    if (level) s.list = RichTextList::none, s.quote = false, s.codeBlock = false, s.indent = 0;
  }, {{"header", level ? json(level) : json()}});
}

void RichTextController::toggleList(RichTextList kind) {
  // The first selected line decides for all of them. In a mixed selection every text line
  // therefore ends in the same state, rather than each being flipped.
  const bool off = lineStyleAtSelection().list == kind;
  formatLines([&](RichLineStyle& s) {
    s.list = off ? RichTextList::none : kind;
    if (!off) s.header = 0, s.quote = false, s.codeBlock = false;
    if (off) s.indent = 0;
  }, {{"list", off ? json() : json(listName(kind))}});
}

void RichTextController::toggleQuote() {
  const bool off = lineStyleAtSelection().quote;
  formatLines([&](RichLineStyle& s) {
    s.quote = !off;
    if (!off) s.header = 0, s.list = RichTextList::none, s.codeBlock = false, s.indent = 0;
  }, {{"blockquote", off ? json() : json(true)}});
}

void RichTextController::removeLink() {
  const std::string link = styleAtSelection().link;
  if (link.empty()) return;
  const int from = range().first;
  auto [lineIndex, at] = locate(document_, from);
  const RichTextLine& l = document_.lines[lineIndex];
  const int lineStart = from - at;
  // The pieces of this link around the selection's start.
  int pos = 0, start = -1, end = -1;
  bool reached = false;
  // Runs carrying the same link can differ in other styles, so the span is gathered across
  // neighbours. A run without the link resets the start until the selection has been reached and
  // afterwards ends the search. With "go " and a linked "here", position 5 finds 3 to 7, so the
  // whole link is cleared, not just the selected part.
  for (const RichTextRun& r : l.runs) {
    const int len = static_cast<int>(utf16Length(r.text));
    if (r.style.link == link) {
      if (start < 0) start = pos;
      end = pos + len;
      if (at >= pos && at <= pos + len) reached = true;
    } else if (reached) {
      break;
    } else {
      start = -1;
    }
    pos += len;
  }
  if (!reached || start < 0) return;
  RichTextDocument next = document_;
  restyleRange(next.lines[lineIndex], start, end, [](RichTextStyle& s) { s.link.clear(); });
  json change = json::array();
  if (lineStart + start) change.push_back({{"retain", lineStart + start}});
  change.push_back({{"retain", end - start}, {"attributes", {{"link", nullptr}}}});
  commit(std::move(next), selection_, change, false);
}

// With bold "ab" followed by plain "cd", a caret at 2 reports bold while a selection starting at 2
// reports plain. A caret at the start of a line, or a line without text, reports the default
// style.
RichTextStyle RichTextController::styleAtSelection() const {
  auto [from, to] = range();
  auto [line, at] = locate(document_, from);
  const RichTextLine& l = document_.lines[line];
  int pos = 0;
  for (const RichTextRun& r : l.runs) {
    const int len = static_cast<int>(utf16Length(r.text));
    // A selection: its first character; a caret: the character before it.
    if ((from < to && at < pos + len) || (from == to && at <= pos + len && at > pos)) return r.style;
    pos += len;
  }
  return {};
}

RichLineStyle RichTextController::lineStyleAtSelection() const { return document_.lines[locate(document_, range().first).first].style; }

void RichTextController::undo() { restore(undo_, redo_); }

void RichTextController::redo() { restore(redo_, undo_); }

// Undo and redo are the same move with the stacks swapped: the current state goes onto one while
// the other's latest is restored. The diff has to be taken before document_ is overwritten, and
// listeners hear of it as an ordinary change.
void RichTextController::restore(std::vector<Snapshot>& from, std::vector<Snapshot>& to) {
  if (from.empty()) return;
  Snapshot s = std::move(from.back());
  from.pop_back();
  to.push_back({document_, selection_});
  json change = richTextDiff(document_, s.document);
  document_ = std::move(s.document);
  selection_ = s.selection;
  typingRun_ = false;
  changed(change);
}

int RichTextController::addChangeListener(ChangeListener listener) {
  const int token = nextToken_++;
  // Held by shared pointer so that the copy made in changed() shares the function instead of
  // duplicating it. The token is what removeChangeListener matches on; an unknown token removes
  // nothing.
  changeListeners_.emplace_back(token, std::make_shared<ChangeListener>(std::move(listener)));
  return token;
}

void RichTextController::removeChangeListener(int token) {
  std::erase_if(changeListeners_, [token](const auto& e) { return e.first == token; });
}

// ---- the field ----

namespace {

// A line as the page draws it and sends it back: {"s": line style, "r": [[text, flags, link]…],
// "m": the list marker (drawn, not typed)} or {"e": embed type, "d": its data}.
json lineStyleWire(const RichLineStyle& s) {
  json w = json::object();
  if (s.header) w["h"] = s.header;
  if (s.list != RichTextList::none) w["l"] = listName(s.list);
  if (s.quote) w["q"] = true;
  if (s.codeBlock) w["c"] = true;
  if (!s.codeLanguage.empty()) w["lang"] = s.codeLanguage;
  if (s.indent) w["ind"] = s.indent;
  return w;
}

RichLineStyle lineStyleFromWire(const json& w) {
  RichLineStyle s;
  if (!w.is_object()) return s;
  if (auto it = w.find("h"); it != w.end() && it->is_number_integer()) s.header = std::clamp(it->get<int>(), 0, 3);
  if (auto it = w.find("l"); it != w.end() && it->is_string()) s.list = listOf(it->get<std::string>());
  s.quote = w.value("q", json()) == json(true);
  s.codeBlock = w.value("c", json()) == json(true);
  if (auto it = w.find("lang"); it != w.end() && it->is_string()) s.codeLanguage = it->get<std::string>();
  if (auto it = w.find("ind"); it != w.end() && it->is_number_integer()) s.indent = std::clamp(it->get<int>(), 0, 8);
  return s;
}

std::string flagsOf(const RichTextStyle& s) {
  std::string f;
  if (s.bold) f += 'b';
  if (s.italic) f += 'i';
  if (s.strike) f += 's';
  if (s.code) f += 'c';
  return f;
}

// The markers of list lines: bullets, and numbers counted as the Markdown writer counts them.
std::vector<std::string> listMarkers(const RichTextDocument& d) {
  std::vector<std::string> m(d.lines.size());
  for (std::size_t i = 0; i < d.lines.size(); ++i) {
    const RichLineStyle& s = d.lines[i].style;
    if (d.lines[i].embed) continue;
    switch (s.list) {
      case RichTextList::bullet: m[i] = "\xE2\x80\xA2"; break;
      case RichTextList::checked: m[i] = "\xE2\x98\x91"; break;
      case RichTextList::unchecked: m[i] = "\xE2\x98\x90"; break;
      case RichTextList::ordered: {
        int n = 1;
        // Looks backwards for the start of the list. Deeper lines are passed over, while an embed,
        // a line outside any list or a shallower line ends the search. Ordered lines with indents
        // 0, 1, 0 get "1.", "1." and "2.".
        for (std::size_t j = i; j-- > 0;) {
          const RichTextLine& p = d.lines[j];
          if (p.embed || p.style.list == RichTextList::none || p.style.indent < s.indent) break;
          if (p.style.indent > s.indent) continue;
          if (p.style.list == RichTextList::ordered) ++n;
        }
        m[i] = std::to_string(n) + ".";
        break;
      }
      default: break;
    }
  }
  return m;
}

json documentWire(const RichTextDocument& d) {
  json lines = json::array();
  const auto markers = listMarkers(d);
  for (std::size_t i = 0; i < d.lines.size(); ++i) {
    const RichTextLine& l = d.lines[i];
    if (l.embed) {
      lines.push_back({{"e", l.embed->type}, {"d", l.embed->data}});
      continue;
    }
    json runs = json::array();
    for (const RichTextRun& r : l.runs) {
      // A run is an array of text and flag letters, with the link as a third element only when
      // there is one; documentFromWire checks the array's size before reading each optional part.
      json run = {r.text, flagsOf(r.style)};
      if (!r.style.link.empty()) run.push_back(r.style.link);
      runs.push_back(std::move(run));
    }
    json line = {{"s", lineStyleWire(l.style)}, {"r", std::move(runs)}};
    if (!markers[i].empty()) line["m"] = markers[i];
    lines.push_back(std::move(line));
  }
  return lines;
}

// The page's lines; anything malformed is read as empty text. Null when it is not a list.
std::optional<RichTextDocument> documentFromWire(const json& lines) {
  if (!lines.is_array()) return std::nullopt;
  RichTextDocument d;
  for (const json& w : lines) {
    RichTextLine l;
    if (w.is_object() && w.contains("e") && w["e"].is_string()) {
      l.embed = RichTextEmbed{w["e"].get<std::string>(), w.contains("d") && w["d"].is_string() ? w["d"].get<std::string>() : ""};
    } else if (w.is_object()) {
      l.style = lineStyleFromWire(w.value("s", json::object()));
      if (auto it = w.find("r"); it != w.end() && it->is_array())
        for (const json& r : *it) {
          if (!r.is_array() || r.empty() || !r[0].is_string()) continue;
          RichTextRun run{r[0].get<std::string>(), {}};
          // Breaks exist only between lines, so one inside a run would upset the offsets and the
          // splitting done elsewhere; it is dropped here.
          std::erase(run.text, '\n');
          if (r.size() > 1 && r[1].is_string()) {
            const std::string f = r[1].get<std::string>();
            run.style.bold = f.find('b') != std::string::npos;
            run.style.italic = f.find('i') != std::string::npos;
            run.style.strike = f.find('s') != std::string::npos;
            run.style.code = f.find('c') != std::string::npos;
          }
          if (r.size() > 2 && r[2].is_string()) run.style.link = r[2].get<std::string>();
          l.runs.push_back(std::move(run));
        }
    }
    // A malformed entry still adds an empty line, so the lines after it keep their index.
    d.lines.push_back(std::move(l));
  }
  d.normalize();
  return d;
}

// Falls back unless there are exactly two integers. The offsets are not checked against the
// document here; setSelection and commit clamp them.
TextSelection selectionFromWire(const json& data, TextSelection fallback) {
  auto it = data.find("selection");
  if (it == data.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_number_integer() || !(*it)[1].is_number_integer())
    return fallback;
  return {(*it)[0].get<int>(), (*it)[1].get<int>()};
}

struct RichTextNode : RenderWidget {
  RichTextFieldArgs args;
  json lines;
  TextSelection selection;
  bool focused = false;
  std::function<void(const UiEvent&)> onEvent;

  const char* nodeType() const override { return "richtext"; }
  bool scalesText() const override { return true; }
  void describe(NodeDescription& out) const override {
    static const char* caps[] = {"none", "words", "sentences", "characters"};
    json& p = out.props;
    // Drawn from the prepared JSON, not from the controller, so the node describes the document as
    // it was when build ran.
    p["lines"] = lines;
    p["selection"] = {selection.baseOffset, selection.extentOffset};
    if (args.style) p["style"] = toJson(*args.style);
    if (args.textCapitalization != TextCapitalization::none) p["capitalization"] = caps[int(args.textCapitalization)];
    if (args.dividerColor) p["dividerColor"] = args.dividerColor->css();
    if (args.codeBackground) p["codeBackground"] = args.codeBackground->css();
    if (!args.codeFontFamily.empty()) p["codeFont"] = args.codeFontFamily;
    p["padding"] = toJson(args.padding);
    if (args.autofocus) p["autofocus"] = true;
    if (focused) p["focused"] = true;
    for (const char* e : {"change", "select", "paste", "focus", "blur", "undo", "redo", "format"}) out.addEvent(e);
  }
  bool handleEvent(const UiEvent& e) const override {
    if (!onEvent) return false;
    onEvent(e);
    return true;
  }
};

}  // namespace

class RichTextFieldState : public FieldState<RichTextField, RichTextController> {
 public:
  WidgetPtr build(BuildContext&) override {
    RichTextNode node;
    node.args = widget().args;
    if (RichTextController* c = widget().args.controller) {
      node.lines = documentWire(c->document());
      node.selection = c->selection();
    } else {
      node.lines = json::array();
    }
    node.focused = focus().hasFocus();
    // The handler looks up the controller when an event arrives, so it acts on the one the widget
    // holds then.
    node.onEvent = [this](const UiEvent& e) { onEvent(e); };
    return node;
  }

 private:
  RichTextController* listenedController() override { return widget().args.controller; }
  void onEvent(const UiEvent& e) {
    RichTextController* c = widget().args.controller;
    // Focus is handled before the controller check, so a field without a controller still tracks
    // it.
    if (e.name == "focus") setFocusedByPage(focus(), true);
    else if (e.name == "blur") setFocusedByPage(focus(), false);
    if (!c) return;
    if (e.name == "change") {
      // Lines that are missing or not an array yield no document, and the event is then ignored
      // instead of emptying the text.
      if (auto doc = documentFromWire(e.data.value("lines", json()))) c->edit(std::move(*doc), selectionFromWire(e.data, c->selection()));
    } else if (e.name == "select") {
      c->setSelection(selectionFromWire(e.data, c->selection()));
    } else if (e.name == "paste") {
      // The selection is set first because insertText replaces whatever range the controller
      // holds.
      c->setSelection(selectionFromWire(e.data, c->selection()));
      c->insertText(e.text("text"));
    } else if (e.name == "undo") {
      c->undo();
    } else if (e.name == "redo") {
      c->redo();
    } else if (e.name == "format") {
      const std::string a = e.text("attribute");
      if (a == "bold") c->toggleInline(RichTextInline::bold);
      else if (a == "italic") c->toggleInline(RichTextInline::italic);
      else if (a == "strike") c->toggleInline(RichTextInline::strike);
      else if (a == "code") c->toggleInline(RichTextInline::code);
    }
  }

};

std::unique_ptr<StateBase> RichTextField::createState() const { return std::make_unique<RichTextFieldState>(); }

}  // namespace tess::ui
