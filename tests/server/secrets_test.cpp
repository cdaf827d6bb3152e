// What of a store's text is hidden from people.
#include "secrets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "address.h"

namespace vu::store {
namespace {

struct Case {
  std::string store;
  std::string shown;
};

TEST(Secrets, Shown) {
  const std::vector<Case> cases = {
      {"embedded:", "embedded:"},
      {"embedded:a:b@c", "embedded:a:b@c"},
      {"nowhere", "nowhere"},
      {"redis:", "redis:"},
      {"redis://", "redis://"},
      {"redis://host", "redis://host"},
      {"redis://host:6379/2?prefix=a", "redis://host:6379/2?prefix=a"},
      {"redis://[::1]:7", "redis://[::1]:7"},
      {"redis://me@host", "redis://me@host"},
      {"redis://me:secret@host", "redis://me:***@host"},
      {"redis://:secret@host:1/2?prefix=a", "redis://:***@host:1/2?prefix=a"},
      {"redis://:@host", "redis://:***@host"},
      {"redis+cluster://me:secret@a,b:1", "redis+cluster://me:***@a,b:1"},
      {"redis+sentinel://me:secret@a:1,[::1]:2/name", "redis+sentinel://me:***@a:1,[::1]:2/name"},
      {"redis+unix:///run/r.sock?user=me&password=secret&prefix=a",
       "redis+unix:///run/r.sock?user=me&password=***&prefix=a"},
      {"redis://host?password=", "redis://host?password=***"},
      {"redis://me:one@host?password=two", "redis://me:***@host?password=***"},
      {"redis+sentinel://a/main?sentinel_user=me&sentinel_password=secret&password=other",
       "redis+sentinel://a/main?sentinel_user=me&sentinel_password=***&password=***"},
      {"redis://host:1?password=se@cret", "redis://host:1?password=***"},
      {"redis://host?user=password=x", "redis://host?user=password=x"},
  };
  for (const Case& one : cases) EXPECT_EQ(without_password(one.store), one.shown);
}

TEST(Secrets, NothingOfAMalformedOne) {
  const std::vector<std::string> stores = {
      "redis://me:sec@ret@host",         "redis://me:sec/ret@host",
      "redis://me:sec?ret@host",         "redis://me:sec?ret=ret@host",
      "redis://me:sec#ret@host",         "redis://me:sec%zret@host",
      "redis://me:sec:ret@host",         "redis:me:secret@host",
      "redis:/me:secret@host",           "redis+tls://me:secret@host",
      "redis+://me:secret@host",         "redis://host?password=sec&ret",
      "redis://host?password=sec&ret=",  "redis://me:sec&ret@host?x=",
      "redis://a:secret@b?password=ret",
  };
  for (const std::string& store : stores) {
    Address address;
    std::string error;
    parse_address(store, address, error);
    for (const char* const part : {"sec", "ret"}) {
      EXPECT_EQ(without_password(store).find(part), std::string::npos) << without_password(store);
      EXPECT_EQ(error.find(part), std::string::npos) << store << ": " << error;
    }
  }
}

TEST(Secrets, WrongPasswordOfTheText) {
  Address address;
  std::string error;
  EXPECT_FALSE(parse_address("redis://me:sec/ret@host", address, error));
  EXPECT_EQ(error, "a character of the password has to be percent-encoded");
  EXPECT_FALSE(parse_address("redis://me:secret@host:port", address, error));
  EXPECT_EQ(error, "port 'port' is no number from 1 to 65535");
}

}  // namespace
}  // namespace vu::store
