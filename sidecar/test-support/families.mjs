// The two ways a mission opens a page, for tests that must hold for both: the browser actions
// and the browser MCP server, each with its own Chromium behind the worker's proxy.
import { missionRequest } from './helpers.mjs';

export const FAMILIES = ['browser.navigate', 'browser.mcp'];

// The mission request that opens `url` through `family`, for these origins.
export function openRequest(dirs, family, url, origins) {
  const args = family === 'browser.mcp' ? { tool: 'browser_navigate', arguments: { url } } : { url };
  return { ...missionRequest(dirs, family, args), origins, browserMcp: true };
}

// Whether the page opened: the action succeeded and, through MCP, the tool too.
export const opened = (reply) => reply.ok === true && reply.result.isError !== true;
