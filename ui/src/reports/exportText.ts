// "Export Report" of the loudness panel: the text report through the save dialog.
import { t } from '../lib/i18n/index.svelte';
import { currentTarget, currentVerdict } from '../lib/stores/loudness.svelte';
import { player } from '../lib/stores/player.svelte';
import { saveToFile } from '../lib/saveFile';
import { showToast } from '../lib/stores/shell.svelte';
import { activeVersion } from './currentRecord';
import { textReport, textReportFileName } from './textReport';

export async function exportTextReport(): Promise<string | null> {
  const title = player.loaded ? player.title : '';
  const version = activeVersion();
  const text = textReport(
    { title, versionLabel: version.label, versionTitle: version.title, target: currentTarget(), verdict: currentVerdict(), generatedAt: new Date() },
    t,
  );
  try {
    return await saveToFile(textReportFileName(title), text, 'text/plain');
  } catch (err) {
    console.error('text report export failed', err);
    showToast(String(err instanceof Error ? err.message : err), true);
    return null;
  }
}
