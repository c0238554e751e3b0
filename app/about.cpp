// The about box: version and copyright from the build, the licence texts written out beside the clips.
#include "app/about.h"

#include <string>

#include "common/message_box.h"
#include "common/text.h"
#include "payload/payload.h"
#include "payload/resources.h"

namespace {
// Shows the about box after putting the licence texts on disk. kLicenceTexts pairs each embedded
// resource with its file name, and ShowAboutBox walks that table, gathering one path per line. A
// single success flag, shared by the whole loop, picks between the box with the paths and the box
// with the failure note.
struct LicenceText {
  int resource;
  const char* fileName;
};
constexpr LicenceText kLicenceTexts[] = {
    {IDR_LICENSE, "LICENSE.txt"},
    {IDR_NOTICES, "THIRD-PARTY-NOTICES.txt"},
};
}  // namespace

void ShowAboutBox() {
  const std::string head = std::string("Marabel 版本 ") + MARABEL_VERSION + "\n" + MARABEL_COPYRIGHT +
                           "\n\n本程序以 MIT 许可证发布。所含的第三方库（zlib、MiniZip、libmpg123、mingw-w64 "
                           "运行库、GCC 运行库）及其许可证见：\n";
  const std::string folder = PayloadDirectory();
  std::wstring paths;
  bool written = !folder.empty();
  for (const LicenceText& text : kLicenceTexts) {
    const std::string path = folder + text.fileName;
    // The && stops at the first failure: with an empty folder or a failed write, later files are
    // not attempted.
    written = written && WritePayloadFileIfDifferent(path, LoadPayload(text.resource));
    paths += WideFromAnsi(path) + L"\n";
  }
  if (!written) {
    ShowMessage(head + "（无法写出这两个文件：临时文件夹不可写。）", "关于 Marabel", MB_OK | MB_ICONINFORMATION);
    return;
  }
  ShowPathMessage(head, paths, "", "关于 Marabel", MB_OK | MB_ICONINFORMATION);
}
