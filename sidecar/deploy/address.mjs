// Where a deployment may connect: never to this computer, to the local networks the desktop
// refuses or to an unspecified address, whether the host spells such an address or is a name
// that leads there. The name is resolved once here, and ssh is given the address checked.
import dns from 'node:dns/promises';
import net from 'node:net';
import { fail, quote } from '../lib/errors.mjs';

export const LOCAL_REFUSED = 'Hôte local ou privé refusé';

// Mapped forms such as ::ffff:127.0.0.1 are checked against the IPv4 networks as well.
const refused = new net.BlockList();
for (const [base, bits] of [['0.0.0.0', 8], ['10.0.0.0', 8], ['127.0.0.0', 8], ['169.254.0.0', 16], ['192.168.0.0', 16]]) {
  refused.addSubnet(base, bits, 'ipv4');
}
refused.addAddress('::', 'ipv6');
refused.addAddress('::1', 'ipv6');

const refusedAddress = (address) => refused.check(address, net.isIPv6(address) ? 'ipv6' : 'ipv4');

// Whether a host text names a refused IPv4 address in any spelling that ssh's resolver reads as
// inet_aton does ("2130706433", "0x7f000001", "0177.0.0.1", "127.1"); the URL host parser reads
// them the same way.
export function refusedSpelling(host) {
  let hostname;
  try {
    hostname = new URL(`http://${host}/`).hostname;
  } catch {
    return false;
  }
  return net.isIPv4(hostname) && refusedAddress(hostname);
}

const unknownHost = (host) => `Serveur injoignable : nom d'hôte inconnu (${host}).`;

// The host's first address, when none of its addresses is refused.
export async function checkedAddress(host) {
  let found;
  try {
    found = await dns.lookup(host, { all: true, verbatim: true });
  } catch (err) {
    if (err.code === 'ENOTFOUND' || err.code === 'ENODATA') fail(unknownHost(host));
    fail(`Serveur injoignable : le nom ${host} n'a pas pu être résolu (${err.code ?? err.message}).`);
  }
  const local = found.find((a) => refusedAddress(a.address));
  if (local) fail(`${LOCAL_REFUSED} : ${quote(host)} désigne l'adresse ${local.address}.`);
  if (found.length === 0) fail(unknownHost(host));
  return found[0].address;
}
