// The mesh of one terrain tile: a 129 × 129 grid on the unit sphere plus a skirt of 512 vertices
// around its edge, lowered so that no crack shows between neighbours of different levels.
import * as THREE from 'three';
import { direction, tileBounds, type Tile } from './geometry';
import type { TilePayload } from './payload';
import { tileMaterial, type SharedUniforms } from './shading';

const G = 128;
const SIDE = G + 1;
const GRID_VERTICES = SIDE * SIDE;
const SKIRT = 4 * G;

/** Grid index of the i-th vertex walking the edge clockwise from the north-west corner. */
function edgeIndex(i: number): number {
  if (i < G) return i; // north row, west to east
  if (i < 2 * G) return (i - G) * SIDE + G; // east column, north to south
  if (i < 3 * G) return G * SIDE + (G - (i - 2 * G)); // south row, east to west
  return (G - (i - 3 * G)) * SIDE; // west column, south to north
}

let sharedIndex: THREE.BufferAttribute | null = null;
function indices(): THREE.BufferAttribute {
  if (sharedIndex) return sharedIndex;
  const list: number[] = [];
  for (let r = 0; r < G; r++)
    for (let c = 0; c < G; c++) {
      const a = r * SIDE + c;
      list.push(a, a + SIDE, a + 1, a + 1, a + SIDE, a + SIDE + 1);
    }
  for (let i = 0; i < SKIRT; i++) {
    const a = edgeIndex(i);
    const b = edgeIndex((i + 1) % SKIRT);
    const sa = GRID_VERTICES + i;
    const sb = GRID_VERTICES + ((i + 1) % SKIRT);
    list.push(a, sa, b, b, sa, sb);
  }
  sharedIndex = new THREE.BufferAttribute(new Uint32Array(list), 1);
  return sharedIndex;
}

function raster(bytes: Uint8Array, size: number, empty: [number, number]): THREE.DataTexture {
  const data = size > 0 ? new Uint8Array(bytes) : new Uint8Array(empty);
  const texture = new THREE.DataTexture(data, Math.max(1, size), Math.max(1, size), THREE.RGFormat, THREE.UnsignedByteType);
  texture.magFilter = THREE.LinearFilter;
  texture.minFilter = THREE.LinearFilter;
  texture.needsUpdate = true;
  return texture;
}

export function buildTileMesh(tile: Tile, payload: TilePayload, shared: SharedUniforms, depth: THREE.Material): THREE.Mesh {
  const { west, north, span } = tileBounds(tile);
  const count = GRID_VERTICES + SKIRT;
  const position = new Float32Array(count * 3);
  const uv = new Float32Array(count * 2);
  const terrain = new Float32Array(count * 4);
  const skirt = new Float32Array(count);
  const drop = (payload.max - payload.min) / 2 + 100;
  const put = (v: number, g: number) => {
    const r = Math.floor(g / SIDE);
    const c = g % SIDE;
    const p = direction(west + (c / G) * span, north - (r / G) * span);
    position.set(p, v * 3);
    uv.set([c / G, r / G], v * 2);
    terrain.set([payload.heights[g]!, payload.east[g]!, payload.north[g]!, payload.ao[g]! / 255], v * 4);
  };
  for (let g = 0; g < GRID_VERTICES; g++) put(g, g);
  for (let i = 0; i < SKIRT; i++) {
    put(GRID_VERTICES + i, edgeIndex(i));
    skirt[GRID_VERTICES + i] = drop;
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(position, 3));
  geometry.setAttribute('uv', new THREE.BufferAttribute(uv, 2));
  geometry.setAttribute('aTerrain', new THREE.BufferAttribute(terrain, 4));
  geometry.setAttribute('aSkirt', new THREE.BufferAttribute(skirt, 1));
  geometry.setIndex(indices());
  // Displacement happens on the GPU: bounds wide enough for the highest relief keep culling honest.
  geometry.computeBoundingSphere();
  if (geometry.boundingSphere) geometry.boundingSphere.radius += 0.02;
  const border = raster(payload.border, payload.borderSize, [255, 255]);
  const water = raster(payload.water, payload.waterSize, [0, 0]);
  const material = tileMaterial(shared, border, payload.borderSize, water, payload.waterSize);
  material.userData.textures = [border, water];
  const mesh = new THREE.Mesh(geometry, material);
  mesh.customDepthMaterial = depth;
  mesh.castShadow = true;
  mesh.receiveShadow = true;
  mesh.frustumCulled = false;
  return mesh;
}

export function disposeTileMesh(mesh: THREE.Mesh) {
  // The index is shared by every tile: detached first so that disposing one tile keeps it.
  mesh.geometry.setIndex(null);
  mesh.geometry.dispose();
  const material = mesh.material as THREE.MeshStandardMaterial;
  (material.userData.textures as THREE.Texture[] | undefined)?.forEach((t) => t.dispose());
  material.dispose();
}
