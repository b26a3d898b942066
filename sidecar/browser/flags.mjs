// How the mission's Chromium is started: Debian's real binary (not its shell wrapper), every
// request through the worker's proxy (loopback included), no UDP (WebRTC), none of the browser's
// own background traffic (updates, sign-in, safe browsing, autofill, component updates, DNS
// prefetch), and an environment that keeps it off the person's home and other programs.
import fs from 'node:fs';
import path from 'node:path';
import { socketFolder } from '../runtime/scratch.mjs';

export const CHROMIUM = '/usr/lib/chromium/chromium';

// The script that refuses service workers in every document (the library's own blocking only
// keeps them out of its network view).
export const NO_SERVICE_WORKER = new URL('./no-service-worker.js', import.meta.url).pathname;

// Chromium keeps only the last --disable-features, so the automation library's list is repeated here.
const DISABLED_FEATURES = [
  'AvoidUnnecessaryBeforeUnloadCheckSync',
  'DestroyProfileOnBrowserClose',
  'HttpsUpgrades',
  'HttpsFirstBalancedModeAutoEnable',
  'LensOverlay',
  'MediaRouter',
  'PaintHolding',
  'SuppressFullscreenFromUnfocusedView',
  'ThirdPartyStoragePartitioning',
  'AvoidCorsURLLoaderRestartOnRedirect',
  'OptimizationHints',
  'NetworkTimeServiceQuerying',
  'AimEnabled',
  'PreconnectToSearch',
  'AutofillServerCommunication',
  'CertificateTransparencyComponentUpdater',
  'DialMediaRouteProvider',
  'InterestFeedContentSuggestions',
  'Translate',
  'SafeBrowsingEnhancedProtection',
  'NetworkPrediction',
  'SpeculationRulesPrefetchFuture',
];

export function chromiumArgs(proxyAddress) {
  const args = [
    `--proxy-server=${proxyAddress}`,
    '--proxy-bypass-list=<-loopback>',
    // WebRTC would send UDP around the proxy (STUN, TURN, checks of any address a page names)
    // and announce mDNS names: only what goes through the proxy is left to it.
    '--webrtc-ip-handling-policy=disable_non_proxied_udp',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-default-apps',
    '--disable-extensions',
    '--disable-client-side-phishing-detection',
    '--safebrowsing-disable-auto-update',
    '--disable-domain-reliability',
    '--dns-prefetch-disable',
    '--no-pings',
    '--no-first-run',
    '--no-default-browser-check',
    '--disable-breakpad',
    '--disable-crash-reporter',
    '--metrics-recording-only',
    '--password-store=basic',
    '--use-mock-keychain',
    `--disable-features=${DISABLED_FEATURES.join(',')}`,
  ];
  // Chromium refuses to start its sandbox as root; a root worker is a test machine or a container.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return args;
}

// Chromium asks `xdg-settings check default-url-scheme-handler <scheme> …` before it hands an
// address of another scheme (mailto:, ssh:…) to xdg-email or xdg-open; told that it handles
// every scheme itself, it hands nothing on.
const SCHEME_HANDLER = '#!/bin/sh\n[ "$1" = check ] && echo yes\nexit 0\n';

// The browser's environment. Its crash database follows CHROME_CONFIG_HOME; GLib, fontconfig
// and PulseAudio (which an AudioContext wakes) write under XDG_*_HOME: all of them are kept in
// the profile, never in the person's home (HOME itself stays: it holds the person's certificate
// database). Its temporary folder, with its singleton socket, goes in the short socket folder.
// Its PATH holds nothing but the answer above, and it has no session bus, so that neither
// xdg-open, xdg-email nor the desktop portal's OpenURI can receive an address from a page.
export function chromiumEnv(profile) {
  const programs = path.join(profile, 'programmes');
  fs.mkdirSync(programs, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(programs, 'xdg-settings'), SCHEME_HANDLER, { mode: 0o700 });
  return {
    ...process.env,
    PATH: programs,
    DBUS_SESSION_BUS_ADDRESS: 'disabled:',
    TMPDIR: socketFolder(),
    CHROME_CONFIG_HOME: `${profile}/configuration`,
    XDG_CACHE_HOME: `${profile}/cache`,
    XDG_CONFIG_HOME: `${profile}/xdg/config`,
    XDG_DATA_HOME: `${profile}/xdg/data`,
    XDG_STATE_HOME: `${profile}/xdg/state`,
  };
}

// The person sees what the agent does when there is a display; otherwise the browser is headless.
export const headless = (env = process.env) => !env.DISPLAY && !env.WAYLAND_DISPLAY;
