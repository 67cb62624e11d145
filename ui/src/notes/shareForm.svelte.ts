// The share form's fields live outside the component, so collapsing the notes column keeps them.
import { settings } from '../lib/stores/settings.svelte';

export const shareForm = $state({
  sender: settings.senderEmail,
  recipient: settings.recipientDefault,
  followedDefault: settings.recipientDefault, // the Settings default the recipient last took
  open: false,
  attach: false,
  screenshot: null as string | null,
  sending: false,
  message: null as { text: string; error: boolean } | null,
});

// The recipient follows the default of Settings whenever that default changes.
export function followRecipientDefault(value: string): void {
  if (value === shareForm.followedDefault) return;
  shareForm.followedDefault = value;
  shareForm.recipient = value;
}
