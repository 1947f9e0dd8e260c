// The flat name table of one listing: every name added is found, through
// its growth, and no other.
#include "ports/listed_names.h"

#include <gtest/gtest.h>

#include <string>

namespace dovi {
namespace {

bool contains(const ListedNames& names, const std::string& name) {
  return names.contains(name, ListedNames::hash(name));
}

TEST(ListedNames, FindsExactlyTheNamesAdded) {
  ListedNames names;
  EXPECT_FALSE(contains(names, "bash"));
  names.reserve(3);  // then it grows on its own, many times over
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "port" + std::to_string(i);
    names.add(name, ListedNames::hash(name));
  }
  const std::string longest(ListedNames::kMaxNameLength, 'n');
  for (const std::string& name : {std::string("port0"), longest, std::string("\xFF\x01")}) {
    names.add(name, ListedNames::hash(name));
  }
  names.add("port7", ListedNames::hash("port7"));  // port0 and port7 are held once
  EXPECT_EQ(names.size(), 5002u);
  for (int i = 0; i < 5000; ++i) EXPECT_TRUE(contains(names, "port" + std::to_string(i))) << i;
  EXPECT_TRUE(contains(names, longest));
  EXPECT_TRUE(contains(names, "\xFF\x01"));
  for (const std::string& other :
       {std::string("port5000"), std::string("port"), std::string("ort1"), std::string("Port1"),
        std::string(), longest + "n", std::string("\xFF")}) {
    EXPECT_FALSE(contains(names, other)) << other;
  }
  // A name is told apart from one with the same hash by its bytes.
  EXPECT_FALSE(names.contains("other", ListedNames::hash("port1")));
}

}  // namespace
}  // namespace dovi
