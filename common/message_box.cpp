// Task-modal message boxes without an owner, shown through the wide API.
#include "common/message_box.h"

#include "common/text.h"

namespace {
// Both public functions end here with the body already decoded to UTF-16; only the caption is
// decoded here, so the default title takes the same GBK path as a given one.
int Show(const std::wstring& text, const std::string& title, UINT style) {
  std::string caption = title.empty() ? std::string("信息：") : title;
  return MessageBoxW(nullptr, text.c_str(), WideFromGbk(caption).c_str(), style | MB_TASKMODAL);
}
}  // namespace

int ShowMessage(const std::string& text, const std::string& title, UINT style) {
  return Show(WideFromGbk(text), title, style);
}

int ShowPathMessage(const std::string& before, const std::wstring& path, const std::string& after,
                    const std::string& title, UINT style) {
  // The path joins after decoding, so characters GBK lacks survive.
  return Show(WideFromGbk(before) + path + WideFromGbk(after), title, style);
}
