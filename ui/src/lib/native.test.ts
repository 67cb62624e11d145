// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { createBrowserNative, createDesktopNative, isDesktopWindow, isWebUrl, manualLanguage, type BrowserEnv } from './native';

describe('choosing the implementation', () => {
  it.each([
    [{ __VEMRA_DESKTOP__: true }, true],
    [{ __VEMRA_DESKTOP__: 'true' }, false],
    [{ __VEMRA_DESKTOP__: 1 }, false],
    [{}, false],
    [null, false],
    [undefined, false],
  ])('%j → desktop %s', (win, expected) => {
    expect(isDesktopWindow(win)).toBe(expected);
  });
});

describe('desktop facilities', () => {
  it('sends the native commands with their arguments', async () => {
    const calls: [string, unknown][] = [];
    const call = vi.fn(async (command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      return (command === 'dialog_confirm' ? true : command === 'dialog_open' ? ['/a.wav'] : null) as never;
    });
    const n = createDesktopNative(call);
    expect(n.isDesktop).toBe(true);
    const filters = [{ name: 'Audio', extensions: ['wav'] }];
    expect(await n.openFiles({ multiple: true, filters })).toEqual(['/a.wav']);
    expect(await n.confirm('Replace?')).toBe(true);
    await n.openUrl('javascript:alert(1)');
    await n.openUrl('https://vemra.example/');
    await n.setWindowSize('large');
    await n.openManual('zh-Hant');
    expect(calls).toEqual([
      ['dialog_open', { multiple: true, filters }],
      ['dialog_confirm', { text: 'Replace?', title: 'VEMRA Zivada Vud' }],
      ['open_url', { url: 'https://vemra.example/' }],
      ['window_set_size', { preset: 'large' }],
      ['open_manual', { lang: 'zh-Hant' }],
    ]);
  });
});

describe('browser facilities', () => {
  function env(overrides: Partial<BrowserEnv> = {}) {
    const opened: [string, string][] = [];
    const base: BrowserEnv = {
      open: (url, target) => {
        opened.push([url, target]);
        return null;
      },
      print: vi.fn(),
      origin: 'http://127.0.0.1:4100',
      pathname: '/',
      token: () => 'ab12',
      fileBrowser: vi.fn(async () => ['/tmp/out.txt']),
      message: vi.fn(async () => true),
      ...overrides,
    };
    return { base, opened };
  }

  it('opens documents, links and the manual in the page origin, never other schemes', async () => {
    const { base, opened } = env();
    const n = createBrowserNative(base);
    await n.openWindow('visualizer');
    await n.openWindow('pdf-report');
    await n.openManual('zh-Hans');
    await n.openUrl('file:///etc/passwd');
    await n.openUrl('http://vemra.example/help');
    await n.print();
    expect(opened).toEqual([
      ['http://127.0.0.1:4100/#/visualizer?token=ab12', 'vemra-visualizer'],
      ['http://127.0.0.1:4100/#/report?token=ab12', 'vemra-pdf-report'],
      ['http://127.0.0.1:4100/manual/zh-Hans', '_blank'],
      ['http://vemra.example/help', '_blank'],
    ]);
    expect(base.print).toHaveBeenCalledOnce();
  });

  it('uses the in-page file browser for open and save', async () => {
    const { base } = env();
    const n = createBrowserNative(base);
    expect(await n.saveFile({ suggestedName: 'a.txt', filters: [] })).toBe('/tmp/out.txt');
    expect(base.fileBrowser).toHaveBeenCalledWith(expect.objectContaining({ mode: 'save', suggestedName: 'a.txt' }));
    const cancelled = createBrowserNative(env({ fileBrowser: async () => null }).base);
    expect(await cancelled.saveFile({ suggestedName: 'a.txt', filters: [] })).toBeNull();
  });
});

it('maps every locale to its manual language', () => {
  expect(['en', 'ja', 'zh', 'cn', 'de', 'fr', 'es', 'ko'].map((l) => manualLanguage(l as never))).toEqual([
    'en', 'ja', 'zh-Hant', 'zh-Hans', 'de', 'fr', 'es', 'ko',
  ]);
  expect(isWebUrl('HTTPS://x.example')).toBe(true);
  expect(isWebUrl('ftp://x.example')).toBe(false);
});
