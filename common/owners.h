// Small owners of Windows resources: kernel handles, files, GDI objects, DCs, menus, icons, modules,
// critical sections and their locks, the COM apartment, COM references, COM task memory and BSTRs; each
// gives its resource back when it goes out of scope.
#pragma once
#include <string>
#include <utility>

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

// Owns one handle of the kind `Traits` describes (its type, its empty value and how it is closed).
// Move-only. Put() is the out-parameter of a creating call; anything held before is closed first.
template <typename Traits>
class Owned {
 public:
  using Handle = typename Traits::Handle;

  Owned() = default;
  explicit Owned(Handle handle) : handle_(handle) {}
  ~Owned() { Reset(); }
  Owned(Owned&& other) noexcept : handle_(other.Release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  Handle Get() const { return handle_; }
  explicit operator bool() const { return handle_ != Traits::Empty(); }
  // Hands the handle over to the caller, who closes it from now on.
  Handle Release() { return std::exchange(handle_, Traits::Empty()); }
  void Reset(Handle handle = Traits::Empty()) {
    const Handle old = std::exchange(handle_, handle);
    if (old != Traits::Empty()) Traits::Close(old);
  }
  Handle* Put() {
    Reset();
    return &handle_;
  }

 private:
  Handle handle_ = Traits::Empty();
};

namespace owner_traits {
template <typename H, void (*CloseFn)(H)>
struct NullEmpty {
  using Handle = H;
  static Handle Empty() { return nullptr; }
  static void Close(Handle handle) { CloseFn(handle); }
};
inline void CloseKernel(HANDLE handle) { CloseHandle(handle); }
inline void DeleteGdi(HGDIOBJ object) { DeleteObject(object); }
inline void DeleteMemoryDc(HDC dc) { DeleteDC(dc); }
inline void DestroyMenuHandle(HMENU menu) { DestroyMenu(menu); }
inline void DestroyIconHandle(HICON icon) { DestroyIcon(icon); }
inline void UnloadModule(HMODULE module) { FreeLibrary(module); }
// CreateFile's failure is INVALID_HANDLE_VALUE, not null.
struct File {
  using Handle = HANDLE;
  static Handle Empty() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle handle) { CloseHandle(handle); }
};
template <typename Object>
struct Gdi {
  using Handle = Object;
  static Handle Empty() { return nullptr; }
  static void Close(Handle handle) { DeleteObject(handle); }
};
}  // namespace owner_traits

using UniqueHandle = Owned<owner_traits::NullEmpty<HANDLE, owner_traits::CloseKernel>>;
using UniqueFile = Owned<owner_traits::File>;
template <typename Object>
using UniqueGdi = Owned<owner_traits::Gdi<Object>>;
using UniqueBitmap = UniqueGdi<HBITMAP>;
using UniqueBrush = UniqueGdi<HBRUSH>;
using UniqueFont = UniqueGdi<HFONT>;
using MemoryDc = Owned<owner_traits::NullEmpty<HDC, owner_traits::DeleteMemoryDc>>;  // CreateCompatibleDC
using UniqueMenu = Owned<owner_traits::NullEmpty<HMENU, owner_traits::DestroyMenuHandle>>;
using UniqueIcon = Owned<owner_traits::NullEmpty<HICON, owner_traits::DestroyIconHandle>>;
using UniqueModule = Owned<owner_traits::NullEmpty<HMODULE, owner_traits::UnloadModule>>;

// A window's DC from GetDC, released to that window.
class WindowDc {
 public:
  explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
  ~WindowDc() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  HDC Get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

// An object selected into a DC for a scope; the one it replaced goes back in at the end.
class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
  ~SelectedObject() {
    if (old_) SelectObject(dc_, old_);
  }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// Holds one reference to a COM object and releases it when it goes out of scope.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() { Reset(); }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // The out-parameter of a creating call; anything held before is released first.
  T** Put() {
    Reset();
    return &object_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  // Releases what is held and takes over the reference `adopted` holds (one the caller made, e.g. by `new`).
  void Reset(T* adopted = nullptr) {
    if (object_) object_->Release();
    object_ = adopted;
  }

 private:
  T* object_ = nullptr;
};

// Memory the COM task allocator handed out (a mix format, an endpoint id), freed with CoTaskMemFree.
template <typename T>
class CoTaskMem {
 public:
  CoTaskMem() = default;
  ~CoTaskMem() { CoTaskMemFree(memory_); }
  CoTaskMem(const CoTaskMem&) = delete;
  CoTaskMem& operator=(const CoTaskMem&) = delete;

  T* Get() const { return memory_; }
  T* operator->() const { return memory_; }
  explicit operator bool() const { return memory_ != nullptr; }
  // The out-parameter of an allocating call; anything held before is freed first.
  T** Put() {
    CoTaskMemFree(memory_);
    memory_ = nullptr;
    return &memory_;
  }

 private:
  T* memory_ = nullptr;
};

// COM on the calling thread for a scope, in the multithreaded apartment. A thread that is already in
// an apartment keeps it: the call then fails (a single-threaded one answers RPC_E_CHANGED_MODE), and
// only a call that succeeded is undone at the end.
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT Result() const { return result_; }

 private:
  HRESULT result_;
};

// A critical section, initialised with its owner and deleted with it; held through CriticalSectionLock.
class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&section_); }
  ~CriticalSection() { DeleteCriticalSection(&section_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

 private:
  friend class CriticalSectionLock;
  CRITICAL_SECTION section_;
};

// Holds a critical section for a scope.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& section) : section_(section) {
    EnterCriticalSection(&section_.section_);
  }
  ~CriticalSectionLock() { LeaveCriticalSection(&section_.section_); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection& section_;
};

// A BSTR owned for the length of a call.
class OwnedBstr {
 public:
  explicit OwnedBstr(const std::wstring& text)
      : bstr_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  OwnedBstr() = default;
  ~OwnedBstr() { SysFreeString(bstr_); }
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;

  BSTR Get() const { return bstr_; }
  BSTR* Put() {
    SysFreeString(bstr_);
    bstr_ = nullptr;
    return &bstr_;
  }

 private:
  BSTR bstr_ = nullptr;
};
