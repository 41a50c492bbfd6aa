// The first scan's live view names what the waiting boxes wait for: the species engine at work, or its model.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { idleActivity, useActivity } from '../src/data/activity';
import { LiveView } from '../src/onboarding/LiveView';
import { modelsStatus } from './support/modelsStatus';
import { mount, stubApi } from './support/stubApi';

afterEach(() => (vi.unstubAllGlobals(), useActivity.setState(idleActivity)));

describe('live view of boxes waiting for a species name', () => {
  it.each([
    [true, 'Identifying species… 3 photos left'],
    [false, '3 photos wait for the species model'],
  ])('species model files present %s → %s', async (present, line) => {
    stubApi({ 'GET /models/status': modelsStatus(present) });
    useActivity.setState({ bioclipEnabled: true, bioclipPending: 3 });
    const m = await mount(<LiveView speciesFound={0} photosWithAnimals={0} />);
    await vi.waitFor(() => expect(m.host.querySelector('.onb-progress-line')?.textContent).toBe(line));
    m.unmount();
  });
});
