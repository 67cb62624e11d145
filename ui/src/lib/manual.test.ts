import { readFileSync, existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
// @ts-ignore jsdom ships no type declarations; only the constructor below is used.
import { JSDOM as UntypedJsdom } from 'jsdom';

interface ViewerWindow extends Window {
  renderBase64Markdown(base64: string, options: { product?: string; lang?: string; title?: string }): unknown;
}
const JSDOM = UntypedJsdom as new (html: string, options: { runScripts: 'dangerously' }) => { window: ViewerWindow };

const manualDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../../resources/manual') + '/';
const languages = ['en', 'de', 'fr', 'es', 'ja', 'ko', 'zh-Hans', 'zh-Hant'] as const;
const viewerHtml = readFileSync(manualDir + 'viewer.html', 'utf8');

function readManual(lang: string): string {
  // fatal: a stray Latin-1 byte must fail here, not show up as U+FFFD in the window.
  return new TextDecoder('utf-8', { fatal: true }).decode(readFileSync(`${manualDir}${lang}.md`));
}

// Level-2 headings outside fenced code, with their explicit {#id} when given.
function sections(markdown: string): string[] {
  const found: string[] = [];
  let fence: string | null = null;
  for (const line of markdown.split('\n')) {
    const marker = line.match(/^ {0,3}(`{3,}|~{3,})/);
    if (marker) {
      if (fence === null) fence = marker[1];
      else if (marker[1].startsWith(fence)) fence = null;
      continue;
    }
    if (fence === null && /^## /.test(line)) found.push(line.match(/\{#([\w-]+)\}\s*$/)?.[1] ?? '');
  }
  return found;
}

function base64(text: string): string {
  return Buffer.from(text, 'utf8').toString('base64');
}

function openViewer(extraHead = ''): ViewerWindow {
  const html = extraHead ? viewerHtml.replace('</head>', extraHead + '</head>') : viewerHtml;
  return new JSDOM(html, { runScripts: 'dangerously' }).window;
}

// jsdom may fire DOMContentLoaded after the constructor returns.
function parsed(win: ViewerWindow): Promise<void> {
  if (win.document.readyState !== 'loading') return Promise.resolve();
  return new Promise((resolve) => win.document.addEventListener('DOMContentLoaded', () => setTimeout(resolve, 0)));
}

function render(markdown: string, lang = 'en'): Document {
  const win = openViewer();
  win.renderBase64Markdown(base64(markdown), { product: 'vemra-player-pro', lang, title: 'VEMRA Zivada Vud Manual' });
  return win.document;
}

describe('manual files', () => {
  it('has all eight manuals as UTF-8 with the sections of the English one', () => {
    const english = sections(readManual('en'));
    expect(english.length).toBeGreaterThan(5);
    expect(english.every((id) => id !== '')).toBe(true);
    for (const lang of languages) {
      expect(existsSync(`${manualDir}${lang}.md`), lang).toBe(true);
      const text = readManual(lang);
      expect(text.trim().length, lang).toBeGreaterThan(1000);
      // Same ids in the same order, so cross-references and the table of contents line up.
      expect(sections(text), lang).toEqual(english);
    }
  });

  it('ships a viewer that defines renderBase64Markdown synchronously in <head>', () => {
    const head = viewerHtml.slice(0, viewerHtml.indexOf('</head>'));
    expect(head).toMatch(/window\.renderBase64Markdown\s*=/);
    expect(viewerHtml).not.toMatch(/<script[^>]+src=|<link[^>]+href=|@import|url\(/i);
  });

  it.each(languages)('%s renders with a table of contents and resolvable links', (lang) => {
    const markdown = readManual(lang);
    const doc = render(markdown, lang);
    const h2 = [...doc.querySelectorAll('#manual-content h2')];
    const toc = [...doc.querySelectorAll('#manual-toc a')];
    expect(h2.length).toBe(sections(markdown).length);
    expect(toc.map((a) => a.getAttribute('href'))).toEqual(h2.map((h) => '#' + h.id));
    expect(doc.documentElement.lang).toBe(lang);
    const ids = new Set([...doc.querySelectorAll('[id]')].map((el) => el.id));
    for (const link of doc.querySelectorAll('#manual-content a[href^="#"]')) {
      expect(ids.has(link.getAttribute('href')!.slice(1)), link.textContent ?? '').toBe(true);
    }
    // A link or emphasis the parser missed would leave its markers in the text.
    for (const el of doc.querySelectorAll('#manual-content p, #manual-content li, #manual-content td')) {
      expect(el.textContent, lang).not.toMatch(/\]\(|\*\*|\{#/);
    }
  });
});

describe('viewer rendering', () => {
  const sample = [
    '# Title <b>bold</b>',
    '',
    'Text <script>alert(1)</script> and <img src=x onerror="alert(2)"> stay text.',
    '',
    '## First section {#first}',
    '',
    '[bad](javascript:alert(3)) [bad2](JaVaScRiPt:alert(4)) [bad3]( javascript:alert(5))',
    '[data](data:text/html,<script>alert(6)</script>) <javascript:alert(7)> [rel](other.md)',
    '[good](https://example.org/a_(b)) [mail](mailto:qc@example.org) [anchor](#first) **strong** *em* `co<de>`',
    '',
    '| Key | Action <i>x</i> |',
    '|:---|---:|',
    '| `a \\| b` | [x](javascript:alert(8)) |',
    '| `\\` | after a code backslash |',
    '| short |',
    '',
    '1. one',
    '2. two',
    '   - nested <script>alert(9)</script>',
    '     1. deeper',
    '3. three',
    '',
    'Between.',
    '',
    '5. five',
    '',
    '> quoted **text**',
    '',
    '---',
    '',
    '```html',
    '<script>alert(10)</script>',
    '```',
    '',
    '## First section',
  ].join('\n');

  it('escapes markup and keeps only safe links', () => {
    const doc = render(sample);
    const main = doc.getElementById('manual-content')!;
    expect(main.querySelectorAll('script, img, b, i, iframe')).toHaveLength(0);
    for (const el of main.querySelectorAll('*')) {
      expect([...el.attributes].filter((a) => /^on/i.test(a.name))).toEqual([]);
    }
    const hrefs = [...main.querySelectorAll('a')].map((a) => a.getAttribute('href'));
    expect(hrefs).toEqual(['https://example.org/a_(b)', 'mailto:qc@example.org', '#first']);
    expect(main.textContent).toContain('<script>alert(1)</script>');
    expect(main.textContent).toContain('onerror="alert(2)"');
    expect(main.querySelector('pre code.language-html')!.textContent).toBe('<script>alert(10)</script>');
    expect(main.querySelector('h1')!.textContent).toBe('Title <b>bold</b>');
  });

  it('renders headings, tables, lists, quotes and inline styles', () => {
    const doc = render(sample);
    const main = doc.getElementById('manual-content')!;
    expect([...main.querySelectorAll('h2')].map((h) => h.id)).toEqual(['first', 'first-section']);
    expect([...doc.querySelectorAll('#manual-toc a')].map((a) => a.textContent)).toEqual(['First section', 'First section']);

    const table = main.querySelector('table')!;
    expect([...table.querySelectorAll('th')].map((th) => [th.textContent, th.className])).toEqual([
      ['Key', 'align-left'],
      ['Action <i>x</i>', 'align-right'],
    ]);
    const rows = [...table.querySelectorAll('tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent));
    expect(rows).toEqual([
      ['a | b', 'x'],
      ['\\', 'after a code backslash'],
      ['short', ''],
    ]);

    const lists = main.querySelectorAll(':scope > ol');
    expect(lists).toHaveLength(2);
    expect(lists[0].children).toHaveLength(3);
    expect(lists[0].querySelector('li > ul > li > ol > li')!.textContent).toBe('deeper');
    expect(lists[1].getAttribute('start')).toBe('5');
    expect(main.querySelector('blockquote strong')!.textContent).toBe('text');
    expect(main.querySelector('hr')).not.toBeNull();
    expect(main.querySelector('p strong')!.textContent).toBe('strong');
    expect(main.querySelector('p em')!.textContent).toBe('em');
    expect(main.querySelector('p code')!.textContent).toBe('co<de>');
  });

  it('sets the window title and language', () => {
    const doc = render('# x', 'zh-Hant');
    expect(doc.title).toBe('VEMRA Zivada Vud Manual');
    expect(doc.documentElement.getAttribute('lang')).toBe('zh-Hant');
    expect(doc.querySelector('#manual-toc')!.hasAttribute('hidden')).toBe(true);
  });

  it.each([
    ['not Base64', '%%%not base64%%%', 'not valid Base64'],
    ['bad padding', 'QQ=A', 'not valid Base64'],
    ['not UTF-8', Buffer.from([0x23, 0x20, 0xff, 0xfe]).toString('base64'), 'not valid UTF-8'],
  ])('shows a clear message for %s', (_name, input, message) => {
    const win = openViewer();
    win.renderBase64Markdown(input, { lang: 'en', title: 't' });
    const alert = win.document.querySelector('#manual-content [role="alert"]');
    expect(alert?.textContent).toContain(message);
    expect(win.document.querySelectorAll('#manual-content h1, #manual-content p:not([role])')).toHaveLength(0);
  });

  it('renders a call made while the document is still loading', async () => {
    const call = `<script>renderBase64Markdown('${base64('## Früh {#early}\n\nText ✓')}', {lang: 'de', title: 'Handbuch'});</script>`;
    const win = openViewer(call);
    await parsed(win);
    expect(win.document.getElementById('early')!.textContent).toBe('Früh');
    expect(win.document.querySelector('#manual-content p')!.textContent).toBe('Text ✓');
    expect(win.document.title).toBe('Handbuch');
  });

  it('renders through the listener the program injects before the page scripts', async () => {
    const init =
      "<script>window.addEventListener('DOMContentLoaded',function(){renderBase64Markdown('" +
      base64('# Manual\n\n## Start {#start}') +
      "',{product:'vemra-player-pro',lang:'en',title:'VEMRA Zivada Vud Manual'});});</script>";
    const win = new JSDOM(viewerHtml.replace('<head>', '<head>' + init), { runScripts: 'dangerously' }).window;
    await parsed(win);
    expect(win.document.querySelector('#manual-toc a')!.getAttribute('href')).toBe('#start');
    expect(win.document.title).toBe('VEMRA Zivada Vud Manual');
  });
});
