// Safe file names for every suggested export name: what the file systems and the shell refuse, or
// what hides in a name (bidi controls, zero-width marks), never reaches a suggestion.
const FORBIDDEN = /[/\\:*?"<>|\u0000-\u001f\u007f-\u009f\u061c\u180e\u200b-\u200f\u202a-\u202e\u2066-\u2069\ufff9-\ufffb\ufeff]/g;
const EDGES = /^[.\-\s]+|[.\-\s]+$/g;
const MAX_BYTES = 100;

function cutUtf8(text: string, maxBytes: number): string {
  const encoder = new TextEncoder();
  if (encoder.encode(text).length <= maxBytes) return text;
  let bytes = 0;
  let out = '';
  for (const char of text) {
    const size = encoder.encode(char).length;
    if (bytes + size > maxBytes) break;
    bytes += size;
    out += char;
  }
  return out;
}

// "" means the caller uses its fallback word.
export function safeFileName(name: string): string {
  let text = name.replace(FORBIDDEN, '');
  text = text.replace(/\s+/g, '-');
  text = text.replace(/-{2,}/g, '-');
  text = text.replace(EDGES, '');
  const cut = cutUtf8(text, MAX_BYTES);
  return cut === text ? text : cut.replace(EDGES, '');
}

export function fileNameOr(name: string, fallback: string): string {
  return safeFileName(name) || fallback;
}

// The last path component, for messages that name a file.
export function baseName(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const slash = trimmed.lastIndexOf('/');
  return slash >= 0 ? trimmed.slice(slash + 1) : trimmed;
}

export function extensionOf(name: string): string {
  const base = baseName(name);
  const dot = base.lastIndexOf('.');
  return dot > 0 ? base.slice(dot + 1) : '';
}
