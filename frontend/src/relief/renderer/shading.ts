// The tile material: the standard rough material with the relief's own displacement, colours,
// water, borders, parallels, baked occlusion and rim light hooked into its shaders.
import * as THREE from 'three';
import { EARTH_RADIUS } from './geometry';
import type { ReliefStyle } from './styles';

export const MAX_STOPS = 12;

/** Values shared by every tile, updated when the style or the view changes. */
export function sharedUniforms() {
  return {
    uK: { value: 1 },
    uStyle: { value: 1 },
    uRampH: { value: new Float32Array(MAX_STOPS) },
    uRampC: { value: Array.from({ length: MAX_STOPS }, () => new THREE.Color()) },
    uRampN: { value: 1 },
    uPaper: { value: new THREE.Color() },
    uIce: { value: new THREE.Color() },
    uLake: { value: new THREE.Color() },
    uSalt: { value: new THREE.Color() },
    uBorder: { value: new THREE.Color() },
    uHalo: { value: new THREE.Color() },
    uRim: { value: new THREE.Color() },
    uRimStrength: { value: 0 },
    uAoStrength: { value: 1 },
  };
}
export type SharedUniforms = ReturnType<typeof sharedUniforms>;

export function applyStyle(u: SharedUniforms, style: ReliefStyle) {
  const stops = style.ramp.slice(0, MAX_STOPS);
  u.uStyle.value = style.id;
  u.uRampN.value = stops.length;
  stops.forEach((s, i) => {
    u.uRampH.value[i] = s.h;
    u.uRampC.value[i]!.set(s.color);
  });
  u.uPaper.value.set(style.paper);
  u.uIce.value.set(style.ice);
  u.uLake.value.set(style.lake);
  u.uSalt.value.set(style.salt);
  u.uBorder.value.set(style.border);
  u.uHalo.value.set(style.halo);
  u.uRim.value.set(style.rim);
  u.uRimStrength.value = style.rimStrength;
  u.uAoStrength.value = style.aoStrength;
}

const VERTEX_HEAD = /* glsl */ `
attribute vec4 aTerrain;
attribute float aSkirt;
uniform float uK;
uniform float uStyle;
varying float vHeight;
varying float vAo;
varying vec2 vLonLat;
varying vec2 vTileUv;
float curveH(float h) { return 1000.0 * (pow(1.0 + abs(h) / 1000.0, 0.75) - 1.0) / 0.75; }
float curveD(float h) { return pow(1.0 + abs(h) / 1000.0, -0.25); }
float visualH(float h) {
  if (uStyle > 2.5) return h >= 0.0 ? curveH(h) * uK : -curveH(h) * 0.5 * uK;
  if (h <= 0.0) return 0.0;
  return (150.0 * smoothstep(0.0, 250.0, h) + curveH(h)) * uK;
}
float visualD(float h) {
  if (uStyle > 2.5) return curveD(h) * uK * (h >= 0.0 ? 1.0 : 0.5);
  if (h <= 0.0) return 0.0;
  float t = clamp(h / 250.0, 0.0, 1.0);
  return (150.0 * 6.0 * t * (1.0 - t) / 250.0 + curveD(h)) * uK;
}
`;

const NORMAL = /* glsl */ `
vec3 upDir = normalize(position);
float lonR = atan(-upDir.z, upDir.x);
float latR = asin(clamp(upDir.y, -1.0, 1.0));
vec3 eastDir = vec3(-sin(lonR), 0.0, -cos(lonR));
vec3 northDir = vec3(-sin(latR) * cos(lonR), cos(latR), sin(latR) * sin(lonR));
float dv = visualD(aTerrain.x);
vec3 objectNormal = normalize(upDir - dv * (aTerrain.y * eastDir + aTerrain.z * northDir));
#ifdef USE_TANGENT
vec3 objectTangent = eastDir;
#endif
`;

const DISPLACE = /* glsl */ `
vec3 transformed = upDir * (1.0 + (visualH(aTerrain.x) - aSkirt) / ${EARTH_RADIUS.toFixed(1)});
vHeight = aTerrain.x;
vAo = aTerrain.w;
vLonLat = vec2(degrees(lonR), degrees(latR));
vTileUv = uv;
`;

