// Boxes waiting for a species name hold unnamed boxes back only while a species model can name them.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { idleActivity, useActivity } from '../src/data/activity';
import { useImageDetections } from '../src/identify/useQueueData';
import { modelsStatus } from './support/modelsStatus';
import { mount, stubApi } from './support/stubApi';

afterEach(() => (vi.unstubAllGlobals(), useActivity.setState(idleActivity)));

describe("the open photo's boxes while boxes wait for a species name", () => {
  it.each([
    [true, '/detections?min_conf=0&identified=1&lr_id=P1'],
    [false, '/detections?min_conf=0&lr_id=P1'],
  ])('species model files present %s → %s', async (present, path) => {
    const api = stubApi({
      'GET /models/status': modelsStatus(present),
      'GET /detections': { detections: [] },
    });
    useActivity.setState({ bioclipEnabled: true, bioclipPending: 2 });
    function Probe() {
      useImageDetections('P1');
      return null;
    }
    const m = await mount(<Probe />);
    await vi.waitFor(() => expect(api.calls.filter((c) => c.path.startsWith('/detections')).map((c) => c.path).at(-1)).toBe(path));
    m.unmount();
  });
});
