// Which dragged paths a drop zone accepts: only audio files, judged by extension.
import { baseName, extensionOf } from '../lib/filename';
import { AUDIO_EXTENSIONS } from '../lib/native';

export function isAudioPath(path: string): boolean {
  return (AUDIO_EXTENSIONS as readonly string[]).includes(extensionOf(path).toLowerCase());
}

export function allAudio(paths: readonly string[]): boolean {
  return paths.length > 0 && paths.every(isAudioPath);
}

// The last path component of the first item that is not an audio file, or null.
export function firstNonAudio(paths: readonly string[]): string | null {
  const item = paths.find((p) => !isAudioPath(p));
  return item === undefined ? null : baseName(item);
}

export interface DropPayload {
  paths: string[];
  x: number;
  y: number;
}

export function parseDropPayload(payload: unknown): DropPayload | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === 'string' && x !== '') : [];
  const x = typeof p.x === 'number' && Number.isFinite(p.x) ? p.x : NaN;
  const y = typeof p.y === 'number' && Number.isFinite(p.y) ? p.y : NaN;
  return { paths, x, y };
}
