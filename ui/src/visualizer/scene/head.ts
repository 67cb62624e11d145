// The listener: our head model from the page's assets, or a simple stand-in when it cannot load.
import { Box3, BoxGeometry, CylinderGeometry, Group, Mesh, MeshStandardMaterial, SphereGeometry, Vector3, type Object3D } from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';

export const HEAD_MODEL_URL = `${import.meta.env.BASE_URL}models/head.glb`;
const HEAD_WIDTH = 0.32;

function matte(): MeshStandardMaterial {
  return new MeshStandardMaterial({ color: 0xcdd4dc, roughness: 0.85, metalness: 0 });
}

// Scaled to the listener's width, standing on the floor at the centre, face towards the screen.
export function placeHead(model: Object3D): Group {
  const material = matte();
  model.traverse((node) => {
    const mesh = node as Mesh;
    if (!mesh.isMesh) return;
    const old = Array.isArray(mesh.material) ? mesh.material : [mesh.material];
    old.forEach((m) => m.dispose());
    mesh.material = material;
  });
  const size = new Box3().setFromObject(model).getSize(new Vector3());
  const scale = size.x > 0 ? HEAD_WIDTH / size.x : 1;
  model.scale.setScalar(scale);
  const box = new Box3().setFromObject(model);
  const centre = box.getCenter(new Vector3());
  model.position.set(-centre.x, -box.min.y, -centre.z);
  const holder = new Group();
  holder.add(model);
  holder.rotation.y = Math.PI; // glTF faces +Z; the screen is at -Z
  return holder;
}

export function fallbackHead(): Group {
  const material = matte();
  const head = new Mesh(new SphereGeometry(0.09, 24, 16), material);
  head.position.y = 0.2;
  const neck = new Mesh(new CylinderGeometry(0.045, 0.07, 0.1, 16), material);
  neck.position.y = 0.1;
  const shoulders = new Mesh(new BoxGeometry(0.2, 0.06, 0.1), material);
  shoulders.position.y = 0.03;
  const group = new Group();
  group.add(shoulders, neck, head);
  return group;
}

export type HeadKind = 'model' | 'fallback';

export async function loadHead(url: string = HEAD_MODEL_URL): Promise<{ head: Group; kind: HeadKind }> {
  try {
    const gltf = await new GLTFLoader().loadAsync(url);
    return { head: placeHead(gltf.scene), kind: 'model' };
  } catch (error) {
    console.warn('head GLB load failed, using fallback', error);
    return { head: fallbackHead(), kind: 'fallback' };
  }
}
