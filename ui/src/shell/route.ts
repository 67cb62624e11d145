// Which of the three documents this page is, from the address fragment at load time.
export type DocumentKind = 'main' | 'report' | 'visualizer';

export function documentFor(hash: string): DocumentKind {
  if (/^#\/report(?:[?&/]|$)/.test(hash)) return 'report';
  if (/^#\/visualizer(?:[?&/]|$)/.test(hash)) return 'visualizer';
  return 'main';
}
