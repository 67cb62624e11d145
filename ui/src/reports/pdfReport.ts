// The "PDF" export: the report HTML is handed to the "pdf-report" window, which prints it.
import { native } from '../lib/native';
import { reportHtml } from './reportHtml';
import type { ReportRecord } from './reportModel';

import { REPORT_HTML_KEY } from './handOver';

export { REPORT_HTML_KEY };

export async function openPdfReport(record: ReportRecord): Promise<void> {
  try {
    localStorage.setItem(REPORT_HTML_KEY, reportHtml(record));
    await native.closeWindow('pdf-report').catch(() => undefined);
    await native.openWindow('pdf-report');
  } catch (err) {
    console.error('could not open the print window', err);
  }
}
