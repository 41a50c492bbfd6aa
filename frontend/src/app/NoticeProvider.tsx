// One modal notice at a time: a message, optional actions and an "OK" button.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

export interface NoticeAction {
  label: string;
  run: () => void;
}
interface Notice {
  message: ReactNode;
  actions?: NoticeAction[];
}
type ShowNotice = (message: ReactNode, actions?: NoticeAction[]) => void;

const NoticeContext = createContext<ShowNotice>(() => undefined);
export const useNotice = (): ShowNotice => useContext(NoticeContext);

export function NoticeProvider({ children }: { children: ReactNode }) {
  const [notice, setNotice] = useState<Notice | null>(null);
  const show = useCallback<ShowNotice>((message, actions) => setNotice({ message, actions }), []);
  return (
    <NoticeContext.Provider value={show}>
      {children}
      {notice && <NoticeDialog notice={notice} close={() => setNotice(null)} />}
    </NoticeContext.Provider>
  );
}

function NoticeDialog({ notice, close }: { notice: Notice; close: () => void }) {
  const { t } = useTranslation();
  const ok = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    ok.current?.focus();
    const onKey = (ev: KeyboardEvent) => {
      if (ev.key !== 'Escape') return;
      ev.preventDefault();
      ev.stopPropagation();
      close();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [close]);
  return (
    <div className="notice-backdrop" onClick={close}>
      <div className="notice" role="alertdialog" aria-modal="true" aria-label={t('notice.title')} onClick={(e) => e.stopPropagation()}>
        <div className="notice-message">{notice.message}</div>
        <div className="notice-actions">
          {notice.actions?.map((a) => (
            <button key={a.label} type="button" onClick={() => (a.run(), close())}>
              {a.label}
            </button>
          ))}
          <button ref={ok} type="button" className="primary" onClick={close}>
            {t('notice.ok')}
          </button>
        </div>
      </div>
    </div>
  );
}
