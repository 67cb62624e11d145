// The CSV export: header, optional general row, one row per shown note. A cell a spreadsheet
// would run as a formula gets an apostrophe in front; quoting follows RFC 4180.
import { noteTime, type OrderedNote } from './noteOrder';

const FORMULA_START = /^[=+\-\u2212@\t]/;

export function csvField(text: string): string {
  // Our own placeholder "-" is not a formula.
  let cell = text !== '-' && FORMULA_START.test(text) ? `'${text}` : text;
  if (/[",\n\r]/.test(cell)) cell = `"${cell.replace(/"/g, '""')}"`;
  return cell;
}

export interface CsvInput {
  notes: readonly OrderedNote[]; // already filtered and ordered as the list shows them
  general: string | null; // null when the general row is not wanted
  rate: number;
}

export function notesCsv({ notes, general, rate }: CsvInput): string {
  const rows: string[][] = [['Time', 'Kind', 'Severity', 'Status', 'Note']];
  if (general !== null && general.trim() !== '') rows.push(['General', 'general', '-', '-', general.trim()]);
  for (const n of notes) rows.push([noteTime(n, rate), n.kind, n.severity, n.status, n.body]);
  return rows.map((r) => r.map(csvField).join(',')).join('\n');
}
