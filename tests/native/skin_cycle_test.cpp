// The skin buttons' cycle: skips 3, 5 and 22, wraps at both ends, copes with hand-edited values.
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "skins/skin_cycle.h"

TEST(SkinCycle, StepsAroundTheSkippedSkinsAndWraps) {
  struct Case {
    int from, next, previous;
  };
  // A step moves by one, passes over skipped numbers, then wraps: next gives 1 above 33, previous
  // gives 33 below 1. Values outside the range are not pulled in first, so 40 goes back to 39 and
  // -7 forward to -6. At the ends of int the step itself wraps round, so INT_MAX goes on to
  // INT_MIN.
  const Case cases[] = {
      {2, 4, 1},
      {4, 6, 2},
      {6, 7, 4},
      {21, 23, 20},
      {23, 24, 21},
      {33, 1, 32},
      {1, 2, 33},
      {3, 4, 2},
      {5, 6, 4},
      {22, 23, 21},  // saved by hand: never reached by the buttons
      {0, 1, 33},
      {-7, -6, 33},
      {40, 1, 39},
      {39, 1, 38},
      {34, 1, 33},
      {35, 1, 34},
      {INT_MAX, INT_MIN, INT_MAX - 1},
      {INT_MIN, INT_MIN + 1, INT_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextSkinIndex(c.from), c.next) << "next from " << c.from;
    EXPECT_EQ(PreviousSkinIndex(c.from), c.previous) << "previous from " << c.from;
  }
}

TEST(SkinCycle, FullWalkVisitsThirtySkinsBothWays) {
  std::vector<int> forward;
  int index = 1;
  // The limit of 100 ends the walk should the cycle never come back to 1.
  do {
    forward.push_back(index);
    index = NextSkinIndex(index);
  } while (index != 1 && forward.size() < 100);
  ASSERT_EQ(forward.size(), 30u);
  const std::set<int> visited(forward.begin(), forward.end());
  EXPECT_EQ(visited.size(), 30u);
  for (int skipped : {3, 5, 22}) EXPECT_EQ(visited.count(skipped), 0u) << skipped;
  EXPECT_EQ(*visited.begin(), 1);
  EXPECT_EQ(*visited.rbegin(), 33);

  std::vector<int> backward;
  index = 1;
  do {
    backward.push_back(index);
    index = PreviousSkinIndex(index);
  } while (index != 1 && backward.size() < 100);
  ASSERT_EQ(backward.size(), 30u);
  // Both walks start at 1, so index 0 is left out. After it the orders mirror each other:
  // backward[1] and forward[29] are both 33.
  for (std::size_t i = 1; i < backward.size(); ++i) EXPECT_EQ(backward[i], forward[30 - i]);
}
