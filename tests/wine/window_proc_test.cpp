// Window procedures: a throwing handler is answered by the procedure it would have reached, and
// subclasses keep each window's own procedure, stack and come off without cutting the chain.
#include "common/window_proc.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {
constexpr UINT kThrow = WM_APP + 1;
constexpr UINT kAnswer = WM_APP + 2;

LRESULT ThrowingMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kThrow: throw std::runtime_error("handler failed");
    case kAnswer: return 42;
    case WM_GETTEXTLENGTH:
      if (wParam == 1) throw 7;  // not even a std::exception
      break;
    default: break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class GuardedWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool registered = [] {
      WNDCLASSEXW cls = {sizeof cls};
      cls.lpfnWndProc = GuardedWindowProc<ThrowingMessage>;
      cls.hInstance = GetModuleHandleW(nullptr);
      cls.lpszClassName = L"MarabelGuardedTest";
      return RegisterClassExW(&cls) != 0;
    }();
    ASSERT_TRUE(registered);
    window_ = CreateWindowExW(0, L"MarabelGuardedTest", L"seven", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (window_) DestroyWindow(window_);
  }
  HWND window_ = nullptr;
};

TEST_F(GuardedWindow, AThrowIsAnsweredByTheDefaultProcedure) {
  EXPECT_EQ(SendMessageW(window_, kAnswer, 0, 0), 42);
  // DefWindowProc answers an application message with 0, and the title's length for WM_GETTEXTLENGTH:
  // the fallback really ran, not just a zero.
  EXPECT_EQ(SendMessageW(window_, kThrow, 0, 0), 0);
  EXPECT_EQ(SendMessageW(window_, WM_GETTEXTLENGTH, 1, 0), 5);
  // The window is not left half-handled: later messages run the handler as before.
  EXPECT_EQ(SendMessageW(window_, kAnswer, 0, 0), 42);
  EXPECT_TRUE(DestroyWindow(window_));
  window_ = nullptr;
}

TEST(GuardMessage, AThrowingFallbackGivesZero) {
  EXPECT_EQ(GuardMessage([]() -> LRESULT { throw 1; }, []() -> LRESULT { throw 2; }), 0);
  EXPECT_EQ(GuardMessage([]() -> LRESULT { throw 1; }, [] { return LRESULT{9}; }), 9);
}

// Two subclasses that count the messages they see; the outer one throws on kThrow.
int g_inner = 0, g_outer = 0;
LRESULT InnerMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC next) {
  if (message == kAnswer) ++g_inner;
  return CallNext(next, window, message, wParam, lParam);
}
LRESULT OuterMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC next) {
  if (message == kAnswer) ++g_outer;
  if (message == kThrow || (message == WM_GETTEXTLENGTH && wParam == 1)) throw std::runtime_error("outer");
  return CallNext(next, window, message, wParam, lParam);
}
constexpr wchar_t kInnerName[] = L"MarabelTestInner";
constexpr wchar_t kOuterName[] = L"MarabelTestOuter";
using Inner = WindowSubclass<kInnerName, InnerMessage>;
using Outer = WindowSubclass<kOuterName, OuterMessage>;

WNDPROC ProcOf(HWND window) { return reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)); }

class Subclassing : public ::testing::Test {
 protected:
  void SetUp() override {
    g_inner = g_outer = 0;
    label_ = CreateWindowExW(0, L"Static", L"label", WS_POPUP, 0, 0, 50, 20, nullptr, nullptr, nullptr, nullptr);
    edit_ = CreateWindowExW(0, L"Edit", L"an edit", WS_POPUP, 0, 0, 50, 20, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(label_ && edit_);
  }
  void TearDown() override {
    DestroyWindow(label_);
    DestroyWindow(edit_);
  }
  HWND label_ = nullptr, edit_ = nullptr;
};

TEST_F(Subclassing, EachWindowKeepsItsOwnProcedureAndGetsItBack) {
  const WNDPROC labelProc = ProcOf(label_), editProc = ProcOf(edit_);
  ASSERT_TRUE(Inner::Install(label_));
  ASSERT_TRUE(Inner::Install(edit_));
  ASSERT_TRUE(Inner::Install(edit_));  // a second install changes nothing
  EXPECT_EQ(Inner::Saved(label_), labelProc);
  EXPECT_EQ(Inner::Saved(edit_), editProc);
  // Both windows still answer as their own class: the texts come from their own procedures.
  wchar_t text[16] = {};
  EXPECT_EQ(SendMessageW(edit_, WM_GETTEXT, 16, reinterpret_cast<LPARAM>(text)), 7);
  EXPECT_STREQ(text, L"an edit");
  EXPECT_EQ(SendMessageW(label_, WM_GETTEXTLENGTH, 0, 0), 5);
  SendMessageW(edit_, kAnswer, 0, 0);
  EXPECT_EQ(g_inner, 1);  // seen once, not once per install

  EXPECT_TRUE(Inner::Remove(label_));
  EXPECT_EQ(ProcOf(label_), labelProc);
  EXPECT_EQ(Inner::Saved(label_), nullptr);
  EXPECT_FALSE(Inner::Remove(label_));
  EXPECT_EQ(ProcOf(edit_), &Inner::Proc);
}

TEST_F(Subclassing, RemovingTheLowerOfTwoLeavesTheChainWhole) {
  const WNDPROC editProc = ProcOf(edit_);
  ASSERT_TRUE(Inner::Install(edit_));
  ASSERT_TRUE(Outer::Install(edit_));
  EXPECT_FALSE(Inner::Remove(edit_));  // the outer one sits on top: the inner one stays in the chain
  SendMessageW(edit_, kAnswer, 0, 0);
  EXPECT_EQ(g_outer, 1);
  EXPECT_EQ(g_inner, 1);
  EXPECT_TRUE(Outer::Remove(edit_));
  EXPECT_TRUE(Inner::Remove(edit_));
  EXPECT_EQ(ProcOf(edit_), editProc);
}

TEST_F(Subclassing, AThrowIsAnsweredByTheReplacedProcedure) {
  ASSERT_TRUE(Outer::Install(label_));
  EXPECT_EQ(SendMessageW(label_, WM_GETTEXTLENGTH, 1, 0), 5);  // the Static control's own answer
  EXPECT_EQ(SendMessageW(label_, kThrow, 0, 0), 0);
  SendMessageW(label_, kAnswer, 0, 0);
  EXPECT_EQ(g_outer, 1);
}

}  // namespace
