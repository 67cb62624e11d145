// @vitest-environment node
import { expect, it } from 'vitest';
import { documentFor } from './route';

it.each([
  ['', 'main'],
  ['#', 'main'],
  ['#/report', 'report'],
  ['#/report?x=1', 'report'],
  ['#/visualizer', 'visualizer'],
  ['#/visualizerx', 'main'],
  ['#/reports', 'main'],
  ['#/notes', 'main'],
])('%j → %s', (hash, kind) => expect(documentFor(hash)).toBe(kind));
