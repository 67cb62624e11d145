// OWNER: shell helper. Shared page-shell state: status line, toast, open dialogs, crash banner.
export type StatusKind = 'loading' | 'idle' | 'error';

export const shell = $state({
  status: { kind: 'idle' as StatusKind, text: '' },
  toast: null as null | { text: string; warn: boolean; id: number },
  settingsOpen: false,
  helpOpen: false,
  crashShown: false,
  notesCollapsed: false,
});

export function setStatus(kind: StatusKind, text: string): void {
  shell.status = { kind, text };
}

let toastId = 0;
export function showToast(text: string, warn = false): void {
  shell.toast = { text, warn, id: ++toastId };
}
