#include "base/url.h"

#include <gtest/gtest.h>

namespace qos {
namespace {

TEST(UrlTest, ParsesToTheCanonicalAddress) {
  struct Case {
    std::string_view input;
    std::string_view href;
  };
  const Case cases[] = {
      {"https://panel.example.com", "https://panel.example.com/"},
      {"  HTTPS://Panel.Example.COM:443/a/./b/../c?x=1#top \n",
       "https://panel.example.com/a/c?x=1#top"},
      {"http://example.com:80/", "http://example.com/"},
      {"http://example.com:8080/", "http://example.com:8080/"},
      {"https://example.com:0443/", "https://example.com/"},
      {"ws://example.com:80/", "ws://example.com/"},
      {"https://user:p%40ss@example.com/", "https://user:p%40ss@example.com/"},
      {"https://us er:pa:ss@example.com/", "https://us%20er:pa%3Ass@example.com/"},
      {"https://a@b@example.com/", "https://a%40b@example.com/"},
      {"https://ex\tam\nple.com/", "https://example.com/"},
      {"https://example.com\\a\\b", "https://example.com/a/b"},
      {"https://example.com/a b/\"q\"/<>/`{}",
       "https://example.com/a%20b/%22q%22/%3C%3E/%60%7B%7D"},
      {"https://example.com/caf\xC3\xA9", "https://example.com/caf%C3%A9"},
      {"https://example.com/%2e/x/%2E%2E/y", "https://example.com/y"},
      {"https://example.com/a/..", "https://example.com/"},
      {"https://example.com/?a b'c", "https://example.com/?a%20b%27c"},
      {"foo://example.com/?a b'c", "foo://example.com/?a%20b'c"},
      {"https://example.com/#a b`c", "https://example.com/#a%20b%60c"},
      {"https://caf\xC3\xA9.example/", "https://xn--caf-dma.example/"},
      {"https://EXAMPLE.%63om/", "https://example.com/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"javascript:alert(1) ", "javascript:alert(1)"},
      {"data:text/plain,a b", "data:text/plain,a b"},
      {"foo://Host/Path", "foo://Host/Path"},
      {"foo:/a/../b", "foo:/b"},
      {"file:///C|/x", "file:///C:/x"},
      {"file://localhost/etc/hosts", "file:///etc/hosts"},
      {"quintara://localhost/index.html", "quintara://localhost/index.html"},
  };
  for (const Case& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(UrlTest, RefusesAddressesThatDoNotParse) {
  for (std::string_view input :
       {"", "panel.example.com", "https://", "https://exa mple.com/", "https://exa<mple.com/",
        "https://example.com:65536/", "https://example.com:8o/", "http://1.2.3.256/",
        "http://0x100000000/", "http://[::1/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[::1::2]/",
        "https://user@/", "https://ex%00ample.com/", "1http://example.com/"})
    EXPECT_FALSE(parse_url(input).ok()) << input;
}

TEST(UrlTest, ResolvesAgainstABase) {
  auto base = parse_url("https://example.com/dir/page?q#f");
  ASSERT_TRUE(base.ok());
  struct Case {
    std::string_view input;
    std::string_view href;
  };
  const Case cases[] = {
      {"other", "https://example.com/dir/other"}, {"../up", "https://example.com/up"},
      {"/root", "https://example.com/root"},      {"//other.test/x", "https://other.test/x"},
      {"?n", "https://example.com/dir/page?n"},   {"#g", "https://example.com/dir/page?q#g"},
      {"", "https://example.com/dir/page?q"},     {"http://else.test", "http://else.test/"},
  };
  for (const Case& c : cases) {
    auto url = parse_url(c.input, &*base);
    ASSERT_TRUE(url.ok()) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
  auto opaque = parse_url("mailto:a@b.c");
  ASSERT_TRUE(opaque.ok());
  EXPECT_FALSE(parse_url("x", &*opaque).ok());
}

TEST(UrlTest, ExposesTheComponentsPatternsMatchOn) {
  auto url = parse_url("https://u:p@Example.com:8443/a/b?c=d#e");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "u");
  EXPECT_EQ(url->password, "p");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port_string(), "8443");
  EXPECT_EQ(url->path_string(), "/a/b");
  EXPECT_EQ(url->query, "c=d");
  EXPECT_EQ(url->fragment, "e");

  auto bare = parse_url("https://example.com");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->port_string(), "");
  EXPECT_FALSE(bare->query.has_value());
  EXPECT_FALSE(bare->fragment.has_value());
}

TEST(UrlTest, RewritesOnePartLikeTheAddressSetters) {
  auto url = parse_url("https://example.com/");
  ASSERT_TRUE(url.ok());
  ASSERT_TRUE(parse_url_part("8080", *url, UrlState::kPort).ok());
  EXPECT_EQ(url->port_string(), "8080");
  ASSERT_TRUE(parse_url_part("443", *url, UrlState::kPort).ok());
  EXPECT_EQ(url->port_string(), "");
  EXPECT_FALSE(parse_url_part("x1", *url, UrlState::kPort).ok());
  ASSERT_TRUE(parse_url_part("Other.TEST", *url, UrlState::kHostname).ok());
  EXPECT_EQ(url->host, "other.test");
  EXPECT_FALSE(parse_url_part("a:1", *url, UrlState::kHostname).ok());
  EXPECT_FALSE(parse_url_part("a b", *url, UrlState::kHostname).ok());
}

}  // namespace
}  // namespace qos
