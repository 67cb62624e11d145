// The crash-reporting opt-in as the native side keeps it.
import { invoke } from '../../lib/ipc';

export const crash = $state({ enabled: false });

export async function readCrashReporting(): Promise<void> {
  try {
    crash.enabled = (await invoke<boolean>('crash_reporting_get')) === true;
  } catch (e) {
    console.warn('[crash] reading the opt-in failed', e);
  }
}

export async function setCrashReporting(enabled: boolean): Promise<void> {
  crash.enabled = enabled;
  try {
    await invoke('crash_reporting_set', { enabled });
  } catch (e) {
    console.warn('[crash] setting the opt-in failed', e);
    await readCrashReporting();
  }
}
