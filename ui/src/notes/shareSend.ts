// Sending notes through the native notes_share_send command: the page builds the payload, the
// native side adds the service token and makes the request.
import html2canvas from 'html2canvas';
import { invoke } from '../lib/ipc';
import { currentTarget, currentVerdict, loudness } from '../lib/stores/loudness.svelte';
import { player } from '../lib/stores/player.svelte';
import { settings } from '../lib/stores/settings.svelte';
import { timecodeRate } from '../lib/timecode';
import { activeVersion } from '../reports/currentRecord';
import { notes } from './notes.svelte';
import { hasLink, isNotConfigured, readShareAnswer, sharePayload, type ShareOutcome } from './share';

export type SendResult = ShareOutcome | { ok: false; kind: 'links' | 'notConfigured' | 'network' };

export async function shareConfigured(): Promise<boolean> {
  if (settings.shareEndpoint.trim() !== '') return true;
  try {
    const status = await invoke<{ configured?: unknown }>('notes_share_status');
    return status?.configured === true;
  } catch (e) {
    console.warn('[notes] notes_share_status failed', e);
    return false;
  }
}

export function shareBlockedByLinks(): boolean {
  return hasLink(notes.list);
}

export async function sendNotes(sender: string, recipient: string, screenshot: string | null): Promise<SendResult> {
  if (hasLink(notes.list)) return { ok: false, kind: 'links' };
  const payload = sharePayload({
    senderEmail: sender,
    recipient,
    versionLabel: activeVersion().label,
    verdict: currentVerdict(),
    dirty: loudness.snapshot?.dirty === true,
    targetLabel: currentTarget().label,
    notes: notes.list,
    rate: timecodeRate(player.frameRate),
    screenshot,
  });
  const args: Record<string, unknown> = { payload: JSON.stringify(payload) };
  const endpoint = settings.shareEndpoint.trim();
  if (endpoint !== '') args.endpoint = endpoint;
  let answer: { status: number; body: string };
  try {
    answer = await invoke<{ status: number; body: string }>('notes_share_send', args);
  } catch (e) {
    if (isNotConfigured(e)) return { ok: false, kind: 'notConfigured' };
    console.warn('[notes] notes_share_send failed', e);
    return { ok: false, kind: 'network' };
  }
  return readShareAnswer({ status: Number(answer?.status), body: typeof answer?.body === 'string' ? answer.body : '' });
}

// The main window's page as a PNG (what "Attach screenshot" sends). The drawing library cannot
// read the knob of the toggle switches (a pseudo-element of a checkbox), so those stay out.
export async function windowScreenshot(): Promise<string> {
  const canvas = await html2canvas(document.body, {
    backgroundColor: '#0a0d10',
    scale: 1,
    logging: false,
    useCORS: false,
    ignoreElements: (el) => el.classList.contains('switch'),
  });
  const url = canvas.toDataURL('image/png');
  if (!url.startsWith('data:image/png;base64,')) throw new Error('the page could not be drawn');
  return url;
}
