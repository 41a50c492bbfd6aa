// The rows and controls every settings section is made of.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

/** The "?" that opens the user guide at an anchor. */
export function HelpMark({ anchor }: { anchor: string }) {
  const { t } = useTranslation();
  return (
    <a className="help-link" href={'#' + anchor} data-anchor={anchor} aria-label={t('settings.help')}>
      ?
    </a>
  );
}

export function Row({ title, sub, help, children, id }: { title: ReactNode; sub?: ReactNode; help?: string; children?: ReactNode; id?: string }) {
  return (
    <div className="settings-row" data-row={id}>
      <div className="settings-row-text">
        <div className="settings-row-title">
          {title}
          {help && <HelpMark anchor={help} />}
        </div>
        {sub && <div className="settings-row-sub">{sub}</div>}
      </div>
      {children !== undefined && <div className="settings-row-control">{children}</div>}
    </div>
  );
}

export function Switch({ label, checked, disabled, onChange }: { label: string; checked: boolean; disabled?: boolean; onChange: (next: boolean) => void }) {
  return (
    <button type="button" role="switch" className="settings-switch" aria-checked={checked} aria-label={label} disabled={disabled} onClick={() => onChange(!checked)}>
      <span className="settings-switch-knob" />
    </button>
  );
}

/** A switch row: the title labels the switch. */
export function SwitchRow(props: { title: string; sub?: ReactNode; help?: string; checked: boolean; disabled?: boolean; onChange: (next: boolean) => void }) {
  return (
    <Row title={props.title} sub={props.sub} help={props.help}>
      <Switch label={props.title} checked={props.checked} disabled={props.disabled} onChange={props.onChange} />
    </Row>
  );
}

export interface Choice<T> {
  value: T;
  label: string;
}

export function Segmented<T extends string | number>({ label, choices, value, disabled, onChange }: { label: string; choices: Choice<T>[]; value: T; disabled?: boolean; onChange: (next: T) => void }) {
  return (
    <div className="settings-segmented" role="group" aria-label={label}>
      {choices.map((c) => (
        <button key={String(c.value)} type="button" className={c.value === value ? 'on' : undefined} aria-pressed={c.value === value} disabled={disabled} onClick={() => onChange(c.value)}>
          {c.label}
        </button>
      ))}
    </div>
  );
}

export function Block({ title, help, children, id }: { title?: string; help?: string; children: ReactNode; id?: string }) {
  return (
    <section className="settings-block" data-block={id}>
      {title && (
        <h3 className="settings-block-title">
          {title}
          {help && <HelpMark anchor={help} />}
        </h3>
      )}
      {children}
    </section>
  );
}
