// The owners of common/owners.h that hold more than a handle: the COM apartment undoes only the
// initialisation it made, and a thread's catch-all ends a throw that would otherwise end the process.
#include "common/owners.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/thread_guard.h"

namespace {

// Runs `body` on a thread of its own (a fresh thread is in no apartment yet) and waits for it.
template <typename Body>
void OnThread(Body body) {
  struct Call {
    static DWORD WINAPI Run(void* arg) {
      (*static_cast<Body*>(arg))();
      return 0;
    }
  };
  const UniqueHandle thread(CreateThread(nullptr, 0, &Call::Run, &body, 0, nullptr));
  ASSERT_TRUE(thread);
  WaitForSingleObject(thread.Get(), INFINITE);
}

TEST(ComApartment, UndoesOnlyWhatItInitialised) {
  struct Seen {
    HRESULT inside = E_FAIL, after = E_FAIL;
  } fresh, sta;
  OnThread([&] {
    {
      const ComApartment com;
      fresh.inside = com.Result();
    }
    fresh.after = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // S_OK: the thread was left in none
    if (SUCCEEDED(fresh.after)) CoUninitialize();
  });
  EXPECT_EQ(fresh.inside, S_OK);
  EXPECT_EQ(fresh.after, S_OK);
  OnThread([&] {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
    {
      const ComApartment com;
      sta.inside = com.Result();
    }
    sta.after = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // S_FALSE: still in its own apartment
    if (SUCCEEDED(sta.after)) CoUninitialize();
    CoUninitialize();
  });
  EXPECT_EQ(sta.inside, RPC_E_CHANGED_MODE);
  EXPECT_EQ(sta.after, S_FALSE);
}

TEST(GuardThread, AThrowEndsInTheGuardAndTheThreadGoesOn) {
  bool reachedEnd = false;
  OnThread([&] {
    EXPECT_TRUE(GuardThread("test: none", [] {}));
    EXPECT_FALSE(GuardThread("test: std", [] { throw std::runtime_error("body failed"); }));
    EXPECT_FALSE(GuardThread("test: int", [] { throw 7; }));
    reachedEnd = true;
  });
  EXPECT_TRUE(reachedEnd);
}

}  // namespace
