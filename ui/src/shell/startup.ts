// Start-up of the main window, in order: stored engine, object renderer, head tracking, devices
// and crash state (then the 8000 ms refresh), native events, the files given on the command line.
import { invoke, listen } from '../lib/ipc';
import { t } from '../lib/i18n/index.svelte';
import { loadLaunchFiles } from '../lib/loader';
import { native } from '../lib/native';
import { checkSampleRate, sendObjectRenderer, setHeadTrackingEnabled } from '../lib/render.svelte';
import { player } from '../lib/stores/player.svelte';
import { refreshOutputs } from '../lib/stores/outputs.svelte';
import { hasStoredSetting, settings } from '../lib/stores/settings.svelte';
import { setStatus, shell } from '../lib/stores/shell.svelte';
import { startTransport } from '../lib/transport';
import { confirmLeaveNotes, redo, undo } from '../notes/notes.svelte';
import { errorText } from '../multimono/errors';
import { closeCurrentFile, openFromDialog, openHelp, openManual, openSettings } from './actions';
import { installBrowserDrops, installDesktopDrops } from './dropZones';
import { readCrashReporting } from './settings/crashReporting.svelte';

export const DEVICE_REFRESH_MS = 8000;

function installMenuEvents(): void {
  void listen('menu:open', () => void openFromDialog());
  void listen('menu:closefile', () => void closeCurrentFile());
  void listen('menu:settings', () => openSettings());
  void listen('menu:help', () => openHelp());
  void listen('menu:manual', () => void openManual());
  void listen('menu:undo', () => void undo());
  void listen('menu:redo', () => void redo());
  void listen('app:before-quit', async () => {
    let quit = true;
    try {
      quit = await confirmLeaveNotes();
    } catch (e) {
      console.error('[shell] flushing note saves before quit failed', e);
    }
    if (quit) invoke('app_quit_ready').catch((e) => console.warn('[shell] app_quit_ready failed', e));
  });
}

async function selectStoredEngine(): Promise<void> {
  if (!hasStoredSetting('engineKind')) return;
  try {
    await invoke('player_set_engine', { kind: settings.engineKind });
    player.engineInUse = settings.engineKind;
  } catch (e) {
    setStatus('error', t('status.engineInitFailed', { error: errorText(e, t) }));
  }
}

// The first command also tells whether the player talks to this page at all (a page opened
// without its token is refused): say so instead of showing a page that silently does nothing.
async function readVersion(): Promise<boolean> {
  try {
    const version = await invoke<string>('app_version');
    if (typeof version === 'string' && version) shell.appVersion = version;
    return true;
  } catch (e) {
    console.warn('[shell] app_version failed', e);
    setStatus('error', typeof e === 'string' ? e : errorText(e, t));
    return false;
  }
}

export async function startMainWindow(): Promise<() => void> {
  startTransport();
  installMenuEvents();
  const stopDrops = native.isDesktop ? installDesktopDrops() : installBrowserDrops();

  if (!(await readVersion())) return stopDrops;
  await selectStoredEngine();
  await sendObjectRenderer();
  await setHeadTrackingEnabled(settings.headTracking);
  await Promise.allSettled([refreshOutputs(), readCrashReporting()]);
  const timer = setInterval(() => {
    void refreshOutputs();
    void checkSampleRate();
  }, DEVICE_REFRESH_MS);

  await loadLaunchFiles();
  return () => {
    clearInterval(timer);
    stopDrops();
  };
}
