// One field's template: token chips and text in a box, an entry field at its end, the token
// palette under it while the row has the focus, and drag and drop of tokens into and inside it.
import { useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { placePopover, pointBox } from '../../lib/popover';
import { GROUPS, type Token } from './syncConfig';
import { appendToken, dropOffset, insertAt, moveSpan, movedEnough, normalise, parseTemplate, partLength, partOffsets, serialise, type DropGeometry, type Part } from './template';

type Source = { kind: 'palette'; id: string } | { kind: 'chip'; index: number };
interface Press {
  source: Source;
  x: number;
  y: number;
  dragging: boolean;
}
interface Ghost {
  label: string;
  x: number;
  y: number;
  caret: { left: number; top: number; height: number } | null;
}
/** What had the focus when a palette token was pressed. */
type Typing = { kind: 'entry'; text: string; caret: number } | { kind: 'inline'; index: number; text: string; caret: number } | null;

export interface TemplateEditorProps {
  template: string;
  known: ReadonlySet<string>;
  /** The tokens the palette offers. */
  palette: Token[];
  label: (id: string) => string;
  keywords: boolean;
  fieldName: string;
  /** The template "Reset" restores. */
  resetTo: string;
  focused: boolean;
  onFocus: () => void;
  onClose: () => void;
  onChange: (next: string) => void;
}

const GHOST_ROOM = 34;

export function TemplateEditor(p: TemplateEditorProps) {
  const { t } = useTranslation();
  const parts = useMemo(() => parseTemplate(p.template, p.known), [p.template, p.known]);
  const [entry, setEntry] = useState('');
  const [editing, setEditing] = useState<{ index: number; text: string } | null>(null);
  const [ghost, setGhost] = useState<Ghost | null>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const entryRef = useRef<HTMLInputElement>(null);
  const inlineRef = useRef<HTMLInputElement>(null);
  const ghostRef = useRef<HTMLDivElement>(null);
  const ghostWidth = useRef(0);
  const press = useRef<Press | null>(null);
  const typing = useRef<Typing>(null);
  // A token click that already took the inline text makes the input's blur a no-op.
  const inlineTaken = useRef(false);

  const write = (next: Part[]) => p.onChange(serialise(normalise(next)));

  useLayoutEffect(() => {
    if (ghostRef.current) ghostWidth.current = ghostRef.current.offsetWidth;
  });

  const commitEntry = () => {
    if (!entry) return;
    write([...parts, { kind: 'text', text: entry }]);
    setEntry('');
  };

  const commitInline = () => {
    if (!editing || inlineTaken.current) return;
    const next = parts.slice();
    next[editing.index] = { kind: 'text', text: editing.text };
    setEditing(null);
    write(next);
  };

  const readTyping = (): Typing => {
    const active = document.activeElement;
    if (active && active === entryRef.current) return { kind: 'entry', text: entry, caret: entryRef.current.selectionStart ?? entry.length };
    if (active && active === inlineRef.current && editing) return { kind: 'inline', index: editing.index, text: editing.text, caret: inlineRef.current.selectionStart ?? editing.text.length };
    return null;
  };

  /** A palette token clicked (or pressed without moving): appended, or put at the caret. */
  const takeToken = (id: string, state: Typing) => {
    const token: Part = { kind: 'token', id };
    if (state?.kind === 'inline') {
      inlineTaken.current = true;
      const next = parts.slice();
      next.splice(state.index, 1, { kind: 'text', text: state.text.slice(0, state.caret) }, token, { kind: 'text', text: state.text.slice(state.caret) });
      setEditing(null);
      write(next);
      queueMicrotask(() => {
        inlineTaken.current = false;
        entryRef.current?.focus();
      });
      return;
    }
    if (state?.kind === 'entry' && state.text) {
      const before: Part = { kind: 'text', text: state.text.slice(0, state.caret) };
      const after = state.text.slice(state.caret);
      setEntry('');
      if (!after) write(appendToken(normalise([...parts, before]), id, p.keywords));
      else write([...parts, before, token, { kind: 'text', text: after }]);
      return;
    }
    write(appendToken(parts, id, p.keywords));
  };

  const geometry = (): DropGeometry | null => {
    const box = boxRef.current;
    if (!box) return null;
    const els = [...box.querySelectorAll<HTMLElement>('[data-part]')];
    return {
      box: box.getBoundingClientRect(),
      parts: els.map((el) => el.getBoundingClientRect()),
      boundaryX: (index, i) => {
        const el = els[index];
        const node = el?.firstChild;
        const r = el.getBoundingClientRect();
        if (!node || node.nodeType !== Node.TEXT_NODE) {
          const len = (parts[index] as { text?: string }).text?.length || 1;
          return r.left + ((r.right - r.left) * i) / len;
        }
        const range = document.createRange();
        range.setStart(node, Math.min(i, node.textContent?.length ?? 0));
        range.collapse(true);
        return range.getBoundingClientRect().left;
      },
    };
  };

  const caretAt = (g: DropGeometry, offset: number) => {
    const offsets = partOffsets(parts);
    const box = g.box;
    for (let i = 0; i < parts.length; i++) {
      const r = g.parts[i];
      const end = offsets[i] + partLength(parts[i]);
      if (offset < offsets[i] || offset > end || !r) continue;
      const x = offset === offsets[i] ? r.left : offset === end ? r.right : g.boundaryX(i, offset - offsets[i]);
      return { left: x - box.left, top: r.top - box.top, height: r.bottom - r.top };
    }
    const e = entryRef.current?.getBoundingClientRect();
    return e ? { left: e.left - box.left, top: e.top - box.top, height: e.bottom - e.top } : null;
  };

  const drop = (source: Source, offset: number) => {
    if (source.kind === 'palette') return p.onChange(serialise(parseTemplate(insertAt(p.template, offset, '{' + source.id + '}'), p.known)));
    const from = partOffsets(parts)[source.index];
    const part = parts[source.index];
    if (from === undefined || !part) return;
    p.onChange(serialise(parseTemplate(moveSpan(p.template, from, partLength(part), offset), p.known)));
  };

  const onPressDown = (e: ReactPointerEvent, source: Source) => {
    if (e.button !== 0) return;
    e.preventDefault(); // the entry field keeps the focus and its caret
    typing.current = readTyping();
    press.current = { source, x: e.clientX, y: e.clientY, dragging: false };
    try {
      (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    } catch {
      // a synthetic pointer has nothing to capture
    }
  };
  const onPressMove = (e: ReactPointerEvent) => {
    const pr = press.current;
    if (!pr) return;
    if (!pr.dragging && !movedEnough(e.clientX - pr.x, e.clientY - pr.y)) return;
    pr.dragging = true;
    const g = geometry();
    const offset = g ? dropOffset(parts, g, e.clientX, e.clientY) : null;
    const id = pr.source.kind === 'palette' ? pr.source.id : (parts[pr.source.index] as { id?: string })?.id ?? '';
    setGhost({ label: p.label(id), x: e.clientX, y: e.clientY, caret: g && offset !== null ? caretAt(g, offset) : null });
  };
  const onPressUp = (e: ReactPointerEvent) => {
    const pr = press.current;
    press.current = null;
    setGhost(null);
    if (!pr) return;
    if (pr.dragging) {
      const g = geometry();
      const offset = g ? dropOffset(parts, g, e.clientX, e.clientY) : null;
      if (offset !== null) drop(pr.source, offset);
    } else if (pr.source.kind === 'palette') takeToken(pr.source.id, typing.current);
  };
  const onPressCancel = () => {
    press.current = null;
    setGhost(null);
  };
  const pressHandlers = (source: Source) => ({
    onPointerDown: (e: ReactPointerEvent) => onPressDown(e, source),
    onPointerMove: onPressMove,
    onPointerUp: onPressUp,
    onPointerCancel: onPressCancel,
  });

  const removePart = (index: number) => {
    const next = parts.slice();
    next.splice(index, 1);
    write(next);
  };

  const onEntryKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      commitEntry();
    } else if (e.key === 'Backspace' && !entry && parts.length) {
      e.preventDefault();
      removePart(parts.length - 1);
    }
  };

  const ghostPlace = ghost ? placePopover(pointBox(ghost.x + 12, ghost.y + 6), { width: ghostWidth.current, height: GHOST_ROOM }, { width: window.innerWidth, height: window.innerHeight }, 0, 8) : null;

  return (
    <div className="sync-template">
      <div
        ref={boxRef}
        className={'sync-template-box' + (p.focused ? ' is-focused' : '')}
        onFocus={p.onFocus}
        onClick={(e) => {
          if (e.target === e.currentTarget) {
            p.onFocus();
            entryRef.current?.focus();
          }
        }}
      >
        {parts.map((part, i) =>
          part.kind === 'token' ? (
            // The × beside the chip, not inside it: a button holds no other button.
            <span key={i} className="sync-chip-pair">
              <span
                data-part={i}
                className="sync-chip"
                tabIndex={0}
                role="button"
                aria-label={p.label(part.id)}
                onKeyDown={(e) => {
                  if (e.key === 'Delete' || e.key === 'Backspace') {
                    e.preventDefault();
                    removePart(i);
                    entryRef.current?.focus();
                  }
                }}
                {...pressHandlers({ kind: 'chip', index: i })}
              >
                {p.label(part.id)}
              </span>
              <button type="button" className="sync-chip-x" aria-label={t('sync.removeToken')} tabIndex={-1} onPointerDown={(e) => e.stopPropagation()} onClick={() => removePart(i)}>
                ×
              </button>
            </span>
          ) : editing?.index === i ? (
            <input
              key={i}
              data-part={i}
              ref={inlineRef}
              className="sync-text-edit"
              autoFocus
              value={editing.text}
              size={Math.max(1, editing.text.length)}
              onChange={(e) => setEditing({ index: i, text: e.target.value })}
              onKeyDown={(e) => {
                if (e.key === 'Enter') (e.preventDefault(), commitInline());
                else if (e.key === 'Escape') (e.preventDefault(), e.stopPropagation(), setEditing(null));
              }}
              onBlur={commitInline}
            />
          ) : (
            <span
              key={i}
              data-part={i}
              className="sync-text"
              title={t('sync.editText')}
              onClick={() => {
                p.onFocus();
                setEditing({ index: i, text: part.text });
              }}
            >
              {part.text}
            </span>
          ),
        )}
        <input
          ref={entryRef}
          className="sync-entry"
          value={entry}
          placeholder={parts.length ? t('sync.typeMore') : t('sync.typeHere')}
          aria-label={p.fieldName}
          onChange={(e) => setEntry(e.target.value)}
          onKeyDown={onEntryKey}
          onBlur={commitEntry}
        />
        {ghost?.caret && <span className="sync-drop-caret" style={{ left: ghost.caret.left, top: ghost.caret.top, height: ghost.caret.height }} />}
      </div>
      {ghost && ghostPlace && (
        <div ref={ghostRef} className="sync-ghost" style={{ left: ghostPlace.left, top: ghostPlace.top }}>
          {ghost.label}
        </div>
      )}
      {p.focused && (
        <div className="sync-palette" role="group" aria-label={t('sync.palette')}>
          {GROUPS.map((g) => {
            const list = p.palette.filter((tk) => tk.group === g);
            if (!list.length) return null;
            return (
              <div className="sync-palette-line" key={g}>
                <span className="sync-palette-group">{t(`sync.group.${g}`)}</span>
                {list.map((tk) => (
                  <button
                    key={tk.id}
                    type="button"
                    className="sync-token"
                    data-token={tk.id}
                    onMouseDown={(e) => e.preventDefault()}
                    // Enter or Space on a focused token; pointer presses are handled on release.
                    onClick={(e) => e.detail === 0 && takeToken(tk.id, readTyping())}
                    {...pressHandlers({ kind: 'palette', id: tk.id })}
                  >
                    {p.label(tk.id)}
                  </button>
                ))}
              </div>
            );
          })}
          <div className="sync-palette-foot">
            <span>{t('sync.paletteHint')}</span>
            {p.template !== p.resetTo && (
              <button type="button" className="link" onClick={() => p.onChange(p.resetTo)}>
                {t('sync.reset')}
              </button>
            )}
            <button type="button" className="link" onClick={() => p.onChange('')}>
              {t('sync.clear', { field: p.fieldName })}
            </button>
            <button type="button" className="link" onClick={p.onClose}>
              {t('app.close')}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
