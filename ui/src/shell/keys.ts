// The window-level key handler: the pure key map decides, this module acts.
import { classifyFocus, decideKey, type KeyAction } from '../lib/keyboard';
import { seekBy, togglePlay } from '../lib/transport';
import { zoomReset, zoomStep } from '../lib/zoom';
import { addPointNoteAtPlayhead, deleteSelectedNote, rangeNoteFromSelection, redo, undo } from '../notes/notes.svelte';
import { shell } from '../lib/stores/shell.svelte';
import { toggleSource } from '../compare/compare.svelte';

export function runKeyAction(action: KeyAction): void {
  switch (action.kind) {
    case 'undo':
      void undo();
      break;
    case 'redo':
      void redo();
      break;
    case 'zoomIn':
      zoomStep(1);
      break;
    case 'zoomOut':
      zoomStep(-1);
      break;
    case 'zoomReset':
      zoomReset();
      break;
    case 'pointNote':
      void addPointNoteAtPlayhead();
      break;
    case 'abToggle':
      toggleSource();
      break;
    case 'togglePlay':
      void togglePlay();
      break;
    case 'seek':
      void seekBy(action.seconds);
      break;
    case 'deleteNote':
      void deleteSelectedNote();
      break;
    case 'rangeNote':
      void rangeNoteFromSelection();
      break;
  }
}

export function onWindowKey(e: KeyboardEvent): void {
  if (e.defaultPrevented || e.isComposing) return;
  // Under an open dialog only undo/redo keep working (they edit notes, not the dialog).
  const dialogOpen = document.querySelector('[aria-modal="true"]') !== null || shell.settingsOpen || shell.helpOpen;
  const action = decideKey(e, classifyFocus(document.activeElement as HTMLElement | null));
  if (!action) return;
  if (dialogOpen && action.kind !== 'undo' && action.kind !== 'redo') return;
  e.preventDefault();
  runKeyAction(action);
}
