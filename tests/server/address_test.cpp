// The text that names a server store.
#include "address.h"

#include <gtest/gtest.h>

namespace vu::store {
namespace {

Address parsed(const std::string& store) {
  Address address;
  std::string error;
  EXPECT_TRUE(parse_address(store, address, error)) << store << ": " << error;
  return address;
}

TEST(AddressTest, Server) {
  const Address address = parsed("redis://example.net");
  EXPECT_EQ(address.kind, Address::Kind::kServer);
  EXPECT_EQ(address.endpoints, (std::vector<Endpoint>{{"", "example.net", 6379}}));
  EXPECT_EQ(address.prefix, "vu");
  EXPECT_EQ(address.database, 0U);
  EXPECT_EQ(address.user + address.password, "");
  EXPECT_EQ(parsed("redis://[::1]:7000").endpoints, (std::vector<Endpoint>{{"", "::1", 7000}}));
  EXPECT_EQ(parsed("redis://h/").database, 0U);
}

TEST(AddressTest, Everything) {
  const Address address = parsed(
      "redis://us%40er:pa%3Ass@host:1234/7?prefix=a%20b&connect_timeout=0.25&command_timeout=90");
  EXPECT_EQ(address.user, "us@er");
  EXPECT_EQ(address.password, "pa:ss");
  EXPECT_EQ(address.endpoints, (std::vector<Endpoint>{{"", "host", 1234}}));
  EXPECT_EQ(address.database, 7U);
  EXPECT_EQ(address.prefix, "a b");
  EXPECT_EQ(address.connect_timeout_us, 250'000);
  EXPECT_EQ(address.command_timeout_us, 90'000'000);
  EXPECT_EQ(parsed("redis://:secret@host").password, "secret");
  EXPECT_EQ(parsed("redis://:secret@host").user, "");
  EXPECT_EQ(parsed("redis://:a@b@host").password, "a@b");
}

TEST(AddressTest, Socket) {
  const Address address =
      parsed("redis+unix:///run/re%64is.sock?database=2&user=me&password=secret");
  EXPECT_EQ(address.endpoints, (std::vector<Endpoint>{{"/run/redis.sock", "", 6379}}));
  EXPECT_EQ(address.database, 2U);
  EXPECT_EQ(address.user, "me");
  EXPECT_EQ(address.password, "secret");
  parsed("redis+unix:///" + std::string(106, 'x'));
}

TEST(AddressTest, SentinelAndCluster) {
  const Address sentinel = parsed("redis+sentinel://:secret@a,b:1,[::2]/my%20name/3");
  EXPECT_EQ(sentinel.kind, Address::Kind::kSentinel);
  EXPECT_EQ(sentinel.endpoints,
            (std::vector<Endpoint>{{"", "a", 26379}, {"", "b", 1}, {"", "::2", 26379}}));
  EXPECT_EQ(sentinel.master, "my name");
  EXPECT_EQ(sentinel.database, 3U);
  EXPECT_EQ(sentinel.password, "secret");
  const Address guarded = parsed("redis+sentinel://a/m?sentinel_user=u%26&sentinel_password=p%2F");
  EXPECT_EQ(guarded.sentinel_user, "u&");
  EXPECT_EQ(guarded.sentinel_password, "p/");
  EXPECT_EQ(guarded.user + guarded.password, "");
  const Address cluster = parsed("redis+cluster://a:7000,b?prefix=x");
  EXPECT_EQ(cluster.kind, Address::Kind::kCluster);
  EXPECT_EQ(cluster.endpoints, (std::vector<Endpoint>{{"", "a", 7000}, {"", "b", 6379}}));
}

TEST(AddressTest, TellsServerStoresFromOthers) {
  for (const char* const store : {"redis://h", "redis+unix:///s", "redis+sentinel://",
                                  "redis:", "redis+cluster://a", "redis+wrong://a"}) {
    EXPECT_TRUE(is_server_store(store)) << store;
  }
  for (const char* const store :
       {"embedded:", "embedded:redis://", "rediss://h", "redis", "", ":"}) {
    EXPECT_FALSE(is_server_store(store)) << store;
  }
}

TEST(AddressTest, SaysWhatIsWrong) {
  struct Case {
    std::string store;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"redis+tls://h",
       "unknown kind of server 'redis+tls': there are redis, redis+unix, redis+sentinel and "
       "redis+cluster"},
      {"redis:h", "'//' is missing behind 'redis:'"},
      {"redis:/h", "'//' is missing behind 'redis:'"},
      {"redis://", "a host is missing"},
      {"redis://:6379", "a host is missing"},
      {"redis://me:pw@", "a host is missing"},
      {"redis://h:", "port '' is no number from 1 to 65535"},
      {"redis://h:0", "port '0' is no number from 1 to 65535"},
      {"redis://h:65536", "port '65536' is no number from 1 to 65535"},
      {"redis://h:+1", "port '+1' is no number from 1 to 65535"},
      {"redis://h:12a", "port '12a' is no number from 1 to 65535"},
      {"redis://::1", "host '::1' has several ':'; an IPv6 address stands in brackets"},
      {"redis://[::1", "host '[::1' has no closing ']'"},
      {"redis://[::1]1", "host '[::1]1' has something other than a port behind ']'"},
      {"redis://[]", "a host is missing"},
      {"redis://" + std::string(256, 'h'), "host is longer than 255 bytes"},
      {"redis://a,b", "there are several hosts; they go with redis+sentinel and redis+cluster"},
      {"redis://h/x", "database 'x' is no number from 0 to 2147483647"},
      {"redis://h/-1", "database '-1' is no number from 0 to 2147483647"},
      {"redis://h/1/2", "database '1/2' is no number from 0 to 2147483647"},
      {"redis://h/99999999999", "database '99999999999' is no number from 0 to 2147483647"},
      {"redis://h/1?database=1", "database is given twice"},
      {"redis://me@h", "user 'me' is given without a password"},
      {"redis://me:pw@h?user=you", "user is given twice"},
      {"redis://me:pw@h?password=x", "password is given twice"},
      {"redis://m%e:pw@h", "user has a '%' without two hexadecimal digits behind"},
      {"redis://me:%0@h", "password has a '%' without two hexadecimal digits behind"},
      {"redis://me:%00@h", "password has a zero byte"},
      {"redis://h#1", "'#' has to be written as %23"},
      {"redis://h?colour=red",
       "unknown option 'colour': there are prefix, user, password, sentinel_user, "
       "sentinel_password, database, connect_timeout and "
       "command_timeout"},
      {"redis://h?prefix", "option 'prefix' has no value"},
      {"redis://h?prefix=", "option 'prefix' is empty"},
      {"redis://h?prefix=%7Ba%7D", "option 'prefix' has a brace in it"},
      {"redis://h?prefix=a&prefix=b", "option 'prefix' is given twice"},
      {"redis://h?prefix=%", "an option's value has a '%' without two hexadecimal digits behind"},
      {"redis://h?connect_timeout=0",
       "option 'connect_timeout' '0' is no number of seconds from 0.001 to 86400"},
      {"redis://h?connect_timeout=nan",
       "option 'connect_timeout' 'nan' is no number of seconds from 0.001 to 86400"},
      {"redis://h?connect_timeout=1&connect_timeout=1", "option 'connect_timeout' is given twice"},
      {"redis://h?command_timeout=86401",
       "option 'command_timeout' '86401' is no number of seconds from 0.001 to 86400"},
      {"redis://h?command_timeout=1s",
       "option 'command_timeout' '1s' is no number of seconds from 0.001 to 86400"},
      {"redis://h?command_timeout=1&command_timeout=1", "option 'command_timeout' is given twice"},
      {"redis+unix://", "the path of the socket is missing"},
      {"redis+unix://run/redis.sock",
       "the path of the socket 'run/redis.sock' does not begin with '/'"},
      {"redis+unix:///" + std::string(107, 'x'), "the path of the socket is longer than 107 bytes"},
      {"redis+unix:///a%00b", "the path of the socket has a zero byte"},
      {"redis+sentinel://a", "the name of the master is missing: redis+sentinel://HOST,.../NAME"},
      {"redis+sentinel://a//1",
       "the name of the master is missing: redis+sentinel://HOST,.../NAME"},
      {"redis+sentinel://a,,b/m", "a host is missing"},
      {"redis+sentinel://a/m?sentinel_user=u",
       "option 'sentinel_user' is given without option 'sentinel_password'"},
      {"redis+sentinel://a/m?sentinel_password=p&sentinel_password=p",
       "option 'sentinel_password' is given twice"},
      {"redis://h?sentinel_password=p", "option 'sentinel_password' goes with redis+sentinel"},
      {"redis+sentinel://a/m/x", "database 'x' is no number from 0 to 2147483647"},
      {"redis+cluster://a,b:", "port '' is no number from 1 to 65535"},
      {"redis+cluster://a/1", "a cluster has no database but 0"},
      {"redis+cluster://", "a host is missing"},
  };
  for (const Case& wrong : cases) {
    Address address;
    address.prefix = "untouched";
    std::string error;
    EXPECT_FALSE(parse_address(wrong.store, address, error)) << wrong.store;
    EXPECT_EQ(error, wrong.error) << wrong.store;
    EXPECT_EQ(address.prefix, "untouched");
  }
}

}  // namespace
}  // namespace vu::store
