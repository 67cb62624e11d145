// Any uncaught error or unhandled rejection in the page: log it, show the banner (once).
import { shell, showCrashBanner } from '../lib/stores/shell.svelte';

export function installCrashGuard(target: Window = window): () => void {
  const onError = (e: ErrorEvent) => {
    console.error('[crash] uncaught error', e.error ?? e.message);
    if (!shell.crashShown) showCrashBanner();
  };
  const onRejection = (e: PromiseRejectionEvent) => {
    console.error('[crash] unhandled rejection', e.reason);
    if (!shell.crashShown) showCrashBanner();
  };
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}
