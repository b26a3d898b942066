// How the mission's Chromium is started: Debian's real binary (not its shell wrapper), every
// request through the worker's proxy (loopback included), no UDP (WebRTC), and none of the
// browser's own background traffic (updates, sign-in, safe browsing, autofill, component updates,
// DNS prefetch).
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

// Chromium's crash database follows its configuration folder and GLib's caches follow
// XDG_CACHE_HOME, not the profile: both are kept in the profile, never in the user's home. Its
// temporary folder, with its singleton socket, goes in the short socket folder.
export function chromiumEnv(profile) {
  return { ...process.env, TMPDIR: socketFolder(), CHROME_CONFIG_HOME: `${profile}/configuration`, XDG_CACHE_HOME: `${profile}/cache` };
}

// The person sees what the agent does when there is a display; otherwise the browser is headless.
export const headless = (env = process.env) => !env.DISPLAY && !env.WAYLAND_DISPLAY;
