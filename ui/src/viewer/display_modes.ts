// Wireframe and wire-over-shaded: two-pixel lines along the model's edges,
// where triangle pairs that meet at no more than the quad-merge angle are
// drawn as one quad (their shared diagonal is left out).
import * as THREE from 'three';
import { LineMaterial } from 'three/examples/jsm/lines/LineMaterial.js';
import { LineSegments2 } from 'three/examples/jsm/lines/LineSegments2.js';
import { LineSegmentsGeometry } from 'three/examples/jsm/lines/LineSegmentsGeometry.js';
import { lineLook, type Chrome, type DisplayMode } from './stage_rules';

const LINES = 'novra-viewer-lines';

export function clearLines(model: THREE.Object3D): void {
  const old: THREE.Object3D[] = [];
  model.traverse((o) => { if (o.name === LINES) old.push(o); });
  for (const o of old) {
    const l = o as LineSegments2;
    l.geometry.dispose();
    (l.material as THREE.Material).dispose();
    o.removeFromParent();
  }
}

function setSurfaces(model: THREE.Object3D, visible: boolean, offset: boolean): void {
  model.traverse((o) => {
    const mesh = o as THREE.Mesh;
    if (!mesh.isMesh || o.name === LINES) return;
    for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) {
      m.visible = visible;
      m.polygonOffset = offset;
      m.polygonOffsetFactor = offset ? 1 : 0;
      m.polygonOffsetUnits = offset ? 1 : 0;
      m.needsUpdate = true;
    }
  });
}

export function applyDisplayMode(model: THREE.Object3D, mode: DisplayMode, opts: { chrome: Chrome; accent: string; quadMerge: number; size: THREE.Vector2 }): void {
  clearLines(model);
  setSurfaces(model, mode !== 'wireframe', mode === 'edges');
  if (mode === 'shaded') return;
  const look = lineLook(mode, opts.chrome, opts.accent);
  const meshes: THREE.Mesh[] = [];
  model.traverse((o) => { if ((o as THREE.Mesh).isMesh) meshes.push(o as THREE.Mesh); });
  for (const mesh of meshes) {
    const edges = new THREE.EdgesGeometry(mesh.geometry, opts.quadMerge);
    const geometry = new LineSegmentsGeometry().fromEdgesGeometry(edges);
    edges.dispose();
    const material = new LineMaterial({ color: new THREE.Color(look.colour).getHex(), linewidth: 2, transparent: true, opacity: look.opacity });
    material.resolution.copy(opts.size);
    const lines = new LineSegments2(geometry, material);
    lines.name = LINES;
    lines.raycast = () => {};
    mesh.add(lines);
  }
}

export function resizeLines(model: THREE.Object3D, size: THREE.Vector2): void {
  model.traverse((o) => {
    if (o.name === LINES) ((o as LineSegments2).material as LineMaterial).resolution.copy(size);
  });
}
