// Device choices kept by name: the stored form of a name and the lookup of a saved one.
#include "audio/device_names.h"

#include <gtest/gtest.h>

namespace {
// Pins the stored form of a device name and the lookup from a saved name back to a number. Inner,
// lone or mismatched quotes leave a name unchanged here.
TEST(DeviceNames, PlainNamesAreStoredAsTheyAre) {
  for (const char* name : {"Test Sink B", "耳机 (USB 音频)", "Line \"1\" out", "'Mixed\"", "a=b;c", "\""}) {
    EXPECT_EQ(ProfileValueOfName(name), name);
  }
  EXPECT_EQ(ProfileValueOfName(""), "");
}

// An outer blank or a matching outer pair of quotes brings one more pair around the whole name.
TEST(DeviceNames, NamesTheProfileFunctionsWouldChangeAreQuoted) {
  for (const char* name : {" Headset", "Headset\t", "\"Headset\"", "'Headset'", "\"\"", "''"}) {
    EXPECT_EQ(ProfileValueOfName(name), std::string("\"") + name + "\"") << name;
  }
}

// Case and trailing blanks count: "speakers " finds 5, "speakers" gives 0, the value for no match.
TEST(DeviceNames, LookupIsByExactNameFirstMatchWins) {
  const std::vector<NamedDevice> devices = {{1, "Speakers"}, {2, "耳机"}, {4, "Speakers"}, {5, "speakers "}};
  struct Case {
    const char* saved;
    unsigned number;
  } cases[] = {{"", 0}, {"Speakers", 1}, {"耳机", 2}, {"speakers ", 5}, {"speakers", 0}, {"Speakers ", 0}, {"Gone", 0}};
  for (const Case& c : cases) EXPECT_EQ(DeviceNumberByName(devices, c.saved), c.number) << c.saved;
  EXPECT_EQ(DeviceNumberByName({}, "Speakers"), 0u);
}
}  // namespace
