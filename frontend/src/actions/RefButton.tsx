// "Get Info In…": the chosen reference service opens at a click, the caret lists the services.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useEscape } from '../nav/escape';
import { chooseReferenceSource, chosenReferenceService, openReference, REF_SERVICES } from '../shell/reference';

export function RefButton({ name, onNote }: { name: string; onNote?: (text: string) => void }) {
  const { t } = useTranslation();
  const [chosen, setChosen] = useState(chosenReferenceService);
  const [open, setOpen] = useState(false);
  useEscape(open ? () => setOpen(false) : null);
  const service = REF_SERVICES.find((s) => s.id === chosen) ?? null;
  const go = async (id: string) => {
    const note = await openReference(id, name);
    if (note) onNote?.(t(note));
  };
  const choose = (id: (typeof REF_SERVICES)[number]['id']) => {
    setOpen(false);
    chooseReferenceSource(id);
    setChosen(id);
    void go(id);
  };
  return (
    <span className="ref-button">
      <button type="button" onClick={() => (service ? void go(service.id) : setOpen(!open))}>
        {service ? (
          <>
            <span className="dot" style={{ background: service.colour }} aria-hidden="true" /> {service.label}
          </>
        ) : (
          t('identify.getInfoIn')
        )}
      </button>
      {service && (
        <button type="button" aria-label={t('identify.getInfoIn')} aria-expanded={open} onClick={() => setOpen(!open)}>
          ▾
        </button>
      )}
      {open && (
        <span className="ref-list" role="menu">
          {REF_SERVICES.map((s) => (
            <button key={s.id} type="button" role="menuitem" onClick={() => choose(s.id)}>
              <span className="dot" style={{ background: s.colour }} aria-hidden="true" /> {s.label}
            </button>
          ))}
        </span>
      )}
    </span>
  );
}
