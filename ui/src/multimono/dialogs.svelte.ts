// The set prompt and the channel-assignment dialog wait here for the user's answer.

export type ChannelCode = 'l' | 'r' | 'c' | 'lfe' | 'ls' | 'rs' | 'lb' | 'rb';
export type Layout = 'surround51' | 'surround71';

export interface InspectedFile {
  path: string;
  displayName: string;
  channel: ChannelCode | null;
  sampleRate: number;
  bitsPerSample: number;
  sampleFrames: number;
}

export interface Inspection {
  layout: Layout;
  files: InspectedFile[];
  fullyResolved: boolean;
}

export interface SiblingGroup {
  layout: Layout;
  paths: string[];
  baseName: string;
}

export const CHANNELS_51: readonly ChannelCode[] = ['l', 'r', 'c', 'lfe', 'ls', 'rs'];
export const CHANNELS_71: readonly ChannelCode[] = ['l', 'r', 'c', 'lfe', 'ls', 'rs', 'lb', 'rb'];
export const channelsOf = (layout: Layout): readonly ChannelCode[] => (layout === 'surround71' ? CHANNELS_71 : CHANNELS_51);
export const layoutLabel = (layout: Layout): string => (layout === 'surround71' ? '7.1' : '5.1');
export const CHANNEL_LABELS: Record<ChannelCode, string> = {
  l: 'L', r: 'R', c: 'C', lfe: 'LFE', ls: 'Ls', rs: 'Rs', lb: 'Lb', rb: 'Rb',
};

// Rows whose channel is also chosen in another row.
export function conflicts(choice: readonly (ChannelCode | null)[]): boolean[] {
  return choice.map((c, i) => c != null && choice.some((o, j) => j !== i && o === c));
}

export function assignmentComplete(layout: Layout, choice: readonly (ChannelCode | null)[]): boolean {
  const allowed = channelsOf(layout);
  return (
    choice.length === allowed.length &&
    choice.every((c) => c != null && allowed.includes(c)) &&
    !conflicts(choice).some(Boolean)
  );
}

export interface SetPrompt {
  id: number;
  group: SiblingGroup;
  channels: (ChannelCode | null)[] | null; // filled by a background inspection
  answer: (choice: 'group' | 'single') => void;
}

export interface AssignRequest {
  id: number;
  inspection: Inspection;
  answer: (assignment: ChannelCode[] | null) => void;
}

export const multimono = $state({
  prompt: null as SetPrompt | null,
  assign: null as AssignRequest | null,
  preparing: false,
});

// Requests are told apart by id: the store holds a reactive proxy, never the object itself.
let nextId = 0;

export function askSetPrompt(group: SiblingGroup): { choice: Promise<'group' | 'single'>; prompt: SetPrompt } {
  multimono.prompt?.answer('single');
  let prompt!: SetPrompt;
  const choice = new Promise<'group' | 'single'>((resolve) => {
    const id = ++nextId;
    prompt = {
      id,
      group,
      channels: null,
      answer: (c) => {
        if (multimono.prompt?.id === id) multimono.prompt = null;
        resolve(c);
      },
    };
  });
  multimono.prompt = prompt;
  return { choice, prompt: multimono.prompt! };
}

export function askAssignment(inspection: Inspection): Promise<ChannelCode[] | null> {
  multimono.assign?.answer(null);
  return new Promise((resolve) => {
    const id = ++nextId;
    const request: AssignRequest = {
      id,
      inspection,
      answer: (a) => {
        if (multimono.assign?.id === id) multimono.assign = null;
        resolve(a);
      },
    };
    multimono.assign = request;
  });
}