const FRAGMENT_HEAD = /* glsl */ `
uniform float uStyle;
uniform float uRampH[${MAX_STOPS}];
uniform vec3 uRampC[${MAX_STOPS}];
uniform int uRampN;
uniform vec3 uPaper;
uniform vec3 uIce;
uniform vec3 uLake;
uniform vec3 uSalt;
uniform vec3 uBorder;
uniform vec3 uHalo;
uniform vec3 uRim;
uniform float uRimStrength;
uniform float uAoStrength;
uniform sampler2D uBorderTex;
uniform sampler2D uWaterTex;
uniform float uBorderSize;
uniform float uWaterSize;
varying float vHeight;
varying float vAo;
varying vec2 vLonLat;
varying vec2 vTileUv;
float landShare;
float hash2(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }
float valueNoise(vec2 p) {
  vec2 i = floor(p); vec2 f = fract(p); f = f * f * (3.0 - 2.0 * f);
  return mix(mix(hash2(i), hash2(i + vec2(1, 0)), f.x), mix(hash2(i + vec2(0, 1)), hash2(i + vec2(1, 1)), f.x), f.y);
}
vec3 rampAt(float h) {
  vec3 c = uRampC[0];
  for (int i = 1; i < ${MAX_STOPS}; i++) {
    if (i >= uRampN) break;
    c = mix(c, uRampC[i], smoothstep(uRampH[i - 1], uRampH[i], h));
  }
  return c;
}
// A distance in texels counts as "far" once it saturates (squeezed texels near the poles).
float near(float texels) { return step(abs(texels), 6.99); }
vec3 reliefColour() {
  vec3 land = rampAt(vHeight);
  float latR = radians(vLonLat.y);
  float ice = abs(latR) > 1.05 ? smoothstep(1000.0, 1800.0, vHeight) : 0.0;
  if (latR < -1.05) ice = 1.0;
  land = mix(land, uIce, ice);
  vec3 sea = uStyle > 2.5 ? uPaper * mix(1.35, 0.8, smoothstep(0.0, -4500.0, vHeight)) : (uStyle > 1.5 ? vec3(1.0) : uPaper);
  float hpx = max(fwidth(vHeight), 1e-3);
  landShare = smoothstep(-0.5 * hpx, 0.5 * hpx, vHeight);
  vec3 c = mix(sea, land, landShare);
  // Lakes and salt flats from the signed water distances (texels, positive inside).
  vec2 wd = (texture2D(uWaterTex, vTileUv).rg * 255.0 - 128.0) / 16.0;
  float wtp = max(fwidth(vTileUv.x * uWaterSize), 1e-4);
  float lakeIn = step(0.0, wd.x) * step(0.5, uWaterSize);
  float shore = near(wd.x) * (1.0 - smoothstep(0.0, 1.0, abs(wd.x) / wtp)) * 0.5 * step(0.5, uWaterSize);
  c = mix(c, uLake, lakeIn * landShare);
  c = mix(c, uLake * 0.62, shore * landShare);
  float saltIn = step(0.0, wd.y) * step(0.5, uWaterSize) * landShare;
  vec2 cell = vLonLat / 0.02;
  float cellPx = 1.0 / max(fwidth(cell.x), 1e-6);
  float mottle = (valueNoise(cell) - 0.5 + 0.5 * (valueNoise(cell * 2.0) - 0.5)) * 0.08 * smoothstep(0.5, 2.0, cellPx);
  c = mix(c, uSalt * (1.0 + mottle), saltIn * 0.7);
  // Parallels: the equator solid, tropics and polar circles dashed, cycles snapped so they join across the antimeridian.
  float latPx = max(fwidth(vLonLat.y), 1e-6);
  float lonDegPerPx = max(fwidth(vLonLat.x), 1e-6);
  float n = clamp(floor(log2(360.0 / (48.0 * lonDegPerPx)) + 0.5), 4.0, 30.0);
  float cycle = 360.0 / exp2(n);
  float dash = step(fract((vLonLat.x + 180.0) / cycle), 0.55) * 0.8;
  float par = (1.0 - smoothstep(0.5, 1.0, abs(vLonLat.y) / latPx));
  par = max(par, dash * (1.0 - smoothstep(0.5, 1.0, abs(abs(vLonLat.y) - 23.4362) / latPx)));
  par = max(par, dash * (1.0 - smoothstep(0.5, 1.0, abs(abs(vLonLat.y) - 66.5638) / latPx)));
  c = mix(c, uBorder, par * 0.45);
  // Borders: the line within a pixel, disputed lines fainter, a halo up to 2.6 pixels.
  vec2 bd = texture2D(uBorderTex, vTileUv).rg * 255.0 / 8.0;
  float btp = max(fwidth(vTileUv.x * uBorderSize), 1e-4);
  vec2 bpx = bd / btp;
  float halo = near(bd.x) * (1.0 - smoothstep(1.0, 2.6, bpx.x)) * 0.35;
  float line = max(near(bd.x) * (1.0 - smoothstep(0.5, 1.0, bpx.x)), near(bd.y) * (1.0 - smoothstep(0.5, 1.0, bpx.y)) * 0.55);
  c = mix(c, uHalo, halo * 0.6 * step(0.5, uBorderSize));
  c = mix(c, uBorder, line * 0.6 * step(0.5, uBorderSize));
  return c;
}
`;

