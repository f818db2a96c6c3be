#pragma once
// Rich text: a document of lines (styled runs of text, one line style per line, or a block embed),
// its changes as insert / retain / delete operations, a controller that edits it with an undo
// history, and the field that shows and edits it on the page (a "richtext" node).
//
// Offsets and lengths count UTF-16 code units, as the page does: every line ends with a line
// break that counts one, and an embed counts one.
//
// Operations are JSON lists: {"insert": "text" | {type: data}, "attributes": {...}},
// {"retain": n, "attributes": {...}} and {"delete": n}. Inline attributes are "bold", "italic",
// "strike", "code" (true) and "link" (the address); line attributes sit on a line's break:
// "header" (1–3), "list" ("bullet", "ordered", "checked", "unchecked"), "blockquote" (true),
// "code-block" (true or the language) and "indent" (n). A null value removes the attribute.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <tess/toolkit/input.hpp>

namespace tess::ui {

struct RichTextStyle {
  bool bold = false, italic = false, strike = false, code = false;
  std::string link;  // empty: no link
  bool isPlain() const { return !bold && !italic && !strike && !code && link.empty(); }
  bool operator==(const RichTextStyle&) const = default;
};

struct RichTextRun {
  std::string text;  // UTF-8, without line breaks
  RichTextStyle style;
  bool operator==(const RichTextRun&) const = default;
};

enum class RichTextList { none, bullet, ordered, checked, unchecked };

struct RichLineStyle {
  int header = 0;  // 1–3; 0: no heading
  RichTextList list = RichTextList::none;
  bool quote = false;
  bool codeBlock = false;
  std::string codeLanguage;
  int indent = 0;
  bool isPlain() const { return header == 0 && list == RichTextList::none && !quote && !codeBlock && indent == 0; }
  bool operator==(const RichLineStyle&) const = default;
};

// A block that is not text: a type ("divider", "image", …) and its data (an image's source).
struct RichTextEmbed {
  std::string type;
  std::string data;
  bool operator==(const RichTextEmbed&) const = default;
};

struct RichTextLine {
  std::vector<RichTextRun> runs;
  RichLineStyle style;
  std::optional<RichTextEmbed> embed;  // set: the line is this embed and has no runs
  std::string text() const;
  int length() const;  // without the line break
  bool operator==(const RichTextLine&) const = default;
};

struct RichTextDocument {
  std::vector<RichTextLine> lines;  // at least one once normalized

  // Adjacent runs of one style merged, empty runs dropped, at least one line.
  void normalize();
  int length() const;  // with every line's break
  std::string plainText() const;
  nlohmann::json toOperations() const;
  static RichTextDocument fromOperations(const nlohmann::json& ops);
  bool operator==(const RichTextDocument&) const = default;
};

// The operations that turn `before` into `after` (what is common at both ends is retained).
nlohmann::json richTextDiff(const RichTextDocument& before, const RichTextDocument& after);
std::int64_t utf16Length(std::string_view text);

enum class RichTextInline { bold, italic, strike, code };

class RichTextController : public ChangeNotifier {
 public:
  // Told of every change of the document with its operations.
  using ChangeListener = std::function<void(const nlohmann::json& change)>;

  explicit RichTextController(RichTextDocument document = {});

  const RichTextDocument& document() const { return document_; }
  const TextSelection& selection() const { return selection_; }
  void setSelection(TextSelection selection);
  int length() const { return document_.length(); }

  // The whole content replaced (a load): no undo step, the history starts again.
  void replaceDocument(RichTextDocument document);
  // The user's edit of the text as the page now holds it.
  void edit(RichTextDocument document, TextSelection selection);
  // Replaces the selection with plain text (paste); line breaks start new plain lines.
  void insertText(const std::string& text);

  // Formatting of the selection (every line it touches for line styles).
  void toggleInline(RichTextInline style);
  void clearInline();
  void setHeader(int level);  // 0: a plain line
  void toggleList(RichTextList kind);
  void toggleQuote();
  // The link at the selection's start taken off its text (the whole run of that link).
  void removeLink();
  // What the selection's start shows (for the toolbar).
  RichTextStyle styleAtSelection() const;
  RichLineStyle lineStyleAtSelection() const;

  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  void undo();
  void redo();

  int addChangeListener(ChangeListener listener);
  void removeChangeListener(int token);

  // Rewrites pasted plain text; none: the paste as it is.
  std::function<std::optional<std::string>(const std::string&)> onPasteText;

 private:
  struct Snapshot {
    RichTextDocument document;
    TextSelection selection;
  };
  void commit(RichTextDocument next, TextSelection selection, const nlohmann::json& change, bool typing);
  void changed(const nlohmann::json& change);
  // Undo and redo: the last snapshot of `from` becomes the document, the current one goes to `to`.
  void restore(std::vector<Snapshot>& from, std::vector<Snapshot>& to);
  std::pair<int, int> range() const;
  void formatLines(const std::function<void(RichLineStyle&)>& apply, const nlohmann::json& attributes);

  RichTextDocument document_;
  TextSelection selection_ = TextSelection::collapsed(0);
  std::vector<Snapshot> undo_, redo_;
  bool typingRun_ = false;
  std::vector<std::pair<int, std::shared_ptr<ChangeListener>>> changeListeners_;
  int nextToken_ = 1;
};

struct RichTextFieldArgs {
  Key key;
  RichTextController* controller = nullptr;  // owned by the caller
  FocusNode* focusNode = nullptr;            // owned by the caller; one is made when absent
  std::optional<TextStyle> style;
  TextCapitalization textCapitalization = TextCapitalization::none;
  bool autofocus = false;
  std::optional<Color> dividerColor;
  std::optional<Color> codeBackground;
  std::string codeFontFamily;  // CSS font list for inline code and code blocks
  EdgeInsets padding;
};

// Edits a controller's document on the page: the text is drawn formatted, typing and deleting come
// back as edits, list markers are drawn (not typed), embeds are blocks the user cannot type into.
class RichTextField : public StatefulWidget {
 public:
  using Args = RichTextFieldArgs;
  explicit RichTextField(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  Args args;
};

}  // namespace tess::ui
