// Global set-up of the test run: makes the page environment's bundle before any worker starts.
import { ensurePageBundle } from './support/pageBundle';

export default async function setup(): Promise<void> {
  await ensurePageBundle();
}
