// OWNER: shell helper. Shared page-shell state: status line, toast, open dialogs, crash banner.
export type StatusKind = 'loading' | 'idle' | 'error';
export type DropZone = 'A' | 'B';

export const TOAST_MS = 3000;

export const shell = $state({
  status: { kind: 'idle' as StatusKind, text: '' },
  toast: null as null | { text: string; warn: boolean; id: number },
  settingsOpen: false,
  helpOpen: false,
  crashShown: false,
  notesCollapsed: false,
  // Session-only loudness panel switches (Settings → Interface); both start on.
  showPpm: true,
  showLufs: true,
  // The zone a drag hovers with only audio files in it.
  dropHighlight: null as DropZone | null,
  appVersion: '0.1.0',
});

export function setStatus(kind: StatusKind, text: string): void {
  shell.status = { kind, text };
}

let toastId = 0;
let toastTimer: ReturnType<typeof setTimeout> | null = null;

// A new toast replaces the one shown; each stays 3000 ms.
export function showToast(text: string, warn = false): void {
  const id = ++toastId;
  shell.toast = { text, warn, id };
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    if (shell.toast?.id === id) shell.toast = null;
  }, TOAST_MS);
}

export function dismissToast(): void {
  shell.toast = null;
}

// Once: no second banner while one is shown.
export function showCrashBanner(): void {
  shell.crashShown = true;
}
