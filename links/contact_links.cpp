// Clicks on the two contact picture boxes open the chat links through the shell.
#include <windows.h>
#include <shellapi.h>

#include "links/links.h"

namespace {
// No owner and no verb: the shell runs the link's default action, for a protocol link the handler
// registered for it. Failure (no handler) is not reported.
void OpenLink(const char* link) { ShellExecuteA(nullptr, nullptr, link, nullptr, "", SW_SHOWNORMAL); }
}  // namespace

void BindContactLinks() {
  if (Control* shop = FindControl(names::kShopPicture)) {
    shop->handlers.click = [](Control&) { OpenLink(MARABEL_SHOP_LINK); };
  }
  if (Control* chat = FindControl(names::kChatPicture)) {
    chat->handlers.click = [](Control&) { OpenLink(MARABEL_CHAT_LINK); };
  }
}
