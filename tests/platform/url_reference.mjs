// Prints, one JSON line per input, what Node's `new URL()` makes of it, for the C++ URL parser's
// differential test. Node implements the WHATWG URL Standard, as our parser does.

const hosts = [
  'example.com', 'EXAMPLE.COM', 'ExAmPlE.cOm', 'example.com.', 'a.b.c.d.e', 'a..b',
  'sub.domain.example.co.uk', 'localhost', 'LOCALHOST', 'ab_cd.com', '%65xample.com',
  'ex%41mple.com', 'ex%2Eample.com',
  '127.0.0.1', '0x7f.0.0.1', '0X7F.0.0.1', '0x7F000001', '2130706433', '017700000001',
  '0177.0.0.1', '127.1', '127.0.1', '1.2.3', '0', '0x', '0.0x', '00', '0x0.0x0.0x0.0x0',
  '255.255.255.255', '4294967295', '1.2.3.4.', '1.2.3.4..', '%31.2.3.4', '0xffffffff',
  '[::1]', '[::]', '[1:0:0:0:0:0:0:1]', '[1:0::0:1]', '[0:0:1:0:0:1:0:0]',
  '[2001:db8::ff00:42:8329]', '[2001:DB8:0:0:8:800:200C:417A]', '[::ffff:192.168.0.1]',
  '[::127.0.0.1]', '[1:2:3:4:5:6:7:8]', '[1::]', '[::1:0:0]', '[1:0:0:2:0:0:0:3]',
  '[1:2:3:4:5:6:1.2.3.4]', '[0001:0002::000a]', '[1:2:3:4:5:6:7::]',
  'münchen.de', 'MÜNCHEN.DE', 'bücher.example', 'xn--mnchen-3ya.de', 'XN--MNCHEN-3YA.DE',
  'faß.de', 'ΕΛΛΗΝΙΚΑ.gr', 'ς.gr', '日本語.jp', '例え.テスト', '☃.net', '💩.la',
  'xn--n3h.net', 'ｅｘａｍｐｌｅ.com', 'example\u3002com', 'example\uff0ecom', 'Ⅻ.com',
  'ǅ.com', 'עברית.il', 'العربية.eg', 'xn--zca.com', 'ex\u00adample.com', '%C3%A9t%C3%A9.fr',
  'a\u00b7b.com', 'καλημέρα.gr', 'правительство.рф',
  // Hyphens and lengths that UTS #46 checks only when the URL Standard does not ask it to.
  'é-.com', '-é.com', '-é-.com', 'ab--é.com', 'é.-a-.com', 'a'.repeat(64) + '.com', 'é..com',
  '.é.com', 'é.com.',
  'é'.repeat(40) + '.com', 'a'.repeat(70) + 'é.com', ('é'.repeat(50) + '.').repeat(6) + 'com',
  // Deviation characters beside symbols, which IDNA2008 alone would refuse.
  '☃ß.com', 'ß☃.com', 'ς☃.gr', 'ΣΊΣΥΦΟΣ.gr', 'straße.de',
  // Punycode labels, valid and not.
  'xn--9ca.com', 'XN--9CA.COM', 'Xn--9Ca.com', 'xn--ab---epa.com', 'xn--zca921q.com',
  'xn--ls8h.la', 'a.xn--ZCA', 'xn--.com', 'xn--n3h_.net', 'xn--ab-m1t.com', 'xn--a-ecp.com',
  'é.xn--', 'xn--é.com', 'xn--9ca.é.com', 'xn--mnchen-3yaa.de', 'xn--xn--a-ecp.com',
  // Upper case, full stops and characters that map to nothing.
  'ÉTÉ.FR', 'İstanbul.tr', 'Ⓐ.com', 'é\u3002com', 'é\uff0ecom', 'é\uff61com', 'example\uff61com',
  'é\u3002\u3002com', 'é\u00adé.com', '\u00ad.com', 'a\u00ad.com', '%C2%ADé.com', '⒈.com',
  '\u2024.com', 'é%2Ecom',
  // Joiners in and out of context.
  'a\u200cb.com', '\u200d.com', '\u0915\u094d\u200d\u0937.in', '\u0915\u094d\u200c\u0937.in',
  'ab\u200d.com', '\u0628\u200c\u0628.eg',
  // Right-to-left labels and the rules on mixing directions.
  'a.עברית', 'עברית1.il', 'עברית.1', 'עa.il', 'العربية١٢٣.eg', 'ع١2.eg', 'ab.עב', 'עב\u05b0.il',
  'a\u05b0.com',
];

