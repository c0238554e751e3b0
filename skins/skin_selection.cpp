// Skin selection: the skin table carried as resources, the engine deployment and the cycle buttons.
#include "skins/skin_selection.h"

#include <windows.h>

#include <string>
#include <vector>

#include "common/library_loader.h"
#include "payload/payload.h"
#include "settings/settings.h"
#include "skins/skin_cycle.h"

namespace {
constexpr int kSkinCount = 33;
int g_skinIndex = 0;

void SaveSkinIndex() { WriteSetting(Setting::SkinIndex, std::to_string(g_skinIndex)); }
}  // namespace

int& SkinIndex() { return g_skinIndex; }

bool DeploySkinEngine() {
  const std::string path = ExecutableFolder() + "\\SkinH_EL.dll";
  if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const ByteSpan engine = LoadPayload(IDR_SKIN_ENGINE);
  if (WritePayloadFile(path, engine)) {
    MarkHidden(path);
    return true;
  }
  // The executable's folder cannot be written (a read-only install): the payload folder holds the
  // engine instead, kept current like the clips, and it is loaded from there at once because the
  // library search folder is set only later in start-up.
  const std::string folder = PayloadDirectoryPath();
  return MakePayloadFolder() && WritePayloadFileIfDifferent(folder + "SkinH_EL.dll", engine) &&
         LoadLibraryFrom("SkinH_EL.dll", folder);
}

void ApplySkin(int index) {
  const bool deployed = DeploySkinEngine();
  std::vector<unsigned char> copy;
  if (index >= 1 && index <= kSkinCount) {
    ByteSpan skin = LoadPayload(IDR_SKIN_FIRST + index - 1);
    copy.assign(skin.data, skin.data + skin.size);
  }
  using AttachFn = int(WINAPI*)(const unsigned char*, int, const char*, int, int, int);
  // With the engine deployed nowhere, a copy found elsewhere is still used; without one the windows
  // keep the system look instead of ending the program.
  auto attach = deployed ? RequireFunctionAs<AttachFn>("SkinH_EL.dll", "SkinH_AttachRes")
                         : FindFunctionAs<AttachFn>("SkinH_EL.dll", "SkinH_AttachRes");
  if (!attach) return;
  attach(copy.empty() ? nullptr : copy.data(), static_cast<int>(copy.size()), "", 0, 0, 0);
}

void PreviousSkin() {
  g_skinIndex = PreviousSkinIndex(g_skinIndex);
  ApplySkin(g_skinIndex);
  SaveSkinIndex();
}

void NextSkin() {
  g_skinIndex = NextSkinIndex(g_skinIndex);
  ApplySkin(g_skinIndex);
  SaveSkinIndex();
}
