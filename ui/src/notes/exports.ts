// The notes panel's Export menu: CSV, JSON and MID written here; PDF, report images and the
// share card through the report builders; the archive of every file by the notes database.
import { invoke } from '../lib/ipc';
import { t } from '../lib/i18n/index.svelte';
import { baseName, fileNameOr } from '../lib/filename';
import { native } from '../lib/native';
import { contentBytes, saveToFile, toBase64 } from '../lib/saveFile';
import { currentTarget, loudness } from '../lib/stores/loudness.svelte';
import { player } from '../lib/stores/player.svelte';
import { settings } from '../lib/stores/settings.svelte';
import { showToast } from '../lib/stores/shell.svelte';
import { timecodeRate } from '../lib/timecode';
import { activeVersion, currentRecord } from '../reports/currentRecord';
import { openPdfReport } from '../reports/pdfReport';
import { exportReportImage, exportShareCard } from '../reports/reportImage';
import { notesCsv } from './csv';
import { companionPath, companionText, midiBytes, sortedMarkers } from './midi';
import { notes, type Note } from './notes.svelte';
import { notesJson } from './notesJson';
import { visibleNotes } from './noteOrder';

export const ARCHIVE_NAME = 'vemra-notes-archive.json';

const title = (): string => fileNameOr(player.loaded ? player.title : '', 'session');
const rate = (): number => timecodeRate(player.frameRate);
// What the filters show, without the selected or edited note they keep on screen.
export const filteredNotes = (): Note[] => visibleNotes(notes.list, notes.filters);
const includeGeneral = (): string | null => (settings.exportGeneral ? notes.general : null);

function failed(what: string, err: unknown): null {
  console.error(`[notes] ${what} export failed:`, err);
  showToast(t('notes.exportFailed', { error: err instanceof Error ? err.message : String(err) }), true);
  return null;
}

export async function exportCsv(): Promise<string | null> {
  const text = notesCsv({ notes: filteredNotes(), general: includeGeneral(), rate: rate() });
  try {
    return await saveToFile(`${title()}-notes.csv`, text, 'text/csv');
  } catch (err) {
    return failed('CSV', err);
  }
}

export function currentNotesJson(now = new Date()): string {
  return notesJson({
    title: player.loaded ? player.title : '',
    path: player.sourceKey,
    durationSec: player.loaded ? player.duration : 0,
    snapshot: loudness.snapshot,
    target: currentTarget(),
    generalNote: includeGeneral(),
    notes: [...notes.list].sort((a, b) => a.rangeStart - b.rangeStart),
    rate: rate(),
    exportedAt: now,
  });
}

export async function exportJson(): Promise<string | null> {
  try {
    return await saveToFile(`${title()}-notes.json`, currentNotesJson(), 'application/json');
  } catch (err) {
    return failed('JSON', err);
  }
}

async function fileExists(path: string): Promise<boolean> {
  const slash = path.lastIndexOf('/');
  const dir = slash > 0 ? path.slice(0, slash) : '/';
  const entries = await invoke<{ name: string }[]>('fs_list_dir', { path: dir });
  const name = baseName(path);
  return Array.isArray(entries) && entries.some((e) => e.name === name);
}

export async function exportMid(): Promise<string | null> {
  const markers = sortedMarkers(filteredNotes());
  let midPath: string | null;
  try {
    midPath = await saveToFile(`${title()}-markers.mid`, midiBytes(markers, notes.tempo), 'audio/midi');
  } catch (err) {
    return failed('MID', err);
  }
  if (!midPath) return null;
  const txtPath = companionPath(midPath);
  const measured = player.frameRate?.kind === 'measured' ? (player.frameRate.fps ?? null) : null;
  const text = companionText(
    { title: player.loaded ? player.title : 'session', versionLabel: activeVersion().label, fps: measured, notes: markers },
    t,
  );
  try {
    if ((await fileExists(txtPath).catch(() => false)) && !(await native.confirm(t('notes.replaceFile', { name: baseName(txtPath) }))))
      return midPath;
    await invoke('export_save_file', { path: txtPath, dataBase64: toBase64(await contentBytes(text)) });
  } catch (err) {
    failed('MID text', err);
  }
  return midPath;
}

export async function exportArchive(): Promise<string | null> {
  let path: string | null;
  try {
    path = await native.saveFile({ suggestedName: ARCHIVE_NAME, filters: [{ name: 'JSON', extensions: ['json'] }] });
    if (!path) return null;
    await invoke<string>('notes_export_json', { outPath: path });
    return path;
  } catch (err) {
    console.error('[notes] archive export failed:', err);
    return null;
  }
}

const record = () => currentRecord(filteredNotes());
export const exportPdf = (): Promise<void> => openPdfReport(record());
export const exportImage = (format: 'png' | 'jpg'): Promise<string | null> => exportReportImage(record(), format);
export const exportCard = (): Promise<string | null> => exportShareCard(record());
