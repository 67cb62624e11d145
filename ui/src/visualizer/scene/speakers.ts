// The twelve bed speakers as small cubes with their labels.
import { BoxGeometry, Group, Mesh, MeshStandardMaterial } from 'three';
import { SPEAKERS, speakerPoint } from '../mapping';
import { textSprite } from './textSprite';

export function buildSpeakers(): Group {
  const group = new Group();
  group.name = 'speakers';
  const geometry = new BoxGeometry(0.05, 0.05, 0.05);
  const material = new MeshStandardMaterial({ color: 0x6aa7d8, roughness: 0.6 });
  for (const speaker of SPEAKERS) {
    const [x, y, z] = speakerPoint(speaker);
    const cube = new Mesh(geometry, material);
    cube.position.set(x, y, z);
    const label = textSprite(speaker.label, { color: '#9fb4c4', worldHeight: 0.07, weight: 600 });
    label.position.set(x, y + speaker.labelLift, z);
    label.name = 'label';
    group.add(cube, label);
  }
  return group;
}
