// What the desktop window provides natively (dialogs, links, window sizes, extra windows, print,
// manual) behind one interface; in a plain browser the page does the same in-page.
import { invoke, takeToken } from './ipc';
import type { Locale } from './i18n/lookup';
import { requestFileBrowser, requestMessage } from './stores/dialogs.svelte';

export interface FileFilter {
  name: string;
  extensions: string[];
}
export type WindowLabel = 'visualizer' | 'pdf-report';
export type WindowPreset = 'default' | 'large';

export interface Native {
  readonly isDesktop: boolean;
  openFiles(options: { multiple: boolean; filters: FileFilter[]; title?: string }): Promise<string[] | null>;
  saveFile(options: { suggestedName: string; filters: FileFilter[]; title?: string }): Promise<string | null>;
  message(text: string, title?: string): Promise<void>;
  confirm(text: string, title?: string): Promise<boolean>;
  openUrl(url: string): Promise<void>;
  setWindowSize(preset: WindowPreset): Promise<void>;
  openWindow(label: WindowLabel): Promise<void>;
  closeWindow(label: WindowLabel): Promise<void>;
  print(): Promise<void>;
  openManual(lang: string): Promise<void>;
}

export const AUDIO_EXTENSIONS = ['wav', 'aif', 'aiff', 'mp3', 'm4a', 'mp4', 'caf'] as const;
export const AUDIO_FILTER: FileFilter = { name: 'Audio', extensions: [...AUDIO_EXTENSIONS] };

const MANUAL_LANGUAGES: Readonly<Record<Locale, string>> = {
  en: 'en',
  ja: 'ja',
  zh: 'zh-Hant',
  cn: 'zh-Hans',
  de: 'de',
  fr: 'fr',
  es: 'es',
  ko: 'ko',
};

export function manualLanguage(locale: Locale): string {
  return MANUAL_LANGUAGES[locale];
}

const WINDOW_ROUTES: Readonly<Record<WindowLabel, string>> = { visualizer: '#/visualizer', 'pdf-report': '#/report' };

const DEFAULT_TITLE = 'VEMRA Zivada Vud';

type Call = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

export function isDesktopWindow(win: unknown): boolean {
  return typeof win === 'object' && win !== null && (win as { __VEMRA_DESKTOP__?: unknown }).__VEMRA_DESKTOP__ === true;
}

export function isWebUrl(url: string): boolean {
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:';
  } catch {
    return false;
  }
}

export function createDesktopNative(call: Call): Native {
  return {
    isDesktop: true,
    openFiles: ({ multiple, filters }) => call<string[] | null>('dialog_open', { multiple, filters }),
    saveFile: ({ suggestedName, filters }) => call<string | null>('dialog_save', { suggestedName, filters }),
    message: async (text, title = DEFAULT_TITLE) => {
      await call('dialog_message', { text, title });
    },
    confirm: async (text, title = DEFAULT_TITLE) => (await call<boolean>('dialog_confirm', { text, title })) === true,
    openUrl: async (url) => {
      if (isWebUrl(url)) await call('open_url', { url });
    },
    setWindowSize: async (preset) => {
      await call('window_set_size', { preset });
    },
    openWindow: async (label) => {
      await call('window_open', { label });
    },
    closeWindow: async (label) => {
      await call('window_close', { label });
    },
    print: async () => {
      await call('window_print');
    },
    openManual: async (lang) => {
      await call('open_manual', { lang });
    },
  };
}

export interface BrowserEnv {
  open(url: string, target: string): Window | null;
  print(): void;
  origin: string;
  pathname: string;
  token(): string;
  fileBrowser: typeof requestFileBrowser;
  message: typeof requestMessage;
}

export function createBrowserNative(env: BrowserEnv): Native {
  const windows = new Map<WindowLabel, Window>();
  return {
    isDesktop: false,
    openFiles: ({ multiple, filters, title = '' }) =>
      env.fileBrowser({ mode: 'open', multiple, filters, suggestedName: '', title }),
    saveFile: async ({ suggestedName, filters, title = '' }) => {
      const picked = await env.fileBrowser({ mode: 'save', multiple: false, filters, suggestedName, title });
      return picked?.[0] ?? null;
    },
    message: async (text, title = DEFAULT_TITLE) => {
      await env.message('message', text, title);
    },
    confirm: (text, title = DEFAULT_TITLE) => env.message('confirm', text, title),
    openUrl: async (url) => {
      if (isWebUrl(url)) env.open(url, '_blank');
    },
    setWindowSize: async () => {
      // A browser tab's size is the user's.
    },
    openWindow: async (label) => {
      const route = WINDOW_ROUTES[label];
      const opened = env.open(`${env.origin}${env.pathname}${route}?token=${env.token()}`, `vemra-${label}`);
      if (opened) windows.set(label, opened);
    },
    closeWindow: async (label) => {
      windows.get(label)?.close();
      windows.delete(label);
    },
    print: async () => env.print(),
    openManual: async (lang) => {
      env.open(`${env.origin}/manual/${encodeURIComponent(lang)}`, '_blank');
    },
  };
}

function createPageNative(): Native {
  if (typeof window === 'undefined') {
    return createDesktopNative(() => Promise.reject('no window'));
  }
  if (isDesktopWindow(window)) return createDesktopNative(invoke);
  return createBrowserNative({
    open: (url, target) => window.open(url, target, target === '_blank' ? 'noopener' : undefined),
    print: () => window.print(),
    origin: window.location.origin,
    pathname: window.location.pathname,
    token: () => takeToken(),
    fileBrowser: requestFileBrowser,
    message: requestMessage,
  });
}

export const native: Native = createPageNative();
