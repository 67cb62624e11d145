// Where things sit in the scene. Speakers and objects share one mapping from the ADM cube
// (x right, y front, z up; the front speakers and the screen at y = +1, as the render plan
// pans) to scene axes (x right, y up, z towards the viewer), so an object panned to a speaker
// is drawn on that speaker.
export type ScenePoint = readonly [x: number, y: number, z: number];

export function admToScene(x: number, y: number, z: number): ScenePoint {
  return [x, z, -y];
}

export const ROOM = { width: 2, height: 1.1, depth: 2 } as const;
// The front wall, where the screen hangs: ADM y = +1.
export const FRONT_WALL_Z = admToScene(0, 1, 0)[2];

export type SpeakerGroup = 'front' | 'side' | 'rear' | 'top' | 'lfe';

export interface Speaker {
  label: string;
  group: SpeakerGroup;
  adm: readonly [number, number, number];
  labelLift: number; // label height above the speaker
}

const LIFT = 0.18;

// The render plan's slot positions; LFE is drawn on the floor by the centre.
export const SPEAKERS: readonly Speaker[] = [
  { label: 'L', group: 'front', adm: [-1, 1, 0], labelLift: LIFT },
  { label: 'C', group: 'front', adm: [0, 1, 0], labelLift: 0.32 },
  { label: 'R', group: 'front', adm: [1, 1, 0], labelLift: LIFT },
  { label: 'LFE', group: 'lfe', adm: [0, 1, 0], labelLift: 0.08 },
  { label: 'Ls', group: 'side', adm: [-1, 0, 0], labelLift: LIFT },
  { label: 'Rs', group: 'side', adm: [1, 0, 0], labelLift: LIFT },
  { label: 'Lrs', group: 'rear', adm: [-1, -1, 0], labelLift: LIFT },
  { label: 'Rrs', group: 'rear', adm: [1, -1, 0], labelLift: LIFT },
  { label: 'Ltf', group: 'top', adm: [-1, 1, 1], labelLift: LIFT },
  { label: 'Rtf', group: 'top', adm: [1, 1, 1], labelLift: LIFT },
  { label: 'Ltr', group: 'top', adm: [-1, -1, 1], labelLift: LIFT },
  { label: 'Rtr', group: 'top', adm: [1, -1, 1], labelLift: LIFT },
];

export function speakerPoint(speaker: Speaker): ScenePoint {
  return admToScene(...speaker.adm);
}
