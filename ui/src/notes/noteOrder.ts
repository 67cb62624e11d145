// What the list shows: notes by start time (the longer first on equal starts), through the
// status, severity and search filters; the selected and the edited note always stay visible.
import { formatTimecode } from '../lib/timecode';

export interface OrderedNote {
  id: number;
  rangeStart: number;
  rangeEnd: number;
  body: string;
  status: string;
  kind: string;
  severity: string;
}

export type StatusFilter = 'all' | 'open' | 'checking' | 'done';
export type SeverityFilter = 'all' | 'critical' | 'minor';

export interface NoteFilters {
  status: StatusFilter;
  severity: SeverityFilter;
  search: string;
}

export const NO_FILTERS: NoteFilters = { status: 'all', severity: 'all', search: '' };

export function byStart<N extends OrderedNote>(a: N, b: N): number {
  return a.rangeStart - b.rangeStart || b.rangeEnd - b.rangeStart - (a.rangeEnd - a.rangeStart);
}

export function passesFilters(n: OrderedNote, f: NoteFilters): boolean {
  if (f.status !== 'all' && n.status !== f.status) return false;
  if (f.severity !== 'all' && n.severity !== f.severity) return false;
  const needle = f.search.trim().toLowerCase();
  return needle === '' || n.body.toLowerCase().includes(needle);
}

export function visibleNotes<N extends OrderedNote>(
  list: readonly N[],
  f: NoteFilters,
  keep: readonly (number | null)[] = [],
): N[] {
  return list.filter((n) => keep.includes(n.id) || passesFilters(n, f)).sort(byStart);
}

// The time as the list shows it: a point's timecode, or start " - " end for a range.
export function noteTime(n: OrderedNote, rate: number): string {
  const start = formatTimecode(n.rangeStart, rate);
  return n.kind === 'range' ? `${start} - ${formatTimecode(n.rangeEnd, rate)}` : start;
}

export const STATUS_CYCLE: Readonly<Record<string, string>> = { open: 'checking', checking: 'done', done: 'open' };

export function nextStatus(status: string): string {
  return STATUS_CYCLE[status] ?? 'open';
}
