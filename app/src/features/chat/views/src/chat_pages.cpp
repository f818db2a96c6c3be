// The chat pages. Their parts are the headers beside this file (chat_page_parts.hpp, then
// note_chat_page.hpp, cross_note_chat_page.hpp, chat_history_pages.hpp and smart_chat_tab.hpp, each
// including the one before), compiled here as one unit; here each page makes its state.
#include "tess/app/features/chat/views/chat_pages.hpp"

#include "smart_chat_tab.hpp"

namespace tess::app {

std::unique_ptr<StateBase> NoteChatPage::createState() const { return std::make_unique<NoteChatPageState>(); }
std::unique_ptr<StateBase> CrossNoteChatPage::createState() const { return std::make_unique<CrossNoteChatPageState>(); }
std::unique_ptr<StateBase> SmartChatTabView::createState() const { return std::make_unique<SmartChatTabState>(); }
std::unique_ptr<StateBase> CrossNoteChatHistoryPage::createState() const {
  return std::make_unique<CrossNoteChatHistoryPageState>();
}

}  // namespace tess::app