const COLOUR = /* glsl */ `
diffuseColor.rgb = reliefColour();
`;

const OCCLUSION = /* glsl */ `
float aoUse = uStyle > 1.5 && uStyle < 2.5 ? mix(1.0, vAo, landShare) : vAo;
float aoIndirect = mix(1.0, aoUse, uAoStrength);
reflectedLight.indirectDiffuse *= aoIndirect;
reflectedLight.indirectSpecular *= aoIndirect;
reflectedLight.directDiffuse *= mix(1.0, aoUse, 0.6);
`;

const RIM = /* glsl */ `
vec3 rimView = isOrthographic ? vec3(0.0, 0.0, 1.0) : normalize(vViewPosition);
outgoingLight += uRim * pow(1.0 - clamp(dot(normal, rimView), 0.0, 1.0), 4.0) * uRimStrength;
if (uStyle > 1.5 && uStyle < 2.5) outgoingLight = mix(outgoingLight, vec3(1.0), 1.0 - landShare);
#include <opaque_fragment>
`;

/** A tile's material: shared style values plus its own border and water rasters. */
export function tileMaterial(shared: SharedUniforms, border: THREE.Texture, borderSize: number, water: THREE.Texture, waterSize: number): THREE.MeshStandardMaterial {
  const material = new THREE.MeshStandardMaterial({ roughness: 0.92, metalness: 0, side: THREE.DoubleSide });
  const own = { uBorderTex: { value: border }, uWaterTex: { value: water }, uBorderSize: { value: borderSize }, uWaterSize: { value: waterSize } };
  material.onBeforeCompile = (shader) => {
    Object.assign(shader.uniforms, shared, own);
    shader.vertexShader = VERTEX_HEAD + shader.vertexShader.replace('#include <beginnormal_vertex>', NORMAL).replace('#include <begin_vertex>', DISPLACE);
    shader.fragmentShader = FRAGMENT_HEAD + shader.fragmentShader
      .replace('#include <color_fragment>', COLOUR)
      .replace('#include <aomap_fragment>', OCCLUSION)
      .replace('#include <opaque_fragment>', RIM);
  };
  material.customProgramCacheKey = () => 'relief-tile';
  return material;
}

/** The depth material for the sun's shadow map, displaced like the tiles. */
export function tileDepthMaterial(shared: SharedUniforms): THREE.MeshDepthMaterial {
  const material = new THREE.MeshDepthMaterial({ depthPacking: THREE.RGBADepthPacking, side: THREE.DoubleSide });
  material.onBeforeCompile = (shader) => {
    Object.assign(shader.uniforms, shared);
    shader.vertexShader = VERTEX_HEAD + shader.vertexShader.replace('#include <begin_vertex>', NORMAL.replace('vec3 objectNormal', 'vec3 unusedNormal') + DISPLACE);
  };
  material.customProgramCacheKey = () => 'relief-depth';
  return material;
}
