// Decoding a 50,000-photo compact queue answer against JSON.parse of the same rows in row form,
// measured in the same run; prints both times and the ratio.
import { expect, it } from 'vitest';
import { decodeQueue } from '../src/identify/queue';
import { compareDecode } from './decodeVsRows';

const PHOTOS = 50_000;

function answers() {
  const images: Record<string, unknown[]> = {};
  const dets: Record<string, unknown[]> = {};
  const imageFields = ['imageId', 'lrId', 'filename', 'thumbVersion', 'displayVersion', 'shotType', 'country', 'location', 'countryCode', 'locationManual', 'capturedAt', 'catalog', 'rating', 'colorLabel'];
  const detFields = ['id', 'img', 'top', 'topConf', 'animalClass', 'state', 'validatedSpecies', 'bboxX', 'bboxY', 'bboxW', 'bboxH', 'speciesNum', 'manual', 'rtdetrConfidence', 'insectGated', 'breed', 'blurGated', 'validatedTaxonomy'];
  imageFields.forEach((f) => (images[f] = []));
  detFields.forEach((f) => (dets[f] = []));
  const species = Array.from({ length: 400 }, (_, i) => ['Genus' + i + ' species', 'Common ' + i, { class: 'Aves', order: 'O', family: 'F', genus: 'Genus' + i, species: 'species' }, i]);
  let id = 0;
  for (let p = 0; p < PHOTOS; p++) {
    const row = [p, 'lr-' + p, 'IMG_' + p + '.NEF', 1, 0, null, 'France', 'Camargue', 'FR', false, '2024-05-01T10:00:00', 'Main', p % 6, p % 3 ? null : 'red'];
    imageFields.forEach((f, i) => images[f].push(row[i]));
    for (let d = 0; d < (p % 3 === 0 ? 2 : 1); d++) {
      const det = [id++, p, p % 400, 0.8, 'bird', p % 4 ? 'to_review' : 'validated', p % 4 ? null : 'Genus1 species', 0.1, 0.1, 0.5, 0.5, 1, false, 0.9, false, null, false, null];
      detFields.forEach((f, i) => dets[f].push(det[i]));
    }
  }
  const compact = JSON.stringify({ format: 'queue1', images, dets, species });
  const rows = JSON.stringify({ detections: decodeQueue(JSON.parse(compact)) });
  return { compact, rows };
}

it('decodes the compact queue', () => {
  const { compact, rows } = answers();
  expect(compareDecode(`queue of ${PHOTOS} photos`, compact, rows, decodeQueue)).toBeGreaterThan(0);
});
