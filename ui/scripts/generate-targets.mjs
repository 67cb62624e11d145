// Writes src/lib/generated/deliveryTargets.ts from resources/delivery-targets.json, the one table
// the loudness panel and vemra-qc check share. Rewrites the file only when its text changes, so
// builds that depend on src/ do not re-run for nothing.
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const source = resolve(here, '../../resources/delivery-targets.json');
const out = resolve(here, '../src/lib/generated/deliveryTargets.ts');

const table = JSON.parse(readFileSync(source, 'utf8'));
const fields = { id: 'string', label: 'string', target: 'number', maxTruePeak: 'number', tolerance: 'number', note: 'string' };
for (const t of table.targets) {
  for (const [k, type] of Object.entries(fields)) {
    if (typeof t[k] !== type) throw new Error(`delivery-targets.json: target ${JSON.stringify(t.id)} needs ${k} (${type})`);
  }
}
for (const k of ['loudnessWarnLimitLu', 'truePeakWarnMarginDb']) {
  if (typeof table.rules?.[k] !== 'number') throw new Error(`delivery-targets.json: rules.${k} must be a number`);
}

const ids = table.targets.map((t) => JSON.stringify(t.id)).join(' | ');
const rows = table.targets.map((t) => `  ${JSON.stringify(Object.fromEntries(Object.keys(fields).map((k) => [k, t[k]])))},`).join('\n');
const text = `// Generated from resources/delivery-targets.json by ui/scripts/generate-targets.mjs; edit that file.
export type TargetId = ${ids};

export interface DeliveryTarget {
  id: TargetId;
  label: string;
  target: number;
  maxTruePeak: number;
  tolerance: number;
  note: string;
}

export const TARGETS: readonly DeliveryTarget[] = [
${rows}
];

export const LOUDNESS_WARN_LIMIT_LU = ${table.rules.loudnessWarnLimitLu};
export const TRUE_PEAK_WARN_MARGIN_DB = ${table.rules.truePeakWarnMarginDb};
`;

if (!existsSync(out) || readFileSync(out, 'utf8') !== text) {
  mkdirSync(dirname(out), { recursive: true });
  writeFileSync(out, text);
}
