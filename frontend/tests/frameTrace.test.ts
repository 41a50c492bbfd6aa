import { afterEach, expect, it, vi } from 'vitest';
import { episodeLine, installFrameTrace } from '../src/api/frameTrace';

afterEach(() => vi.useRealTimers());

it('sends nothing while the switch is off, and one episode per click when it is on', () => {
  vi.useFakeTimers();
  const lines: string[] = [];
  localStorage.removeItem('wrenlo-trace-frames');
  installFrameTrace((l) => lines.push(l));
  window.dispatchEvent(new Event('pointerdown'));
  vi.advanceTimersByTime(5000);
  expect(lines).toEqual([]);

  localStorage.setItem('wrenlo-trace-frames', '1');
  installFrameTrace((l) => lines.push(l));
  expect(lines[0]).toMatch(/^frames: start \d+x\d+ dpr=/);
  vi.advanceTimersByTime(2000);
  lines.length = 0;
  const button = document.createElement('button');
  button.className = 'side-btn other';
  document.body.appendChild(button);
  button.dispatchEvent(new Event('pointerdown', { bubbles: true }));
  vi.advanceTimersByTime(800);
  expect(lines.filter((l) => l.startsWith('frames: episode'))).toEqual([]);
  vi.advanceTimersByTime(2500);
  const episodes = lines.filter((l) => l.startsWith('frames: episode'));
  expect(episodes).toHaveLength(1);
  expect(episodes[0]).toMatch(/^frames: episode pointerdown side-btn \| dur=0 frames=\d+ late=\d+ max=\d+ lost=\d+ms \| commits - \| classes -$/);
});

it('counts late frames and the time they lost', () => {
  const line = episodeLine({
    label: 'keydown dash key=char', start: 0, lastInput: 120, frames: 3, gaps: [16, 40, 50],
    commits: new Map([['accueil', { count: 2, ms: 7.6 }]]), classes: ['+compact@12'],
  });
  expect(line).toBe('episode keydown dash key=char | dur=120 frames=3 late=2 max=50 lost=57ms | commits accueil=2/8ms | classes +compact@12');
});
