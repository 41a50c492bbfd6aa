import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { registerShareDesigner, type AnyShareRequest } from '../src/app/shareDesigner';
import { useTrips } from '../src/geo/trips';
import { DashboardTrips } from '../src/home/blocks/DashboardTrips';
import { useScrub } from '../src/timeline/scrub';
import { mount, settle, stubApi } from './support/stubApi';

afterEach(() => (vi.unstubAllGlobals(), useTrips.setState({ trips: [], loaded: false })));

const trip = { id: 7, start: '2025-03-01', end: '2025-03-09', name: 'Kenya', place: 'Nairobi, Kenya', lat: null, lon: null, radiusKm: null, parentId: null };
const track = {
  id: 7,
  photos: 12,
  km: 300,
  stops: [
    { lat: -0.36, lon: 36.08, place: 'Lake Nakuru, Kenya', start: '2025-03-02', photos: 8 },
    { lat: -2.6, lon: 37.2, start: '2025-03-05', photos: 4 },
  ],
};

describe('dashboard trips list', () => {
  it('deletes on the second click only, and a lost focus disarms it', async () => {
    const api = stubApi({ 'GET /trips': { trips: [trip] }, 'DELETE /trips/7': { ok: true } });
    useTrips.setState({ trips: [trip], loaded: true });
    const m = await mount(<DashboardTrips active={null} onPick={() => undefined} onPickPlace={() => undefined} onHover={() => undefined} />);
    await m.click(m.button('Delete'));
    expect(m.button('Click again to delete')).toBeTruthy();
    await act(async () => m.button('Click again to delete').dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect(m.button('Delete')).toBeTruthy();
    expect(api.calls.some((c) => c.method === 'DELETE')).toBe(false);
    await m.click(m.button('Delete'));
    await m.click(m.button('Click again to delete'));
    await settle(() => api.calls.some((c) => c.method === 'DELETE' && c.path === '/trips/7'), 'the delete');
    m.unmount();
  });

  it("lists the active trip's stages: hovering one moves the comet to its day and rings its place, a click picks it", async () => {
    stubApi({ 'GET /trips': { trips: [trip] }, 'GET /trips/7/track': track });
    useTrips.setState({ trips: [trip], loaded: true });
    const hovered: (string | null)[] = [];
    const picked: string[] = [];
    const m = await mount(<DashboardTrips active={7} onPick={() => undefined} onPickPlace={(p) => picked.push(p)} onHover={(p) => hovered.push(p)} />);
    await settle(() => m.host.querySelectorAll('.home-trip-stages button').length === 2, 'the stages');
    const [first, second] = [...m.host.querySelectorAll<HTMLButtonElement>('.home-trip-stages button')];
    expect(first!.textContent).toContain('Lake Nakuru');
    expect(second!.disabled).toBe(true);
    await act(async () => first!.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    expect(hovered.at(-1)).toBe('Lake Nakuru, Kenya');
    expect(useScrub.getState().hoverDay).toBe(Math.round(Date.UTC(2025, 2, 2) / 86_400_000));
    await m.click(first!);
    expect(picked).toEqual(['Lake Nakuru, Kenya']);
    await act(async () => m.host.querySelector('.home-trip-stages')!.dispatchEvent(new MouseEvent('mouseout', { bubbles: true })));
    expect(useScrub.getState().hoverDay).toBeNull();
    m.unmount();
  });

  it('share answers honestly that it is not in this build', async () => {
    stubApi({ 'GET /trips': { trips: [trip] } });
    useTrips.setState({ trips: [trip], loaded: true });
    const m = await mount(<DashboardTrips active={null} onPick={() => undefined} onPickPlace={() => undefined} onHover={() => undefined} />);
    await m.click(m.button('Share'));
    expect(m.host.querySelector('.not-in-build[role=status]')?.textContent).toBe('Not available in this build yet');
    m.unmount();
  });

  it('share opens the studio on the trip when the studio is in the build', async () => {
    stubApi({ 'GET /trips': { trips: [trip] } });
    useTrips.setState({ trips: [trip], loaded: true });
    const asked: AnyShareRequest[] = [];
    const unregister = registerShareDesigner((r) => asked.push(r));
    const m = await mount(<DashboardTrips active={null} onPick={() => undefined} onPickPlace={() => undefined} onHover={() => undefined} />);
    await m.click(m.button('Share'));
    expect(asked).toEqual([{ kind: 'trip', trip: { id: 7, name: 'Kenya', place: 'Nairobi, Kenya', start: '2025-03-01', end: '2025-03-09' } }]);
    expect(m.host.querySelector('.not-in-build')).toBeNull();
    unregister();
    m.unmount();
  });
});
