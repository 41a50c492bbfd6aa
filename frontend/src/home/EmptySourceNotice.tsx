// The notice over a source without photos: analyse it, or ignore it for good.
import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useBatchControl } from '../batch/useBatchControl';
import { askLocalScope, askLrScope, runLocalScope } from '../scope/store';
import { setContext } from '../sources/api';
import { ALL_SOURCES } from '../sources/model';
import type { EmptyAction } from './emptySource';
import { ignoreSource } from './prefs';

export function EmptySourceNotice({ name, action, onIgnored }: { name: string; action: EmptyAction; onIgnored?: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const bc = useBatchControl();
  const [loading, setLoading] = useState(false);
  const analyse = async () => {
    setLoading(true);
    try {
      if (action === 'catalog') await askLrScope({ client, notice: () => undefined, t: (k) => t(k) }, name);
      else if (action === 'folder' || action === 'library') {
        const kind = action === 'folder' ? 'folder' : 'apple';
        if (!(await askLocalScope(name, kind))) await runLocalScope(client, name, [], { action: 'new' }, kind);
      }
    } finally {
      setLoading(false);
    }
  };
  const label = action === 'catalog' ? t('home.empty.analyseCatalog') : action === 'folder' ? t('home.empty.analyseFolder') : t('home.empty.analyseLibrary');
  return (
    <section className="home-empty" role="status" aria-labelledby="home-empty-title">
      <h2 id="home-empty-title">{t('home.empty.title', { name })}</h2>
      <p>{t('home.empty.body')}</p>
      <div className="home-empty-actions">
        {action && (
          <button type="button" className="btn-primary" disabled={loading || bc.lrScopeLoading} aria-busy={loading || undefined} onClick={() => void analyse()}>
            {loading && <span className="spinner" aria-hidden="true" />}
            {label}
          </button>
        )}
        <button
          type="button"
          onClick={() => {
            ignoreSource(name);
            setContext(ALL_SOURCES);
            onIgnored?.();
          }}
        >
          {t('home.empty.ignore')}
        </button>
      </div>
    </section>
  );
}
