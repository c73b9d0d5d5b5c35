#include "http/proxy.h"

#include <gtest/gtest.h>

namespace qvn::http {
namespace {

TEST(ParseProxy, TheFormsUsersWrite) {
  struct {
    const char* setting;
    const char* host;
    uint16_t port;
    const char* hostPort;
    std::optional<std::string> user;
    const char* password;
  } const cases[] = {
      {"http://127.0.0.1:3128", "127.0.0.1", 3128, "127.0.0.1:3128", std::nullopt, ""},
      {"proxy.corp:8080", "proxy.corp", 8080, "proxy.corp:8080", std::nullopt, ""},
      {"HTTP://proxy.corp:8080/", "proxy.corp", 8080, "proxy.corp:8080", std::nullopt, ""},
      {"proxy.corp", "proxy.corp", 1080, "proxy.corp:1080", std::nullopt, ""},
      {"http://[::1]:3128", "::1", 3128, "[::1]:3128", std::nullopt, ""},
      {"http://proxy:03128", "proxy", 3128, "proxy:3128", std::nullopt, ""},  // leading zeros
      {" http://p:1 ", "p", 1, "p:1", std::nullopt, ""},
      {"http://alice:s3cret@p:8080", "p", 8080, "p:8080", "alice", "s3cret"},
      {"http://alice@p:8080", "p", 8080, "p:8080", "alice", ""},
      {"http://dom%5Calice:p%40ss%3Aw@p:8080", "p", 8080, "p:8080", "dom\\alice", "p@ss:w"},
      // Passwords as people type them: an at sign, a blank, an apostrophe; a slash escaped.
      {"http://alice:a%2Fb@c d'e@p:8080", "p", 8080, "p:8080", "alice", "a/b@c d'e"},
      // The authority ends at the first "/", "?" or "#": an "@" after it is the path's.
      {"http://u:p@proxy:3128/x@127.0.0.1:9", "proxy", 3128, "proxy:3128", "u", "p"},
      {"http://proxy:3128?x@127.0.0.1:9", "proxy", 3128, "proxy:3128", std::nullopt, ""},
      {"http://u:p@proxy:3128#x@127.0.0.1:9", "proxy", 3128, "proxy:3128", "u", "p"},
  };
  for (const auto& c : cases) {
    std::optional<Proxy> proxy = parseProxy(c.setting);
    ASSERT_TRUE(proxy) << c.setting;
    EXPECT_EQ(proxy->host, c.host) << c.setting;
    EXPECT_EQ(proxy->port, c.port) << c.setting;
    EXPECT_EQ(proxy->hostPort, c.hostPort) << c.setting;
    EXPECT_EQ(proxy->user, c.user) << c.setting;
    EXPECT_EQ(proxy->password, c.password) << c.setting;
  }
}

TEST(ParseProxy, SettingsThatNameNoUsableProxy) {
  for (const char* setting :
       {"", "http://", "https://p:443", "socks5://p:1080", "http://alice:s3cretPW@[::1",
        "http://p:0", "http://p:000", "http://p:65536", "http://p:100000", "http://p:80a",
        "http://p:", "http://a b:80", "http://[zz]:80", "http://p\n:80",
        "http://alice:a/b@p:8080"}) {
    EXPECT_FALSE(parseProxy(setting)) << setting;
  }
}

TEST(BypassesProxy, NoProxyLists) {
  struct {
    const char* list;
    const char* host;
    bool bypass;
  } const cases[] = {
      {"", "www.quorvane.com", false},
      {"*", "www.quorvane.com", true},
      {"quorvane.com", "quorvane.com", true},
      {"quorvane.com", "www.quorvane.com", true},
      {".quorvane.com", "www.quorvane.com", true},
      {"quorvane.com", "notquorvane.com", false},
      {"www.quorvane.com", "quorvane.com", false},
      {"a.com, QUORVANE.COM", "www.quorvane.com", true},
      {"a.com b.com", "b.com", true},
      {"quorvane.com.", "www.quorvane.com", true},
      {"localhost,127.0.0.1", "127.0.0.1", true},
      {"*.quorvane.com", "www.quorvane.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bypassesProxy(c.list, c.host), c.bypass) << c.list << " / " << c.host;
  }
}

TEST(BasicCredentials, Base64OfUserAndPassword) {
  Proxy proxy;
  struct {
    const char* user;
    const char* password;
    const char* encoded;
  } const cases[] = {
      {"Aladdin", "open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"a", "", "YTo="},
      {"ab", "c", "YWI6Yw=="},
      {"ab", "cd", "YWI6Y2Q="},
      {"\xC3\xA9", "\xFF", "w6k6/w=="},
  };
  for (const auto& c : cases) {
    proxy.user = c.user;
    proxy.password = c.password;
    EXPECT_EQ(basicCredentials(proxy), c.encoded) << c.user;
  }
}

}  // namespace
}  // namespace qvn::http
