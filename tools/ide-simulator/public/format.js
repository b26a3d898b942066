// Display helpers of the IDE console, kept apart from the page so that the tests can load them.

const twoDigits = (n) => String(n).padStart(2, '0');

// A French clock time in the local time zone: "09:04:03".
export function clockTime(at) {
  const date = new Date(at);
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}:${twoDigits(date.getSeconds())}`;
}

// The command acknowledged last, from the simulator's command list: a heartbeat carries its
// "ackId" only until the desktop has seen an answer without a command, so the latest heartbeat
// cannot tell.
export function lastAcknowledged(commands) {
  const acked = commands.filter((c) => c.state === 'acked');
  if (!acked.length) return '—';
  const last = acked.reduce((a, b) => ((b.ackedAt > a.ackedAt || (b.ackedAt === a.ackedAt && b.key > a.key)) ? b : a));
  const id = last.id ?? '(sans id)';
  return last.error === null ? `${id} (réussie)` : `${id} : ${last.error}`;
}
