// The one way every export writes a file: the save dialog, then the bytes through the native side.
import { invoke } from './ipc';
import { extensionOf } from './filename';
import { native, type FileFilter } from './native';

export function filtersFor(suggestedName: string): FileFilter[] {
  const ext = extensionOf(suggestedName);
  return ext ? [{ name: ext.toUpperCase(), extensions: [ext] }] : [];
}

export function toBase64(bytes: Uint8Array): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

export async function contentBytes(content: string | Uint8Array | Blob): Promise<Uint8Array> {
  if (typeof content === 'string') return new TextEncoder().encode(content);
  if (content instanceof Uint8Array) return content;
  return new Uint8Array(await content.arrayBuffer());
}

// Returns the path written, or null when the user cancelled. Errors propagate to the caller.
export async function saveToFile(
  suggestedName: string,
  content: string | Uint8Array | Blob,
  _mediaType: string,
): Promise<string | null> {
  const path = await native.saveFile({ suggestedName, filters: filtersFor(suggestedName) });
  if (!path) return null;
  const bytes = await contentBytes(content);
  await invoke('export_save_file', { path, dataBase64: toBase64(bytes) });
  return path;
}
