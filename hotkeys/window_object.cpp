// The window wrapper's subclassing procedure, its maps and the module-wide control id counter.
#include "hotkeys/window_object.h"

#include <memory>

#include "common/window_proc.h"

namespace {
// Ties a created control to its C++ object through a map from window handle to object, and
// subclasses the control so that its messages reach that object. They pass from the subclass
// procedure to the object's virtual handler, which offers a child's notifications to the child's
// own object before falling back to the saved procedure. The maps have to exist before a control
// is created, or it is neither mapped nor subclassed. Detaching undoes both.
std::unique_ptr<WindowMaps> g_maps;
HINSTANCE g_moduleInstance = nullptr;
int g_controlIdCounter = 0;

constexpr wchar_t kWrapperSubclass[] = L"MarabelWindowObjectSubclass";

std::intptr_t KeyOf(HWND window) { return reinterpret_cast<std::intptr_t>(window); }

template <typename Fn>
Fn Lookup(const IntHashTable& map, HWND window) {
  std::intptr_t value = 0;
  return map.Lookup(KeyOf(window), &value) ? reinterpret_cast<Fn>(value) : nullptr;
}
}  // namespace

void CreateWindowMaps() { g_maps = std::make_unique<WindowMaps>(); }
void DestroyWindowMaps() {
  if (!g_maps) return;
  for (IntHashTable* map : {&g_maps->objects, &g_maps->windowHooks, &g_maps->childHooks, &g_maps->tooltipIds}) {
    map->Clear();
  }
  g_maps.reset();
}

void InitWindowModuleState() {
  if (!g_moduleInstance) g_moduleInstance = GetModuleHandleW(nullptr);
  g_controlIdCounter = 500;
}

HINSTANCE WindowModuleInstance() { return g_moduleInstance ? g_moduleInstance : GetModuleHandleW(nullptr); }
int& ControlIdCounter() { return g_controlIdCounter; }

struct WindowObject::Subclass : WindowSubclass<kWrapperSubclass, &WindowObject::WrapperMessage> {};

WindowObject::~WindowObject() {
  // Derived parts are already destroyed here, so Detach reaches this class's own BeforeDetach; an
  // override runs only when Detach is called earlier.
  if (window_) Detach();
}

WindowObject* WindowObject::FromWindow(HWND window) {
  return g_maps ? Lookup<WindowObject*>(g_maps->objects, window) : nullptr;
}

bool WindowObject::CreateControl(const wchar_t* className, HWND parent, DWORD style, int x, int y, int width,
                                 int height, DWORD exStyle) {
  if (window_) return false;
  const DWORD fullStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | style | WS_CLIPSIBLINGS;
  // Incremented before use, so the first control after start-up gets 501. A failed creation still
  // uses up its id.
  const int id = ++g_controlIdCounter;
  HWND control = CreateWindowExW(exStyle, className, L"", fullStyle, x, y, width, height, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), WindowModuleInstance(), nullptr);
  if (!control) return false;
  if (g_maps && g_maps->objects.Insert(KeyOf(control), reinterpret_cast<std::intptr_t>(this))) {
    Subclass::Install(control);
  }
  // Set before WM_SETFONT is sent, since that message already passes through the subclass and
  // CallSaved needs the handle to find the saved procedure.
  window_ = control;
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  return true;
}

void WindowObject::Detach() {
  BeforeDetach();
  if (window_) Subclass::Remove(window_);
  // A later control may get the same handle value: its entry must not find this stale one first.
  if (g_maps && window_) g_maps->objects.Remove(KeyOf(window_));
  window_ = nullptr;
}

LRESULT WindowObject::CallSaved(UINT message, WPARAM wParam, LPARAM lParam) {
  return CallNext(window_ ? Subclass::Saved(window_) : nullptr, window_, message, wParam, lParam);
}

LRESULT WindowObject::MessageProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // lParam is zero for menu and accelerator commands, which have no child to reflect to.
  if (message == WM_COMMAND && lParam) {
    if (WindowObject* child = FromWindow(reinterpret_cast<HWND>(lParam))) {
      // Zero counts as not handled and lets the message go on to the saved procedure.
      if (LRESULT result = child->OnReflectedCommand(HIWORD(wParam), wParam, lParam)) return result;
    }
  } else if (message == WM_NOTIFY && lParam) {
    const NMHDR& header = *reinterpret_cast<const NMHDR*>(lParam);
    if (WindowObject* child = FromWindow(header.hwndFrom)) {
      if (LRESULT result = child->OnReflectedNotify(header)) return result;
    }
  }
  return CallSaved(message, wParam, lParam);
}

LRESULT WindowObject::WrapperMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC next) {
  WindowObject* object = FromWindow(window);
  if (object && message == WM_NCDESTROY) {
    // Let go first, so that the control's own last message runs its own procedure.
    object->Detach();
  } else if (object) {
    return object->MessageProc(message, wParam, lParam);
  }
  // The next procedure comes in as a parameter, so WM_NCDESTROY can still be passed on after
  // Detach has removed the subclass and cleared window_.
  return CallNext(next, window, message, wParam, lParam);
}
