// The print window's side of the hand-over: read the report HTML once, delete the key, and keep
// only inert markup (no script, frames, handlers or script URLs), whoever wrote the key.
export const REPORT_HTML_KEY = 'vemra-report-html';

export function takeReportHtml(storage: Storage): string | null {
  let html: string | null = null;
  try {
    html = storage.getItem(REPORT_HTML_KEY);
  } finally {
    try {
      storage.removeItem(REPORT_HTML_KEY);
    } catch {
      // storage unavailable: nothing to remove
    }
  }
  return html;
}

const DROP = 'script, iframe, frame, frameset, object, embed, link, meta, base, form, noscript, template, portal';
const URL_ATTRS = new Set(['href', 'src', 'xlink:href', 'action', 'formaction', 'srcset', 'poster', 'data']);

export function sanitizeReport(doc: Document): Document {
  doc.querySelectorAll(DROP).forEach((el) => el.remove());
  doc.querySelectorAll('*').forEach((el) => {
    for (const attr of [...el.attributes]) {
      const name = attr.name.toLowerCase();
      const value = attr.value.replace(/[\s\u0000-\u001f]+/g, '').toLowerCase();
      if (name.startsWith('on')) el.removeAttribute(attr.name);
      else if (URL_ATTRS.has(name) && !value.startsWith('#')) el.removeAttribute(attr.name);
      else if (name === 'style' && /url\(|expression\(/.test(value)) el.removeAttribute(attr.name);
    }
  });
  doc.querySelectorAll('style').forEach((el) => {
    if (/@import|url\(/i.test(el.textContent ?? '')) el.textContent = (el.textContent ?? '').replace(/@import[^;]*;|url\([^)]*\)/gi, '');
  });
  return doc;
}

export function parseReport(html: string): Document {
  return sanitizeReport(new DOMParser().parseFromString(html, 'text/html'));
}
