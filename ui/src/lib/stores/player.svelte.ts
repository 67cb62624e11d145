// OWNER: transport helper. What is loaded and where playback stands.
export type EngineKind = 'avplayer' | 'engine2';

export interface ProbeInfo {
  formatId: string;
  channels: number;
  sampleRate: number;
  bitsPerChannel: number;
  isFloat: boolean;
  admObjectCount?: number | null;
  admDynamic?: boolean;
  hasChna?: boolean;
  [key: string]: unknown;
}

export const player = $state({
  path: null as string | null,
  sourceKey: null as string | null,
  title: '',
  probe: null as ProbeInfo | null,
  loaded: false,
  loading: false,
  engineInUse: 'avplayer' as EngineKind,
  playing: false,
  playhead: 0,
  duration: 0,
  range: { start: 0, end: 0 },
  editCursor: null as number | null,
  linkEdit: false,
  loop: false,
  zoom: 100,
});
