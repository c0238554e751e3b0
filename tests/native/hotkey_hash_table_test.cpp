// The window maps' integer hash table: growth, probing with wrap-around, duplicates, removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "hotkeys/int_hash_table.h"

namespace {
std::intptr_t ValueOf(const IntHashTable& table, std::intptr_t key) {
  std::intptr_t value = -1;
  return table.Lookup(key, &value) ? value : -1;
}
}  // namespace

TEST(IntHashTable, EmptyUntilTheFirstInsertThen997) {
  IntHashTable table;
  EXPECT_EQ(table.Capacity(), 0u);
  EXPECT_FALSE(table.Lookup(5, nullptr));
  EXPECT_FALSE(table.Remove(5));
  ASSERT_TRUE(table.Insert(5, 50, 500));
  EXPECT_EQ(table.Capacity(), 997u);
  std::intptr_t value = 0, extra = 0;
  ASSERT_TRUE(table.Lookup(5, &value, &extra));
  EXPECT_EQ(value, 50);
  EXPECT_EQ(extra, 500);
}

TEST(IntHashTable, The998thEntryGrowsTo2021AndKeepsEveryKey) {
  EXPECT_EQ(IntHashTable::GrownCapacity(997), 2021u);
  EXPECT_EQ(IntHashTable::GrownCapacity(2021), 4073u);  // 63*63+63+41, the first above 4042
  IntHashTable table;
  // Keys spread over all home buckets and beyond, so probes collide and wrap as the table fills.
  auto keyOf = [](std::intptr_t i) { return i * 7919 + 3; };
  for (std::intptr_t i = 0; i < 997; ++i) ASSERT_TRUE(table.Insert(keyOf(i), i));
  EXPECT_EQ(table.Capacity(), 997u);
  EXPECT_EQ(table.Count(), 997u);
  ASSERT_TRUE(table.Insert(keyOf(997), 997));
  EXPECT_EQ(table.Capacity(), 2021u);
  EXPECT_EQ(table.Count(), 998u);
  for (std::intptr_t i = 0; i <= 997; ++i) ASSERT_EQ(ValueOf(table, keyOf(i)), i) << "key " << keyOf(i);
  EXPECT_FALSE(table.Lookup(keyOf(998), nullptr));
}

TEST(IntHashTable, KeyZeroIsNeverStored) {
  IntHashTable table;
  EXPECT_FALSE(table.Insert(0, 1));
  EXPECT_EQ(table.Count(), 0u);
  table.Insert(997, 1);  // home bucket 1, the bucket a stored 0 would take
  EXPECT_FALSE(table.Lookup(0, nullptr));
  EXPECT_FALSE(table.Remove(0));
  EXPECT_EQ(table.Count(), 1u);
}

TEST(IntHashTable, DuplicateKeysAreBothStoredAndTheFirstInProbeOrderAnswers) {
  IntHashTable table;
  table.Insert(42, 1);
  table.Insert(42, 2);
  table.Insert(42 + 997, 3);  // same home bucket, probed after both
  EXPECT_EQ(table.Count(), 3u);
  EXPECT_EQ(table.Keys().size(), 3u);
  EXPECT_EQ(ValueOf(table, 42), 1);
  ASSERT_TRUE(table.Remove(42 + 997));
  EXPECT_EQ(ValueOf(table, 42), 1);
  // Removal leaves a hole in the home bucket, and lookups stop at an empty home bucket: the second
  // entry of the key is then out of reach, though still counted.
  ASSERT_TRUE(table.Remove(42));
  EXPECT_FALSE(table.Lookup(42, nullptr));
  EXPECT_EQ(table.Count(), 1u);
  EXPECT_EQ(table.KeysAndValues(), (std::vector<std::pair<std::intptr_t, std::intptr_t>>{{42, 2}}));
}

TEST(IntHashTable, NegativeKeysShareTheHomeBucketOfTheirMagnitude) {
  IntHashTable table;
  table.Insert(-10, 1);
  table.Insert(10, 2);
  table.Insert(INTPTR_MIN, 3);
  table.Insert(INTPTR_MAX, 4);
  EXPECT_EQ(ValueOf(table, -10), 1);
  EXPECT_EQ(ValueOf(table, 10), 2);
  EXPECT_EQ(ValueOf(table, INTPTR_MIN), 3);
  EXPECT_EQ(ValueOf(table, INTPTR_MAX), 4);
  EXPECT_FALSE(table.Lookup(-11, nullptr));
}

TEST(IntHashTable, ProbesWrapFromTheLastBucketToTheFirst) {
  IntHashTable table;
  // 996, 1993 and -2990 all start at the last bucket (996 mod 997 + 1 = 997): the second and third
  // wrap to buckets 1 and 2.
  table.Insert(996, 1);
  table.Insert(1993, 2);
  table.Insert(-2990, 3);
  EXPECT_EQ(ValueOf(table, 1993), 2);
  EXPECT_EQ(ValueOf(table, -2990), 3);
  // A key whose home is bucket 1 now finds it taken and probes past the wrapped entries.
  table.Insert(997, 4);
  EXPECT_EQ(ValueOf(table, 997), 4);
  EXPECT_FALSE(table.Lookup(1994, nullptr));  // home bucket 1 is occupied: a full probe, then a miss
  ASSERT_TRUE(table.Remove(1993));
  EXPECT_FALSE(table.Lookup(1993, nullptr));
  EXPECT_EQ(ValueOf(table, -2990), 3);
}

TEST(IntHashTable, ClearResetAndListings) {
  IntHashTable table;
  for (std::intptr_t key : {3, -4, 1000}) table.Insert(key, key * 10);
  std::vector<std::intptr_t> keys = table.Keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::intptr_t>{-4, 3, 1000}));
  auto entries = table.KeysAndValues();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::pair<std::intptr_t, std::intptr_t>>{{-4, -40}, {3, 30}, {1000, 10000}}));

  table.Reset();
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table.Capacity(), 997u);
  EXPECT_FALSE(table.Lookup(3, nullptr));
  EXPECT_TRUE(table.Keys().empty());

  for (std::intptr_t i = 1; i <= 998; ++i) table.Insert(i, i);
  ASSERT_EQ(table.Capacity(), 2021u);
  table.Clear();
  EXPECT_EQ(table.Capacity(), 0u);
  EXPECT_EQ(table.Count(), 0u);
  table.Insert(7, 70);
  EXPECT_EQ(table.Capacity(), 997u);
  EXPECT_EQ(ValueOf(table, 7), 70);
}
