// The banner: the browser hosted in 超文本浏览框1 is pointed once at the local banner page.
#include <windows.h>
#include <exdisp.h>

#include "common/library_loader.h"
#include "common/owners.h"
#include "links/links.h"
#include "links/links_internal.h"
#include "payload/payload.h"

namespace {
// The page path comes from the ANSI environment, so it is decoded with the ANSI code page: the same
// file that the payload wrote through CreateFileA.
std::wstring WideFromAnsi(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}
}  // namespace

std::string BannerPagePath() { return TempFolder() + "\\pelu.asp"; }

void ShowBanner() {
  const HWND banner = AttachedLinkWindows().banner;
  if (!banner) return;
  using AtlAxGetControlFn = HRESULT(WINAPI*)(HWND, IUnknown**);
  auto getControl = RequireFunctionAs<AtlAxGetControlFn>("atl.dll", "AtlAxGetControl");
  ComRef<IUnknown> control;
  if (FAILED(getControl(banner, control.Put())) || !control) return;
  ComRef<IWebBrowser2> browser;
  if (FAILED(control->QueryInterface(IID_IWebBrowser2, browser.PutVoid()))) return;
  browser->put_Offline(VARIANT_FALSE);
  browser->put_Silent(VARIANT_FALSE);
  OwnedBstr url(WideFromAnsi(BannerPagePath()));
  VARIANT none;
  VariantInit(&none);  // VT_EMPTY: no flags, target frame, post data or headers
  browser->Navigate(url.Get(), &none, &none, &none, &none);
}
