// The two chat links behind the contact picture boxes, opened through the shell, and the windows the
// links use.
#include <windows.h>
#include <shellapi.h>

#include "links/links.h"
#include "links/links_internal.h"

namespace {
LinkWindows g_windows;

// No owner and no verb: the shell runs the link's default action, for a protocol link the handler
// registered for it. Failure (no handler) is not reported.
void OpenLink(const char* link) { ShellExecuteA(nullptr, nullptr, link, nullptr, "", SW_SHOWNORMAL); }
}  // namespace

void AttachLinkWindows(const LinkWindows& windows) { g_windows = windows; }
const LinkWindows& AttachedLinkWindows() { return g_windows; }

void OpenShopLink() { OpenLink(MARABEL_SHOP_LINK); }
void OpenChatLink() { OpenLink(MARABEL_CHAT_LINK); }
