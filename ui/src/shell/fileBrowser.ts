// Path and listing rules of the in-page file browser (browser mode). Paths are POSIX and absolute.
import type { FileFilter } from '../lib/native';

export interface DirEntry {
  name: string;
  kind: 'file' | 'dir' | 'other';
  size: number;
}

export interface DirListing {
  path: string;
  parent: string | null;
  entries: DirEntry[];
}

// Resolves what was typed against the folder shown: "." and ".." fold, repeated slashes collapse.
export function resolveLocation(typed: string, folder: string): string {
  const text = typed.trim();
  const joined = text.startsWith('/') ? text : `${folder.replace(/\/+$/, '')}/${text}`;
  const parts: string[] = [];
  for (const part of joined.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  return `/${parts.join('/')}`;
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith('/') ? `${folder}${name}` : `${folder}/${name}`;
}

export function parentOf(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const slash = trimmed.lastIndexOf('/');
  return slash <= 0 ? '/' : trimmed.slice(0, slash);
}

export function nameOf(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

export function matchesFilter(name: string, filter: FileFilter | null): boolean {
  if (!filter || filter.extensions.length === 0) return true;
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return false;
  const ext = name.slice(dot + 1).toLowerCase();
  return filter.extensions.some((e) => e.toLowerCase() === ext);
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

// Folders first, then files; hidden entries only when asked for.
export function visibleEntries(entries: readonly DirEntry[], filter: FileFilter | null, showHidden: boolean): DirEntry[] {
  return entries
    .filter((e) => showHidden || !e.name.startsWith('.'))
    .filter((e) => e.kind === 'dir' || matchesFilter(e.name, filter))
    .sort((a, b) => (a.kind === 'dir') !== (b.kind === 'dir') ? (a.kind === 'dir' ? -1 : 1) : collator.compare(a.name, b.name));
}

export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return '';
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

export function parseListing(reply: unknown): DirListing | null {
  if (typeof reply !== 'object' || reply === null) return null;
  const r = reply as Record<string, unknown>;
  if (typeof r.path !== 'string' || !Array.isArray(r.entries)) return null;
  const entries: DirEntry[] = [];
  for (const e of r.entries) {
    if (typeof e !== 'object' || e === null) continue;
    const x = e as Record<string, unknown>;
    if (typeof x.name !== 'string' || x.name === '') continue;
    const kind = x.kind === 'dir' || x.kind === 'file' ? x.kind : 'other';
    entries.push({ name: x.name, kind, size: typeof x.size === 'number' ? x.size : 0 });
  }
  return { path: r.path, parent: typeof r.parent === 'string' ? r.parent : null, entries };
}
