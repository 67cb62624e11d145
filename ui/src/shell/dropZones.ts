// File drops on the two zones (timeline card → A, compare card → B). The desktop window sends
// drop:* events with real paths and the pointer position; a browser cannot give paths.
import { t } from '../lib/i18n/index.svelte';
import { listen } from '../lib/ipc';
import { openPaths } from '../lib/loader';
import { shell, showToast, type DropZone } from '../lib/stores/shell.svelte';
import { allAudio, firstNonAudio, parseDropPayload } from './dropRules';
import { tOr } from './texts';

function zoneAt(x: number, y: number): DropZone | null {
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  const el = document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-drop-zone]');
  const zone = el?.dataset.dropZone;
  return zone === 'A' || zone === 'B' ? zone : null;
}

function zoneOf(target: EventTarget | null): DropZone | null {
  const el = target instanceof Element ? target.closest<HTMLElement>('[data-drop-zone]') : null;
  const zone = el?.dataset.dropZone;
  return zone === 'A' || zone === 'B' ? zone : null;
}

export async function dropPaths(paths: string[], zone: DropZone): Promise<void> {
  const other = firstNonAudio(paths);
  if (other !== null) {
    showToast(t('status.dropNotAudio', { name: other }), true);
    return;
  }
  if (paths.length > 0) await openPaths(paths, zone);
}

export function installDesktopDrops(): () => void {
  const hover = (payload: unknown) => {
    const drop = parseDropPayload(payload);
    const zone = drop ? zoneAt(drop.x, drop.y) : null;
    shell.dropHighlight = zone && drop && allAudio(drop.paths) ? zone : null;
  };
  const stops = [
    listen('drop:enter', (e) => hover(e.payload)),
    listen('drop:over', (e) => hover(e.payload)),
    listen('drop:leave', () => (shell.dropHighlight = null)),
    listen('drop:drop', (e) => {
      shell.dropHighlight = null;
      const drop = parseDropPayload(e.payload);
      const zone = drop ? zoneAt(drop.x, drop.y) : null;
      if (drop && zone) void dropPaths(drop.paths, zone);
    }),
  ];
  return () => stops.forEach((s) => s.then((off) => off()));
}

const hasFiles = (e: DragEvent) => e.dataTransfer?.types.includes('Files') ?? false;

// In a browser the page must stop the tab from navigating to a dropped file, and say what to use.
export function installBrowserDrops(target: Window = window): () => void {
  const over = (e: DragEvent) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    const zone = zoneOf(e.target);
    if (e.dataTransfer) e.dataTransfer.dropEffect = zone ? 'copy' : 'none';
    shell.dropHighlight = zone;
  };
  const leave = (e: DragEvent) => {
    if (e.relatedTarget === null) shell.dropHighlight = null;
  };
  const drop = (e: DragEvent) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    shell.dropHighlight = null;
    if (zoneOf(e.target)) {
      showToast(
        tOr('status.dropBrowser', 'A browser cannot pass file paths: use Load and type the path in the Location field.'),
        true,
      );
    }
  };
  target.addEventListener('dragover', over);
  target.addEventListener('dragenter', over);
  target.addEventListener('dragleave', leave);
  target.addEventListener('drop', drop);
  return () => {
    target.removeEventListener('dragover', over);
    target.removeEventListener('dragenter', over);
    target.removeEventListener('dragleave', leave);
    target.removeEventListener('drop', drop);
  };
}
