// The Apple Photos path of the onboarding: choose the library, grant access, pick albums, add the
// source. Any refusal (an unauthorised app, a platform without Apple Photos) ends in the step's
// failure line rather than in a picker.
import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand } from '../api/http';
import { useEscape } from '../nav/escape';
import { useOneStepKey } from '../models/status';
import { invoke } from '../shell/commands';
import { afterLocalAdd } from '../sources/addFlows';
import { AlbumPicker } from './AlbumPicker';
import { readAlbumNode, type AlbumNode } from './albums';

interface Library {
  albums: AlbumNode[];
  total: number | null;
  toDownload: number;
}

function ConnectDialog(p: { onCurrent: () => void; onClose: () => void }) {
  const { t } = useTranslation();
  const [other, setOther] = useState(false);
  useEscape(p.onClose);
  return (
    <div className="notice onb-albums" role="dialog" aria-modal="true" aria-label={t('onb.apple.which')}>
      <h2>{t('onb.apple.which')}</h2>
      {other ? (
        <>
          <ol>
            <li>{t('onb.apple.other.step1')}</li>
            <li>{t('onb.apple.other.step2')}</li>
            <li>{t('onb.apple.other.step3')}</li>
          </ol>
          <div className="onb-actions">
            <button type="button" onClick={() => setOther(false)}>
              {t('onb.apple.back')}
            </button>
            <button type="button" onClick={() => void apiCommand('/source/apple/open-photos')}>
              {t('onb.apple.openPhotos')}
            </button>
            <button type="button" onClick={p.onCurrent}>
              {t('onb.apple.continue')}
            </button>
          </div>
        </>
      ) : (
        <div className="onb-choices">
          <button type="button" onClick={p.onCurrent}>
            {t('onb.apple.thisMac')}
          </button>
          <button type="button" onClick={() => setOther(true)}>
            {t('onb.apple.different')}
          </button>
        </div>
      )}
    </div>
  );
}

export function AppleStep() {
  const { t } = useTranslation();
  const oneStep = useOneStepKey();
  const client = useQueryClient();
  const [stage, setStage] = useState<'idle' | 'choosing' | 'reading' | 'picking'>('idle');
  const [library, setLibrary] = useState<Library | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  const read = async () => {
    setStage('reading');
    setFailure(null);
    await invoke('apple_photo_access').catch(() => undefined);
    const answer = await apiCommand<{ albums?: unknown; libraryTotal?: unknown; libraryToDownload?: unknown }>('/source/apple/albums', undefined, 'GET');
    if (!answer.ok) {
      setFailure(answer.error === 'apple_not_authorized' ? t('onb.source.apple.denied') : t('onb.source.apple.failed'));
      setStage('idle');
      return;
    }
    const albums = Array.isArray(answer.albums) ? answer.albums.map(readAlbumNode).filter((n): n is AlbumNode => n !== null) : [];
    const total = typeof answer.libraryTotal === 'number' ? answer.libraryTotal : null;
    const toDownload = typeof answer.libraryToDownload === 'number' ? answer.libraryToDownload : 0;
    setLibrary({ albums, total, toDownload });
    setStage('picking');
  };

  const analyse = async (body: Record<string, unknown>) => {
    setStage('idle');
    const answer = await apiCommand<{ name?: unknown }>('/source/add', body);
    if (answer.ok && typeof answer.name === 'string') afterLocalAdd(client, answer.name);
    else setFailure(t('onb.source.apple.failed'));
  };

  return (
    <section aria-labelledby="onb-apple-title">
      <h2 id="onb-apple-title">{t('onb.apple.title')}</h2>
      <p>{t(oneStep)}</p>
      {failure !== null && <p className="onb-error" role="alert">{failure}</p>}
      <button type="button" disabled={stage === 'reading'} onClick={() => setStage('choosing')}>
        {stage === 'reading' ? t('onb.apple.reading') : t('onb.apple.connect')}
      </button>
      {stage === 'choosing' && <ConnectDialog onCurrent={() => void read()} onClose={() => setStage('idle')} />}
      {stage === 'picking' && library && (
        <AlbumPicker
          albums={library.albums}
          libraryTotal={library.total}
          libraryToDownload={library.toDownload}
          onCancel={() => setStage('idle')}
          onAnalyse={(body) => void analyse(body)}
        />
      )}
    </section>
  );
}
