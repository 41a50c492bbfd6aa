// The model files by name: which are missing (as the model status knows them), where they come
// from and where they go, and a file that is there but would not open, said in a sentence.
import { useTranslation } from 'react-i18next';
import { Failure } from '../app/Failure';
import type { Health, LoadError } from '../data/health';
import type { ModelStatus } from './format';

export type ModelRole = 'detector' | 'species';

/** The role of a resource: the detector's files, or the species model's (index, encoder, gates). */
const roleOf = (id: string | undefined): ModelRole => ((id ?? '').startsWith('detector') ? 'detector' : 'species');

type Resource = NonNullable<ModelStatus['resources']>[number];

/** Not in any models folder. A file placed by hand is there though the status calls it "outdated" (no installed version). */
const absent = (r: Resource): boolean => (r.need ? r.need === 'absent' : !r.present);

const fileNames = (list: Resource[]): string[] => [...new Set(list.map((r) => r.installAs ?? '').filter(Boolean))];

/** The file names of a role's resources, missing or there, each once, in the status's order; a missing optional file is not counted missing. */
export function modelFiles(status: ModelStatus | undefined, role: ModelRole, there: boolean): string[] {
  return fileNames((status?.resources ?? []).filter((r) => roleOf(r.id) === role && absent(r) !== there && (there || !r.optional)));
}

/** The optional files not there: identification runs without them. */
export const optionalMissing = (status: ModelStatus | undefined): string[] => fileNames((status?.resources ?? []).filter((r) => r.optional && absent(r)));

/** A file species identification cannot run without is not there. */
export const requiredFilesMissing = (status: ModelStatus | undefined): boolean => (status?.resources ?? []).some((r) => !r.optional && absent(r));

/** The present file a role's load opens first (the detector's pack, the species encoder), for naming it in a failure. */
export function loadedFile(status: ModelStatus | undefined, role: ModelRole): string | null {
  const prefix = role === 'detector' ? 'detector' : 'encoder';
  const found = (status?.resources ?? []).find((r) => !absent(r) && (r.id ?? '').startsWith(prefix));
  return found?.installAs ?? null;
}

/** What to do about a file that would not open: without a resource service there is no copy to fetch from it. */
export const cannotOpenKey = (status: ModelStatus | undefined): string => (status?.service === 'configured' ? 'models.files.cannotOpen' : 'models.files.cannotOpenNoService');

/** Every missing file, the detector's first. */
export const missingFiles = (status: ModelStatus | undefined): string[] => [...modelFiles(status, 'detector', false), ...modelFiles(status, 'species', false)];

/** The load failure of a role whose files are there but would not open (not a missing file, not a wait). */
export function unopenable(health: Health | undefined, role: ModelRole): LoadError | null {
  if (!health) return null;
  const error = role === 'detector' ? (health.modelReady ? null : health.detectorLoadError) : health.bioclipReady ? null : health.speciesLoadError;
  return error?.kind === 'failed' ? error : null;
}

/** The missing files by model, and where they come from; nothing when none is missing. */
export function MissingFiles({ status }: { status: ModelStatus | undefined }) {
  const { t } = useTranslation();
  const rows = (
    [
      ['detector', t('models.detection')],
      ['species', t('settings.models.species')],
    ] as const
  )
    .map(([role, title]) => [title, modelFiles(status, role, false)] as const)
    .filter(([, files]) => files.length > 0);
  const optional = optionalMissing(status);
  if (rows.length === 0 && optional.length === 0) return null;
  return (
    <div className="model-files" data-notice="missing-files">
      {rows.length > 0 && <p>{t(status?.service === 'configured' ? 'models.files.fromService' : 'models.files.missingNow')}</p>}
      <ul className="setup-missing">
        {rows.map(([title, files]) => (
          <li key={title}>
            {t('models.files.of', { model: title })}{' '}
            {files.map((f, i) => (
              <span key={f}>
                {i > 0 && ', '}
                <code>{f}</code>
              </span>
            ))}
          </li>
        ))}
      </ul>
      <OptionalFiles status={status} />
    </div>
  );
}

/** The optional files not there, named as optional; nothing when all are there. */
export function OptionalFiles({ status }: { status: ModelStatus | undefined }) {
  const { t } = useTranslation();
  const optional = optionalMissing(status);
  return optional.length > 0 ? <p data-notice="optional-files">{t('models.files.optionalMissing', { files: optional.join(', ') })}</p> : null;
}

/** A file that is there but could not be opened: a sentence naming it, the reason behind Details. */
export function UnopenableFile({ status, health, role }: { status: ModelStatus | undefined; health: Health | undefined; role: ModelRole }) {
  const { t } = useTranslation();
  const error = unopenable(health, role);
  const there = loadedFile(status, role);
  // A file removed since it failed is listed as missing instead.
  if (!error || (status?.resources && !there)) return null;
  const file = there ?? t('settings.models.theFile');
  return (
    <p className="model-files" data-notice="unopenable" role="status">
      <Failure sentence={t(cannotOpenKey(status), { file })} detail={error.message ?? null} />
    </p>
  );
}
