// The catch around window procedures: a throwing handler is answered by the procedure it would have
// reached, and the window keeps working.
#include "common/window_proc.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {
constexpr UINT kThrow = WM_APP + 1;
constexpr UINT kAnswer = WM_APP + 2;

LRESULT ThrowingMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kThrow:
      throw std::runtime_error("handler failed");
    case kAnswer:
      return 42;
    case WM_GETTEXTLENGTH:
      if (wParam == 1) throw 7;  // not even a std::exception
      break;
    default:
      break;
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
}  // namespace
