// Frees the GPU resources under an object: geometries, materials and their textures.
import type { Material, Object3D, Texture } from 'three';

function disposeMaterial(material: Material): void {
  for (const value of Object.values(material)) {
    if (value && typeof value === 'object' && (value as Texture).isTexture) (value as Texture).dispose();
  }
  material.dispose();
}

export function disposeTree(root: Object3D): void {
  root.traverse((node) => {
    const item = node as Object3D & { geometry?: { dispose(): void }; material?: Material | Material[] };
    item.geometry?.dispose();
    if (Array.isArray(item.material)) item.material.forEach(disposeMaterial);
    else if (item.material) disposeMaterial(item.material);
  });
  root.removeFromParent();
}
