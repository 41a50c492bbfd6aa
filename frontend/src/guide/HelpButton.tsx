// The question-mark button that opens the user guide at one section.
import type { MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { openGuide } from './guide';

export function HelpButton({ anchor, className = '', topic = false }: { anchor: string; className?: string; topic?: boolean }) {
  const { t } = useTranslation();
  const label = t(topic ? 'app.helpTopic' : 'app.userGuideFor');
  const onClick = (ev: MouseEvent) => {
    // A help button often sits inside a clickable row: the row must not act as well.
    ev.stopPropagation();
    ev.preventDefault();
    openGuide(anchor);
  };
  return (
    <button type="button" className={'help-btn' + (className ? ' ' + className : '')} data-help-section={anchor} title={label} aria-label={label} onClick={onClick}>
      <svg width="15" height="15" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" aria-hidden="true" focusable="false">
        <circle cx="12" cy="12" r="9" />
        <path d="M9.5 9.5a2.5 2.5 0 1 1 3.6 2.2c-.7.4-1.1 1-1.1 1.8v.5 M12 17v.5" />
      </svg>
    </button>
  );
}
