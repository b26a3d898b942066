#include "platform/url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace url {

void PrintTo(const Url& u, std::ostream* os) {
  const auto opt = [](const auto& v) {
    std::ostringstream s;
    if (v)
      s << '"' << *v << '"';
    else
      s << "none";
    return s.str();
  };
  *os << "{scheme \"" << u.scheme << "\", username \"" << u.username << "\", password \""
      << u.password << "\", host " << opt(u.host) << ", port " << opt(u.port) << ", path \""
      << u.path << "\", query " << opt(u.query) << ", fragment " << opt(u.fragment) << "}";
}

}  // namespace url

namespace {

TEST(UrlParse, HrefAndOrigin) {
  struct Case {
    std::string input;
    std::string href;
    std::string origin;
  };
  const Case cases[] = {
      // Origins as grant creation normalises them.
      {"https://example.com", "https://example.com/", "https://example.com"},
      {"HTTPS://EXAMPLE.COM:443/#frag", "https://example.com/#frag", "https://example.com"},
      {"https://example.com:8443/", "https://example.com:8443/", "https://example.com:8443"},
      {"https://example.com:0443", "https://example.com/", "https://example.com"},
      {"https://example.com:", "https://example.com/", "https://example.com"},
      {"https://münchen.de", "https://xn--mnchen-3ya.de/", "https://xn--mnchen-3ya.de"},
      {"https://[2001:DB8:0:0:8:800:200C:417A]:8443", "https://[2001:db8::8:800:200c:417a]:8443/",
       "https://[2001:db8::8:800:200c:417a]:8443"},
      {"https://user:pass@example.com/", "https://user:pass@example.com/", "https://example.com"},
      // Slashes and white space around the authority.
      {"https:example.com", "https://example.com/", "https://example.com"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b", "https://example.com"},
      {"https:///example.com", "https://example.com/", "https://example.com"},
      {" \x01https://exa\tmple.com/p\na\r\x1F ", "https://example.com/pa", "https://example.com"},
      // Invalid UTF-8 becomes U+FFFD before anything else, tabs and newlines or not.
      {"https://h/\xFF\xC3", "https://h/%EF%BF%BD%EF%BF%BD", "https://h"},
      {"\thttps://h/a\n\xE2\x82?\xF0#\x80", "https://h/a%EF%BF%BD?%EF%BF%BD#%EF%BF%BD",
       "https://h"},
      // Domains.
      {"https://%65xample.COM.", "https://example.com./", "https://example.com."},
      {"https://faß.de", "https://xn--fa-hia.de/", "https://xn--fa-hia.de"},
      {"https://☃.net", "https://xn--n3h.net/", "https://xn--n3h.net"},
      {"https://ｅｘａｍｐｌｅ。com", "https://example.com/", "https://example.com"},
      {"https://xn--MNCHEN-3ya.de", "https://xn--mnchen-3ya.de/", "https://xn--mnchen-3ya.de"},
      {"https://a\xC2\xB7"
       "b.com",
       "https://xn--ab-0ea.com/", "https://xn--ab-0ea.com"},
      {"https://a1.\xD8\xB9", "https://a1.xn--4gb/", "https://a1.xn--4gb"},
      // IPv4 in its numeric forms.
      {"https://0x7f.0.0.1", "https://127.0.0.1/", "https://127.0.0.1"},
      {"https://0177.0.0.1", "https://127.0.0.1/", "https://127.0.0.1"},
      {"https://2130706433", "https://127.0.0.1/", "https://127.0.0.1"},
      {"https://0x7F000001", "https://127.0.0.1/", "https://127.0.0.1"},
      {"https://127.1", "https://127.0.0.1/", "https://127.0.0.1"},
      {"https://1.2.65535", "https://1.2.255.255/", "https://1.2.255.255"},
      {"https://0x", "https://0.0.0.0/", "https://0.0.0.0"},
      {"https://1.2.3.4.", "https://1.2.3.4/", "https://1.2.3.4"},
      {"https://1.2.3.4..", "https://1.2.3.4../", "https://1.2.3.4.."},
      {"https://4294967295", "https://255.255.255.255/", "https://255.255.255.255"},
      // IPv6 compression and embedded IPv4.
      {"https://[0:0:0:0:0:0:0:1]", "https://[::1]/", "https://[::1]"},
      {"https://[1:0:0:2:0:0:0:3]", "https://[1:0:0:2::3]/", "https://[1:0:0:2::3]"},
      {"https://[1:0:2:3:4:5:6:7]", "https://[1:0:2:3:4:5:6:7]/", "https://[1:0:2:3:4:5:6:7]"},
      {"https://[::ffff:192.168.0.1]", "https://[::ffff:c0a8:1]/", "https://[::ffff:c0a8:1]"},
      {"https://[1::]", "https://[1::]/", "https://[1::]"},
      // Paths, queries and fragments.
      {"https://h/a/./b/../c/%2E%2e/d", "https://h/a/d", "https://h"},
      {"https://h/../..", "https://h/", "https://h"},
      {"https://h/a/..", "https://h/", "https://h"},
      {"https://h/a b\"<>`{}^|é", "https://h/a%20b%22%3C%3E%60%7B%7D^|%C3%A9", "https://h"},
      {"https://h?", "https://h/?", "https://h"},
      {"https://h#", "https://h/#", "https://h"},
      {"https://h/?a b'\"#c d`", "https://h/?a%20b%27%22#c%20d%60", "https://h"},
      {"foo://h/?a'b", "foo://h/?a'b", "null"},
      {"https://a@b@c:d:e@h/", "https://a%40b%40c:d%3Ae@h/", "https://h"},
      // Other special schemes.
      {"http://h:80/", "http://h/", "http://h"},
      {"ws://h:80", "ws://h/", "ws://h"},
      {"wss://h:443/x", "wss://h/x", "wss://h"},
      {"ftp://h:21/", "ftp://h/", "ftp://h"},
      {"ftp://h:22/", "ftp://h:22/", "ftp://h:22"},
      {"file:///etc/passwd", "file:///etc/passwd", "null"},
      {"file://LOCALHOST/x", "file:///x", "null"},
      {"file://C|/a/../..", "file:///C:/", "null"},
      {"file:x", "file:///x", "null"},
      // Non-special schemes.
      {"about:blank", "about:blank", "null"},
      {"data:text/plain,a b", "data:text/plain,a b", "null"},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com", "null"},
      {"foo://H/X", "foo://H/X", "null"},
      {"foo:/..//x", "foo:/.//x", "null"},
      // Node 20 drops the last "/" of these three; the URL Standard's path state keeps it.
      {"foo:/..", "foo:/", "null"},
      {"foo:///..", "foo:///", "null"},
      {"foo://h/..", "foo://h/", "null"},
      {"foo://", "foo://", "null"},
      {"blob:https://example.com:8443/id", "blob:https://example.com:8443/id",
       "https://example.com:8443"},
      {"blob:file:///x", "blob:file:///x", "null"},
  };
  for (const auto& c : cases) {
    const auto u = url::parse(c.input);
    ASSERT_TRUE(u.has_value()) << c.input << ": " << u.error();
    EXPECT_EQ(u->href(), c.href) << c.input;
    EXPECT_EQ(u->origin(), c.origin) << c.input;
  }
}

TEST(UrlParse, Fields) {
  using std::nullopt;
  using url::Url;
  struct Case {
    std::string input;
    Url expected;
  };
  const Case cases[] = {
      {"HTTPS://U%41:p:w@Example.com:8443/a/b?q#f",
       {"https", "U%41", "p%3Aw", "example.com", 8443, "/a/b", "q", "f"}},
      {"https://example.com", {"https", "", "", "example.com", nullopt, "/", nullopt, nullopt}},
      {"https://example.com?", {"https", "", "", "example.com", nullopt, "/", "", nullopt}},
      {"https://example.com#", {"https", "", "", "example.com", nullopt, "/", nullopt, ""}},
      {"https://:secret@h", {"https", "", "secret", "h", nullopt, "/", nullopt, nullopt}},
      {"https://user@h", {"https", "user", "", "h", nullopt, "/", nullopt, nullopt}},
      {"HTTP://H/p/", {"http", "", "", "h", nullopt, "/p/", nullopt, nullopt}},
      {"https://localhost:8443/desktop/connecter?x=1#y",
       {"https", "", "", "localhost", 8443, "/desktop/connecter", "x=1", "y"}},
      {"file:///C:/x", {"file", "", "", "", nullopt, "/C:/x", nullopt, nullopt}},
      {"about:blank", {"about", "", "", nullopt, nullopt, "blank", nullopt, nullopt}},
      {"data:,x?y#z", {"data", "", "", nullopt, nullopt, ",x", "y", "z"}},
      {"javascript:a\x01", {"javascript", "", "", nullopt, nullopt, "a", nullopt, nullopt}},
      {"foo:b\x01", {"foo", "", "", nullopt, nullopt, "b", nullopt, nullopt}},
      {"foo:b\x01/c", {"foo", "", "", nullopt, nullopt, "b%01/c", nullopt, nullopt}},
      {"foo://ÉX:0/", {"foo", "", "", "%C3%89X", 0, "/", nullopt, nullopt}},
      {"foo://h", {"foo", "", "", "h", nullopt, "", nullopt, nullopt}},
      {"foo:/x", {"foo", "", "", nullopt, nullopt, "/x", nullopt, nullopt}},
  };
  for (const auto& c : cases) {
    const auto u = url::parse(c.input);
    ASSERT_TRUE(u.has_value()) << c.input << ": " << u.error();
    EXPECT_EQ(*u, c.expected) << c.input;
  }
}

TEST(UrlParse, FailuresCarryTheReportedTexts) {
  struct Case {
    std::string input;
    std::string error;
  };
  const Case cases[] = {
      {"example.com", "relative URL without a base"},
      {"//example.com/", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"1https://example.com", "relative URL without a base"},
      {"https://", "empty host"},
      {"https:///", "empty host"},
      {"https://:443", "empty host"},
      {"https://user:pass@/", "empty host"},
      {"https://example.com:65536", "invalid port number"},
      {"https://example.com:99999999999999999999", "invalid port number"},
      {"https://example.com:8a/", "invalid port number"},
      {"https://example.com:-1", "invalid port number"},
      {"https://example.com:1:2", "invalid port number"},
      {"https://256.0.0.1", "invalid IPv4 address"},
      {"https://1.2.3.4.5", "invalid IPv4 address"},
      {"https://0x100000000", "invalid IPv4 address"},
      {"https://1.2.3.09", "invalid IPv4 address"},
      {"https://1.2.16777216", "invalid IPv4 address"},
      {"https://x.0x10", "invalid IPv4 address"},
      {"https://example.09", "invalid IPv4 address"},
      {"https://[::1", "invalid IPv6 address"},
      {"https://[1:::1]", "invalid IPv6 address"},
      {"https://[1::2::3]", "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7]", "invalid IPv6 address"},
      {"https://[::1.2.3.256]", "invalid IPv6 address"},
      {"https://[::1.2.3.04]", "invalid IPv6 address"},
      {"https://[::1]x", "invalid IPv6 address"},
      {"https://exa mple.com", "invalid domain character"},
      {"https://ex%00ample.com", "invalid domain character"},
      {"https://a^b", "invalid domain character"},
      {"https://ex%zz.com", "invalid domain character"},
      {"https://\xEF\xBC\x9C.com", "invalid domain character"},  // fullwidth "<" maps to "<"
      {"file://user@host/", "invalid domain character"},
      {"foo://exa mple/", "invalid domain character"},
      {"https://xn--a.com", "invalid international domain name"},
      {"https://a\xE2\x80\x8D"
       "b.com",
       "invalid international domain name"},  // a zero width joiner out of context
      {"https://%C2%AD", "invalid international domain name"},  // maps to nothing
      {"https://%FF.com", "invalid international domain name"},
      {"https://xn--n3h_.net", "invalid international domain name"},  // digits that do not decode
      // The domain is converted before its code points are looked at, as the URL Standard orders
      // it.
      {"https://\xC3\xA9<.com", "invalid domain character"},
      {"https://\xC3\xA9<.a\xE2\x80\x8D"
       "b.com",
       "invalid international domain name"},
      // These two Node 20 accepts: an A-label of ASCII text only, and in a domain that holds
      // right-to-left text, a label that does not start with a letter.
      {"https://xn--a-.com", "invalid international domain name"},
      {"https://1a.\xD8\xB9", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    const auto u = url::parse(c.input);
    ASSERT_FALSE(u.has_value()) << c.input << " gave " << u->href();
    EXPECT_EQ(u.error(), c.error) << c.input;
  }
}

std::string run_node_reference() {
  const std::string command = std::string("node '") + URL_REFERENCE_SCRIPT + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get()))
    out.append(buffer, n);
  return out;
}

// Node's `new URL()` follows the same standard; both must agree on validity and on every field.
TEST(UrlParse, AgreesWithNode) {
  std::istringstream lines(run_node_reference());
  int compared = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto node = nlohmann::json::parse(line);
    const std::string input = node.at("input");
    const auto ours = url::parse(input);
    ++compared;
    if (!node.at("ok").get<bool>()) {
      EXPECT_FALSE(ours.has_value()) << input << " gave " << ours->href();
      continue;
    }
    if (!ours) {
      ADD_FAILURE() << input << " failed with " << ours.error() << ", Node gave "
                    << node.at("href").get<std::string>();
      continue;
    }
    const std::string port = ours->port ? std::to_string(*ours->port) : "";
    const std::string hostname = ours->host.value_or("");
    const auto prefixed = [](char mark, const std::optional<std::string>& v) {
      return v && !v->empty() ? mark + *v : std::string();
    };
    EXPECT_EQ(ours->href(), node.at("href")) << input;
    EXPECT_EQ(ours->origin(), node.at("origin")) << input;
    EXPECT_EQ(ours->scheme + ":", node.at("protocol")) << input;
    EXPECT_EQ(ours->username, node.at("username")) << input;
    EXPECT_EQ(ours->password, node.at("password")) << input;
    EXPECT_EQ(hostname, node.at("hostname")) << input;
    EXPECT_EQ(port.empty() ? hostname : hostname + ":" + port, node.at("host")) << input;
    EXPECT_EQ(port, node.at("port")) << input;
    EXPECT_EQ(ours->path, node.at("pathname")) << input;
    EXPECT_EQ(prefixed('?', ours->query), node.at("search")) << input;
    EXPECT_EQ(prefixed('#', ours->fragment), node.at("hash")) << input;
  }
  EXPECT_GE(compared, 400) << "the Node reference script did not run through";
}

}  // namespace
