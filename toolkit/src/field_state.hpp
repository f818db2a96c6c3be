#pragma once
// What the states of the editable fields (the text field, the rich-text field) share: the focus
// node (the caller's, or one of the field's own), its place in the focus tree while the field is
// mounted, and a rebuild whenever the controller or the focus changes.
#include <memory>

#include "tess/toolkit/foundation.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::ui {

class FieldStateBase {
 protected:
  // The page moved the caret into the field or out of it.
  static void setFocusedByPage(FocusNode& node, bool focused) { node.setFocused(focused); }
  static void setFocusParent(FocusNode& node, FocusNode* parent) { node.setParent(parent); }
};

// W: the field widget (its args carry `controller`, `focusNode` and `autofocus`). The derived
// state names the controller to listen to with listenedController().
template <class W, class Controller>
class FieldState : public State<W>, protected FieldStateBase {
 public:
  void initState() override {
    attach();
    if (this->widget().args.autofocus) focus().requestFocus();
  }
  void didUpdate(const W& old) override {
    if (old.args.controller != this->widget().args.controller || old.args.focusNode != this->widget().args.focusNode) {
      detach();
      attach();
    }
  }
  void dispose() override {
    detach();
    if (ownFocus_ && ownFocus_->hasFocus()) ownFocus_->unfocus();
  }

 protected:
  virtual Controller* listenedController() = 0;

  FocusNode& focus() {
    if (this->widget().args.focusNode) return *this->widget().args.focusNode;
    if (!ownFocus_) ownFocus_ = std::make_unique<FocusNode>();
    return *ownFocus_;
  }
  FocusNode* focusIfAny() { return this->widget().args.focusNode ? this->widget().args.focusNode : ownFocus_.get(); }

 private:
  void attach() {
    attachedFocus_ = &focus();
    attachedFocusAlive_ = attachedFocus_->aliveToken();
    setFocusParent(*attachedFocus_, Focus::maybeOf(this->context()));
    if (Controller* c = listenedController()) controllerListener_ = ListenerHandle(*c, [this] { this->setState(); });
    focusListener_ = ListenerHandle(focus(), [this] { this->setState(); });
  }
  void detach() {
    // The caller's node may already be gone.
    if (attachedFocus_ && attachedFocusAlive_ && *attachedFocusAlive_) setFocusParent(*attachedFocus_, nullptr);
    attachedFocus_ = nullptr;
    attachedFocusAlive_.reset();
    controllerListener_.remove();
    focusListener_.remove();
  }

  std::unique_ptr<FocusNode> ownFocus_;
  FocusNode* attachedFocus_ = nullptr;
  std::shared_ptr<const bool> attachedFocusAlive_;
  ListenerHandle controllerListener_;
  ListenerHandle focusListener_;
};

}  // namespace tess::ui
