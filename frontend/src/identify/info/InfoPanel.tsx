// The photo information panel between the stage and the candidates: file, shot and place
// sections, the sidecars, and the full path with its reveal menu.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { notInBuild } from '../../api/http';
import { ReadFailure } from '../../app/ReadFailure';
import { revealItems } from '../stage/reveal';
import { dopTitleKey, fullPath, infoSections, useShotInfo, useSidecars } from './photoInfo';

export function InfoPanel({ lrId, onOpenInLr }: { lrId: string; onOpenInLr: () => void }) {
  const { t, i18n } = useTranslation();
  const shot = useShotInfo(lrId);
  const sidecars = useSidecars(lrId);
  const [menu, setMenu] = useState(false);
  const sc = sidecars.data;

  let body;
  if (shot.isPending) body = <p role="status">{t('info.loading')}</p>;
  else if (shot.error) body = notInBuild(shot.error) ? <ReadFailure error={shot.error} /> : <p role="alert">{t('info.error')}</p>;
  else if (!shot.data) body = <p role="status">{t('info.notFound')}</p>;
  else {
    const s = shot.data;
    const sections = infoSections(s, i18n.language);
    const rows = sections.reduce((n, x) => n + x.rows.length, 0);
    const items = revealItems(lrId, { dop: sc?.dop === true, openInLr: onOpenInLr });
    body = (
      <>
        {sections.map((sec) => (
          <section key={sec.key} className="info-section">
            <h2>{t(sec.key)}</h2>
            <dl>
              {sec.rows.map((r) => (
                <div key={r.key} className="info-row">
                  <dt>{t(r.key)}</dt>
                  <dd>{r.value}</dd>
                </div>
              ))}
              {sec.key === 'info.sec.file' && (sc?.xmp || sc?.dop) && (
                <div className="info-row">
                  <dt>{t('info.sidecars')}</dt>
                  <dd>
                    {sc.xmp && <span className="chip">{t('info.sidecarXmp')}</span>}
                    {sc.dop && (
                      <span className="chip dop" title={t(dopTitleKey(sc))} aria-label={t(dopTitleKey(sc))}>
                        DxO
                      </span>
                    )}
                  </dd>
                </div>
              )}
            </dl>
          </section>
        ))}
        {rows <= 2 && <p className="note">{t('info.noExif')}</p>}
        {s.dir && s.filename && (
          <div className="info-path">
            <code>{fullPath(s.dir, s.filename)}</code>
            {items.length > 0 && (
              <button type="button" aria-expanded={menu} onClick={() => setMenu((m) => !m)}>
                {t('info.reveal')}
              </button>
            )}
            {menu && (
              <ul className="reveal-menu" role="menu">
                {items.map((it) => (
                  <li key={it.key}>
                    <button type="button" role="menuitem" onClick={() => (it.run(), setMenu(false))}>
                      {t(it.key)}
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>
        )}
      </>
    );
  }
  return (
    <aside className="info-panel" aria-label={t('info.title')}>
      <header>
        <b>{t('info.title')}</b>
      </header>
      {body}
    </aside>
  );
}
