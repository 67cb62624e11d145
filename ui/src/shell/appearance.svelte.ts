// Theme, tooltips class and language on the root element, kept in step with the settings.
import { setLocale } from '../lib/i18n/index.svelte';
import { settings } from '../lib/stores/settings.svelte';

export function applyAppearance(): void {
  const root = document.documentElement;
  root.dataset.theme = settings.theme;
  root.classList.toggle('no-tooltips', !settings.tooltips);
  setLocale(settings.locale);
}

// Call from a component's script: re-applies whenever one of the three changes.
export function keepAppearance(): void {
  $effect(() => applyAppearance());
}

// Readiness for screenshots and tests: after the first painted frame.
export function markReady(): void {
  requestAnimationFrame(() => requestAnimationFrame(() => (document.documentElement.dataset.ready = '1')));
}
