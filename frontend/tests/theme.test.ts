import { describe, expect, it } from 'vitest';
import { accentSet, contrast, parseColor } from '../src/theme/color';
import { effectiveTextScale, resolveTheme, stepScale } from '../src/theme/theme';

describe('text scale', () => {
  it.each([
    [1.5, 2, 2.5],
    [0.5, 1.15, 0.8],
    [1, 1.15, 1.15],
    [NaN, 1.3, 1.3],
    [-2, 1, 1],
  ])('system %d × user %d = %d', (system, user, want) => {
    expect(effectiveTextScale(system, user)).toBe(want);
  });

  it.each([
    [1.2, 1, 1.3],
    [0.85, -1, 0.85],
    [2, 1, 2],
    [1, -1, 0.85],
  ])('step from %d by %d gives %d', (from, dir, want) => {
    expect(stepScale(from, dir as 1 | -1)).toBe(want);
  });
});

describe('theme', () => {
  it('resolves the system choice by the preference', () => {
    expect(resolveTheme('system', true)).toBe('light');
    expect(resolveTheme('system', false)).toBe('dark');
    expect(resolveTheme('light', false)).toBe('light');
  });
});

describe('accent colours', () => {
  it('keeps a yellow accent readable on dark and gives it a black on-colour', () => {
    const set = accentSet('#FFD400', '#0f1113');
    expect(set.on).toBe('#000000');
    expect(set.ink).toBe('#ffd400');
    expect(set.rgb).toBe('255,212,0');
  });

  it('darkens the ink on a light background until it reaches 4.5', () => {
    const set = accentSet('FFD400'.replace(/^/, '#'), '#f7f5f0');
    expect(set.ink).not.toBe('#ffd400');
    expect(contrast(parseColor(set.ink), parseColor('#f7f5f0'))).toBeGreaterThanOrEqual(4.5);
  });

  it('reads hex and oklch, and refuses anything else', () => {
    expect(parseColor('#fff')).toEqual([1, 1, 1]);
    expect(parseColor('#00000080')).toEqual([0, 0, 0]);
    const grey = parseColor('oklch(0.5 0 0)');
    expect(grey[0]).toBeCloseTo(grey[1], 5);
    expect(() => parseColor('red')).toThrow('couleur illisible (ni oklch ni hex) : red');
  });
});

describe('applied to the document', () => {
  it('counts an unknown stored theme as dark and switches the accent classes', async () => {
    const theme = await import('../src/theme/theme');
    localStorage.setItem('wrenlo-theme', 'blue');
    expect(theme.storedTheme()).toBe('dark');
    theme.setThemeShell(async (cmd) => (cmd === 'system_accent_color' ? 'FFD400' : null));
    const root = document.documentElement;
    theme.applyAccentMode('system');
    // One macrotask turn: the shell's answer (a resolved promise) is applied.
    await new Promise((r) => setTimeout(r, 0));
    expect(root.classList.contains('system-accent')).toBe(true);
    expect(root.style.getPropertyValue('--accent-on')).toBe('#000000');
    theme.applyAccentMode('classic');
    expect(root.classList.contains('system-accent')).toBe(false);
    expect(root.classList.contains('classic-accent')).toBe(true);
    for (const v of ['--accent', '--accent-rgb', '--accent-on', '--accent-ink']) expect(root.style.getPropertyValue(v)).toBe('');
  });

  it('tells listeners when the effective text scale changes', async () => {
    const theme = await import('../src/theme/theme');
    const seen: string[] = [];
    window.addEventListener('wrenlo:text-scale', () => seen.push('scale'));
    window.addEventListener('wrenlo:user-text-scale', () => seen.push('user'));
    theme.setUserTextScale(1.3);
    expect(document.documentElement.style.getPropertyValue('--text-scale')).toBe('1.3');
    expect(localStorage.getItem('wrenlo-text-scale')).toBe('1.3');
    expect(seen).toEqual(['scale', 'user']);
  });
});
