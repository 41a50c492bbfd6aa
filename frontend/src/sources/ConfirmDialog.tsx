// The shared confirmation card: title, optional body and content, cancel and one or more actions.
import { useEffect, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { pushEscape } from '../nav/escape';

export interface ConfirmAction {
  label: string;
  title?: string;
  disabled?: boolean;
  primary?: boolean;
  icon?: ReactNode;
  danger?: boolean;
  run: () => void;
}

export function ConfirmDialog({
  title,
  body,
  children,
  cancelLabel,
  actions,
  onCancel,
}: {
  title: string;
  body?: string;
  children?: ReactNode;
  cancelLabel?: string;
  actions: ConfirmAction[];
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  useEffect(() => pushEscape(onCancel), [onCancel]);
  // The primary action comes last.
  const ordered = [...actions.filter((a) => !a.primary), ...actions.filter((a) => a.primary)];
  return (
    <div className="notice-backdrop" onClick={onCancel}>
      <div className="notice confirm-dialog" role="dialog" aria-modal="true" aria-label={title} onClick={(e) => e.stopPropagation()}>
        <h2>{title}</h2>
        {body && <p className="confirm-body">{body}</p>}
        {children}
        <div className={'notice-actions' + (actions.length > 1 ? ' is-stacked' : '')}>
          <button type="button" onClick={onCancel}>
            {cancelLabel ?? t('home.cancel')}
          </button>
          {ordered.map((a) => (
            <button
              key={a.label}
              type="button"
              className={(a.primary ? 'primary' : '') + (a.danger ? ' danger' : '')}
              title={a.title}
              disabled={a.disabled}
              onClick={a.run}
            >
              {a.icon}
              {a.icon ? ' ' : ''}
              {a.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
