// The trip form against the program's own store: a trip saved from its form untouched reads back
// byte for byte as it was, and a renamed one keeps its place (a 10 km place picked on the map, a
// city typed, a country).
import { check, waitFor } from './support.mjs';

// Dates away from the photos, so that no photo moves between trips. The longitude's 32-bit float
// moves when rounded to 5 decimals and stored again.
const TRIPS = [
  { name: 'Khao Yai walk', start: '2023-02-01', end: '2023-02-03', place: 'Khao Yai', lat: 14.43921, lon: 101.37204425, radiusKm: 10 },
  { name: 'Lyon weekend', start: '2023-03-04', end: '2023-03-05', place: 'Lyon' },
  { name: 'France in June', start: '2023-06-01', end: '2023-06-20', place: 'France' },
];

const listed = async (run) => (await run.api('/trips')).json?.trips ?? [];

/** Opens the trip's form from its card, optionally renames it, saves and waits for the sheet to close. */
async function saveFromForm(page, name, rename) {
  await page.evaluate(() => (location.hash = '#/trips'));
  const card = page.locator('.trip-card').filter({ has: page.getByRole('heading', { name, exact: true }) });
  await waitFor('the trip card of ' + name, () => card.count(), 30_000);
  await card.first().click();
  await page.locator('.trip-drawer').getByRole('button', { name: 'Edit', exact: true }).click();
  const form = page.locator('.trip-form');
  await waitFor('the trip form', () => form.count(), 10_000);
  if (rename) await form.getByLabel('Name', { exact: true }).fill(rename);
  await form.getByRole('button', { name: 'Save', exact: true }).click();
  await waitFor('the trip form closed', async () => ((await form.count()) === 0 ? true : null), 15_000);
  await page.keyboard.press('Escape');
}

export async function checkTripForm(page, run) {
  for (const t of TRIPS) {
    const made = await run.api('/trips', t);
    check(made.status < 300, 'the trip ' + t.name + ' is created (' + made.status + ' ' + JSON.stringify(made.json) + ')');
  }
  // The page reads the trips it did not make after a reload.
  await page.reload();
  const first = await listed(run);
  const stored = (list, name) => list.find((x) => x.name === name);
  check(stored(first, 'Khao Yai walk')?.accuracyM === 10_000 && stored(first, 'France in June')?.accuracyM >= 500_000, 'the trips hold a 10 km place and a country');
  for (const t of TRIPS) {
    await saveFromForm(page, t.name);
    const now = stored(await listed(run), t.name);
    check(JSON.stringify(now) === JSON.stringify(stored(first, t.name)), t.name + ' saved untouched reads back as it was: ' + JSON.stringify(now));
    await saveFromForm(page, t.name, t.name + ' again');
    const renamed = stored(await listed(run), t.name + ' again');
    check(JSON.stringify({ ...renamed, name: t.name }) === JSON.stringify(stored(first, t.name)), t.name + ' renamed keeps its place: ' + JSON.stringify(renamed));
  }
}
