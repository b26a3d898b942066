// Times Node's `new URL()` over the URLs of the file named first, one a line, after a warm-up,
// and prints the nanoseconds per URL of the median round, as the C++ side reports its own.
import {readFileSync} from 'node:fs';

const urls = readFileSync(process.argv[2], 'utf8').split('\n').filter((line) => line !== '');
const warmupRounds = 20;
const timedRounds = Number(process.argv[3] ?? 100);

// The total length of the results keeps the parses from being optimised away.
let sink = 0;
const round = () => {
  for (const input of urls) sink += new URL(input).href.length;
};
for (let i = 0; i < warmupRounds; ++i) round();
const rounds = [];
for (let i = 0; i < timedRounds; ++i) {
  const start = process.hrtime.bigint();
  round();
  rounds.push(Number(process.hrtime.bigint() - start));
}
rounds.sort((a, b) => a - b);
process.stdout.write(`${rounds[Math.floor(timedRounds / 2)] / urls.length} ${sink}\n`);
