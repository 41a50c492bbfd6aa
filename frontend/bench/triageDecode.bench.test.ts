// Decoding a 50,000-detection compact work-list answer against JSON.parse of the same detections
// in row form, measured in the same run; prints both times and the ratio.
import { expect, it } from 'vitest';
import { decodeWorkList } from '../src/worklist/triage';
import { compareDecode } from './decodeVsRows';

const DETECTIONS = 50_000;

function answers() {
  const photos = Math.ceil(DETECTIONS / 1.25);
  const names: string[] = [];
  const species: (number | null)[][] = [];
  for (let s = 0; s < 400; s++) {
    names.push('Common ' + s, 'Genus' + s, 'species' + s);
    species.push([0, s * 3, null, null, s * 3 + 1, s * 3 + 2]);
  }
  const candLists = Array.from({ length: 400 }, (_, i) => [i, (i + 1) % 400, (i + 2) % 400]);
  const im = { lrId: [] as string[], filename: [] as string[], country: [] as (number | null)[], location: [] as (number | null)[], thumbVersion: [] as number[], focalLength: [] as number[], catalog: [] as number[], sessionId: [] as (number | null)[], lens: [] as (number | null)[], cameraModel: [] as (number | null)[], capturedDay: [] as string[] };
  const rating = { k: [] as number[], v: [] as number[] };
  for (let p = 0; p < photos; p++) {
    im.lrId.push('lr-' + p);
    im.filename.push('IMG_' + p + '.NEF');
    im.country.push(0);
    im.location.push(1);
    im.thumbVersion.push(0);
    im.focalLength.push(1);
    im.catalog.push(2);
    im.sessionId.push(p % 7 ? null : p);
    im.lens.push(3);
    im.cameraModel.push(4);
    im.capturedDay.push('2024-05-01');
    if (p % 3 === 0) rating.k.push(p), rating.v.push(p % 6);
  }
  const de = { id: [] as number[], img: [] as number[], cands: [] as number[], animalClass: [] as number[], state: [] as number[], topConf: [] as number[], focusX: [] as number[], focusY: [] as number[], iucnRarityScore: [] as (number | null)[] };
  let lastImg = 0;
  for (let d = 0; d < DETECTIONS; d++) {
    const img = Math.floor(d / 1.25);
    de.id.push(d === 0 ? 1 : 1);
    de.img.push(img - lastImg);
    lastImg = img;
    de.cands.push(d % 400);
    de.animalClass.push(5);
    de.state.push(6);
    de.topConf.push((d % 100) / 100);
    de.focusX.push(500);
    de.focusY.push(400);
    de.iucnRarityScore.push(d % 5 ? null : 2);
  }
  const compact = JSON.stringify({
    format: 'triage1',
    vals: ['France', 'Camargue', 'Main', '100-400mm', 'Z9', 'bird', 'to_review'],
    nums: [0, 400, 0.5],
    names,
    species,
    candLists,
    images: { ...im, rating, colorLabel: { k: [], v: [] }, relDir: { k: [], v: [] } },
    dets: { ...de, validatedSpecies: { k: [], v: [] }, breed: { k: [], v: [] }, focusLabelAdvanced: { k: [], v: [] } },
  });
  const rows = JSON.stringify({ detections: decodeWorkList(JSON.parse(compact)) });
  return { compact, rows };
}

it('decodes the compact work list', () => {
  const { compact, rows } = answers();
  compareDecode(`work list of ${DETECTIONS} detections`, compact, rows, decodeWorkList);
  expect(decodeWorkList(JSON.parse(compact))).toHaveLength(DETECTIONS);
});