const templates = [
  (h) => `https://${h}`,
  (h) => `https://${h}:8443/a/b?c=d#e`,
  (h) => `HTTP://user:pass@${h}:80/x/../y`,
];

const inputs = [
  // No scheme, or not one.
  'example.com', '//example.com', '/path', '', '   ', '1https://x', 'https//x', 'localhost:8080',
  '://example.com', '+a:x',
  // Slashes after a special scheme.
  'https:example.com', 'https:/example.com', 'https:\\\\example.com', 'https:///example.com',
  'https:/\\/\\example.com/x',
  // Missing hosts.
  'https://', 'https:///', 'https://:443', 'https://@example.com', 'https://user@',
  'https://u:p@', 'https://?x', 'https://#x', 'http://', 'ws://', 'ftp://@/',
  // Credentials.
  'https://user:pass@example.com/', 'https://user@example.com', 'https://:pass@example.com',
  'https://user:@example.com', 'https://us er:p@ss:w@example.com/', 'https://a@b@c/',
  'https://a:b@c@d/', 'https://ü:ñ@example.com/', 'https://%41:%42@example.com/',
  'https://a"b`c{d}<e>;f=g[h]^i|j@example.com/', 'https://a/b@example.com/',
  // Ports.
  'https://example.com:443', 'https://example.com:0443', 'https://example.com:443/',
  'https://example.com:8443', 'https://example.com:65535', 'https://example.com:65536',
  'https://example.com:70000', 'https://example.com:99999999999999999999',
  'https://example.com:0', 'https://example.com:', 'https://example.com:/',
  'https://example.com:8a', 'https://example.com:-1', 'https://example.com:+1',
  'https://example.com: 1', 'https://example.com:1:2', 'http://example.com:80',
  'http://example.com:443', 'ws://example.com:80', 'wss://example.com:443',
  'ftp://example.com:21', 'ftp://example.com:22', 'https://[::1]:8443/', 'https://[::1]8443/',
  'https://example.com:8443?', 'https://example.com:8443#f',
  // IPv4 addresses that fail.
  'https://256.0.0.0', 'https://1.2.3.4.5', 'https://0x100000000', 'https://4294967296',
  'https://09', 'https://0.09', 'https://1.2.3.08', 'https://0xg', 'https://1.256.3.4',
  'https://1.2.65536', 'https://1.16777216', 'https://999999999999999999999',
  'https://1.2.3.0x1g', 'https://x.09', 'https://1..2', 'https://x.0x10', 'https://0x.0x.0x.0x.0x',
  // IPv6 addresses that fail.
  'https://[', 'https://[]', 'https://[::1', 'https://::1]', 'https://[:1]', 'https://[1:::1]',
  'https://[1:2:3:4:5:6:7:8:9]', 'https://[1::2::3]', 'https://[12345::]', 'https://[::1.2.3]',
  'https://[::1.2.3.4.5]', 'https://[::1.2.3.256]', 'https://[::1.2.3.04]',
  'https://[::1.2.3.4x]', 'https://[g::]', 'https://[1:2:3:4:5:6:7]',
  'https://[::1:2:3:4:5:6:7:8]', 'https://[1:2:3:4:5:6:7:1.2.3.4]', 'https://[::1]x',
  'https://[1:]', 'https://[::%31]', 'https://[::1.]',
  // Forbidden characters and international names.
  'https://exa mple.com', 'https://exa<mple.com', 'https://ex%00ample', 'https://ex%20ample',
  'https://ex%zzample', 'https://a^b', 'https://a|b', 'https://ex%2Fample', 'https://xn--a.com',
  'https://xn--.com', 'https://xn--abc.com', 'https://a\u200db.com', 'https://%C2%AD/',
  'https://%ff.com', 'https://\ufffd.com', 'https://ex%7Fample', 'https://\uff1c.com',
  'https://a%40b', 'https://é%20.com', 'https://é{.com', 'https://a_é.com',
  'https://\u0915\u094d\u200d\u0937.in', 'https://\u0646\u0627\u0645\u0647\u200c\u0627\u06cc.ir',
  'https://ab\u200cc.com', 'https://a1.عربي', 'https://xn--n3h_.net',
  // Paths.
  'https://h/a/./b/../c', 'https://h/a/%2e/b/%2E%2e/c', 'https://h/..', 'https://h/../..',
  'https://h/a/..', 'https://h/a/.', 'https://h/a/b/', 'https://h\\a\\b', 'https://h/a b',
  'https://h/a"b', 'https://h/a<b>', 'https://h/a`b{c}', 'https://h/a^b|c', 'https://h/a%20b',
  'https://h/a%zz', 'https://h/é', 'https://h/%2e', 'https://h/.%2e/x', 'https://h//x',
  'https://h/x//y', 'https://h/a\u0000b', 'https://h/a;b=c,d', 'https://h/a%2fb',
  'https://h/./', 'https://h/a/...', 'https://h/%2E%2E%2F', 'non-spec:/.//', 'non-spec:/..//',
  'non-spec:/a/..//path', 'foo:/a/..', 'foo://h/a/..',
  'https://h/a/../../b', 'https://h/a/%2E./b', 'https://h/a/.%2E', 'https://h/a/..\\b',
  'https://h/%2e%2E/', 'foo://h/a/./', 'file:///C|/..', 'file:///C:/../x',
  'file:/C|/a/..', 'file:///a/C:/..', 'file:///C:/a/../../..', 'file:///c:', 'file://h/C|/..',
  // Queries and fragments.
  'https://h/a?b?c', 'https://h/a#b#c', 'https://h/a?', 'https://h/a#', 'https://h?',
  'https://h#', 'https://h/?#', 'https://h/a?b c\'d"e<f>`g', 'https://h/a#b c\'d"e<f>`g',
  'https://h/a?#', 'https://h/é?é#é', 'foo://h/a?b c\'d"e', 'https://h/?a=%zz&b=%41',
  'https://h/#%zz', 'https://h/?q=\u0001',
  // Spaces, controls, tabs and newlines.
  '  https://example.com  ', '\u0000https://example.com\u001f', 'ht\ttps://exa\nmple.com/p\ra',
  'https://example.com/a b ', 'https://example .com', '\t https://h/a\nb \u0001',
  'https://h/a?b #c ',
  // Schemes.
  'HTTPS://H/', 'hTtPs://example.com', 'mailto:someone@example.com', 'about:blank',
  'about:BLANK', 'data:text/plain,hello', 'data:text/html,<b>x</b> y', 'data:a b #x',
  'javascript:alert(1)', 'blob:https://example.com/uuid', 'blob:http://a.com:8080/x',
  'blob:ftp://a.com/x', 'blob:about:blank', 'blob:https://', 'file:///etc/passwd',
  'file://localhost/etc', 'file://LOCALHOST/x', 'file://host/share', 'file:///C:/x',
  'file:///C|/x', 'file://C:/x', 'file://C|', 'file:C:/x', 'file:/x', 'file:x', 'file:',
  'file://', 'file:///C:/..', 'file:///C:/a/../..', 'file://h:80/', 'file://u@h/',
  'file://127.0.0.1/x', 'file://[::1]/x', 'file://münchen/x', 'file:\\\\host\\x',
  'file://host/C:/x', 'file:///x?y#z', 'file://h?x', 'ws://h/', 'wss://h:443/x',
  'ftp://u:p@h/', 'ftp://h:21/', 'foo://h/x', 'foo://H/X', 'foo://', 'foo://h', 'foo:/', 'foo:',
  'foo:/x', 'foo://u:p@h:99/x?y#z', 'foo://exa mple', 'foo://ÉX/', 'foo://[::1]/',
  'foo://h:bad', 'foo://:80', 'foo://@h', 'foo://h:80', 'web+demo:/.//not-a-host/', 'sc:\\../',
  'a+b-c.d:x', 'git+ssh://git@github.com/a/b.git', 'chrome-extension://abc/x',
  'urn:isbn:123', 'tel:+33 1 23', 'view-source:https://a.com', 'foo:/..//x', 'foo://h/../x',
  'foo://%41/', 'foo://a%zz/', 'foo://a\u0001b/', 'foo:a\u0001b', 'foo:é',
  // The IDE's pages and origins.
  'https://localhost:8443/ide', 'https://localhost:8443/desktop/connecter?x=1#y',
  'https://LOCALHOST:8443/desktop/connecter/', 'https://localhost:8443/desktop/Connecter',
  'http://localhost:8443/desktop/connecter', 'https://example.com/', 'https://example.com/path',
  'https://example.com?', 'https://example.com/?q', 'https://EXAMPLE.com:443/#frag',
];

for (const host of hosts) for (const template of templates) inputs.push(template(host));

for (const input of inputs) {
  let record;
  try {
    const u = new URL(input);
    record = {
      input,
      ok: true,
      href: u.href,
      origin: u.origin,
      protocol: u.protocol,
      username: u.username,
      password: u.password,
      host: u.host,
      hostname: u.hostname,
      port: u.port,
      pathname: u.pathname,
      search: u.search,
      hash: u.hash,
    };
  } catch {
    record = {input, ok: false};
  }
  process.stdout.write(JSON.stringify(record) + '\n');
}
