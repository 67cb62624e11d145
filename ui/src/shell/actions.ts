// What the Load button, the menu (native or in-page), the keyboard and drops do.
import { t, i18n } from '../lib/i18n/index.svelte';
import { closeFile, openPaths } from '../lib/loader';
import { AUDIO_FILTER, manualLanguage, native } from '../lib/native';
import { shell } from '../lib/stores/shell.svelte';
import { confirmLeaveNotes } from '../notes/notes.svelte';

export async function openFromDialog(): Promise<void> {
  let paths: string[] | null;
  try {
    paths = await native.openFiles({ multiple: true, filters: [AUDIO_FILTER], title: t('topbar.loadAria') });
  } catch (e) {
    console.warn('[shell] open dialog failed', e);
    return;
  }
  if (paths && paths.length > 0) await openPaths(paths, 'A');
}

export async function closeCurrentFile(): Promise<void> {
  if (await confirmLeaveNotes()) closeFile();
}

export function openSettings(): void {
  shell.helpOpen = false;
  shell.settingsOpen = true;
}

export function openHelp(): void {
  shell.settingsOpen = false;
  shell.helpOpen = true;
}

export async function openManual(): Promise<void> {
  try {
    await native.openManual(manualLanguage(i18n.locale));
  } catch (e) {
    console.warn('[shell] open manual failed', e);
  }
}
