import { decodeQueue } from '../../src/identify/queue';
import type { Call } from './stubApi';

// Two photos, three detections: the column form and the row form it stands for.
export const QUEUE1 = {
  format: 'queue1',
  images: {
    imageId: [10, 11],
    lrId: ['A', 'fs:/p/B.jpg'],
    filename: ['A.NEF', 'B.jpg'],
    thumbVersion: [3, 1],
    displayVersion: [0, 2],
    shotType: [null, 'wide'],
    country: ['France', null],
    location: [null, null],
    countryCode: ['FR', null],
    locationManual: [false, false],
    capturedAt: ['2024-05-01T10:00:00', null],
    catalog: ['Main', 'Main'],
    rating: [3, null],
    colorLabel: ['red', null],
  },
  dets: {
    id: [1, 2, 3],
    img: [0, 0, 1],
    top: [0, null, 1],
    topConf: [0.91, null, 0.4],
    animalClass: ['bird', 'bird', 'mammal'],
    state: ['to_review', 'validated', 'to_review'],
    validatedSpecies: [null, 'Pica pica (Magpie)', null],
    bboxX: [0.1, 0.2, 0.3],
    bboxY: [0.1, 0.2, 0.3],
    bboxW: [0.5, 0.4, 0.3],
    bboxH: [0.5, 0.4, 0.3],
    speciesNum: [1, 2, 1],
    manual: [false, false, false],
    rtdetrConfidence: [0.9, 0.8, 0.7],
    insectGated: [false, false, false],
    breed: [null, null, 'beagle'],
    blurGated: [false, false, false],
    validatedTaxonomy: [null, '{"class":"Aves"}', null],
  },
  species: [
    ['Pica pica', 'Magpie', { class: 'Aves', genus: 'Pica', species: 'pica' }, 12],
    ['Canis lupus', 'Wolf', { class: 'Mammalia', genus: 'Canis', species: 'lupus' }, null],
  ],
};

/** GET "/detections": the queue answer, or one photo's rows for `lr_id`. */
export function detectionsRoute(queue: () => unknown) {
  return (c: Call) => {
    if (c.path.includes('fields=queue')) return queue();
    const lr = new URLSearchParams(c.path.split('?')[1]).get('lr_id');
    return { detections: decodeQueue(queue()).filter((r) => r.lrId === lr) };
  };
}
