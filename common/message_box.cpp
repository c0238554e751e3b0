// Task-modal message boxes without an owner, shown through the wide API.
#include "common/message_box.h"

#include "common/text.h"

int ShowMessage(const std::string& text, const std::string& title, UINT style) {
  std::string caption = title.empty() ? std::string("信息：") : title;
  return MessageBoxW(nullptr, WideFromGbk(text).c_str(), WideFromGbk(caption).c_str(), style | MB_TASKMODAL);
}
